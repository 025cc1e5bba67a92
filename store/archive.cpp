#include "store/archive.h"

#include "maintenance/archive.h"
#include "store/close.h"

namespace kestrane::store {

ArchiveDone archivePeriod(const Store& store, const rollover::PeriodEnd& periodEnd,
                          const std::function<void(const std::string&)>& onStep) {
  ArchiveDone done;
  done.file = archivePath(store, periodEnd);
  if (const auto refusal = archiveAfterCloseRefusal(store, periodEnd)) {
    done.state = ArchiveDone::State::periodClosed;
    done.text = *refusal;
    return done;
  }
  const maintenance::ArchiveRequest request{periodEnd.yearMonth(), store.params(),
                                            store.password(),      store.settings,
                                            store.programFolder,   store.storeArchiveFolder()};
  const auto result = maintenance::makeArchive(request, onStep);
  using Outcome = maintenance::ArchiveOutcome;
  done.state = result.outcome == Outcome::Done     ? ArchiveDone::State::done
               : result.outcome == Outcome::Exists ? ArchiveDone::State::exists
                                                   : ArchiveDone::State::failed;
  if (!result.archiveFile.empty()) done.file = result.archiveFile;
  done.text = maintenance::archiveReport(result);
  done.boxText = maintenance::archiveReport(result, false);
  done.details = result.details;
  return done;
}

}  // namespace kestrane::store
