/*
 * Makes the archive of a period for a store, from the live database while the period is open or
 * from a backup once it is closed. archivePeriod first asks closedPeriodArchive and goes on only
 * when that has no refusal; archiveFromBackup needs the opposite answer. Both then pass a request
 * to the maintenance layer and convert its result into an ArchiveDone.
 */
#include "store/archive.h"

#include "maintenance/archive.h"
#include "store/close.h"

namespace kestrane::store {
namespace {

// The values are matched by position, so their order must follow ArchiveRequest. The period goes
// in twice, as year and month and as the full date text.
maintenance::ArchiveRequest requestFor(const Store& store, const rollover::PeriodEnd& periodEnd) {
  return {periodEnd.yearMonth(), store.params(),      store.password(),
          store.settings,        store.programFolder, store.storeArchiveFolder(),
          periodEnd.text()};
}

// Takes `done` by value, already holding the expected path, and fills in the outcome. Anything but
// Done or Exists counts as failed.
ArchiveDone doneOf(const maintenance::ArchiveResult& result, ArchiveDone done) {
  using Outcome = maintenance::ArchiveOutcome;
  done.state = result.outcome == Outcome::Done     ? ArchiveDone::State::done
               : result.outcome == Outcome::Exists ? ArchiveDone::State::exists
                                                   : ArchiveDone::State::failed;
  // A result without a file name keeps the path the caller set.
  if (!result.archiveFile.empty()) done.file = result.archiveFile;
  done.text = archiveReport(result);
  done.boxText = archiveReport(result, false);
  done.details = result.details;
  return done;
}

// The archive's steps as the lines the caller's `onStep` gets.
maintenance::ArchiveSteps stepLines(const std::function<void(const std::string&)>& onStep) {
  // Calling an empty std::function throws, so no callback is passed on as no callback.
  if (!onStep) return {};
  // Holds a reference to the caller's function, so the returned object must not outlive it; both
  // callers use it only within one call.
  return [&onStep](const maintenance::ArchiveStep& step) { onStep(archiveStepText(step)); };
}

}  // namespace

std::optional<ArchiveDone> closedPeriodArchive(const Store& store,
                                               const rollover::PeriodEnd& periodEnd) {
  const auto refusal = archiveAfterCloseRefusal(store, periodEnd);
  if (!refusal) return std::nullopt;
  ArchiveDone done;
  done.state = ArchiveDone::State::periodClosed;
  done.file = archivePath(store, periodEnd);
  done.text = *refusal;
  // Made already (from the backup, or before the close): nothing more to offer.
  const auto known = maintenance::archiveKnown(store.database(), done.file);
  // Backups are searched only when no verified archive is recorded, so preCloseBackup stays empty
  // otherwise.
  if (!known.entry || !known.entry->verified()) {
    const std::vector<std::string> folders(store.drives.begin(), store.drives.end());
    done.preCloseBackup =
        maintenance::newestBackupBefore(folders, store.database(), periodEnd.text());
  }
  done.text += closedPeriodArchiveText(known, done.preCloseBackup, done.file);
  return done;
}

ArchiveDone archivePeriod(const Store& store, const rollover::PeriodEnd& periodEnd,
                          const std::function<void(const std::string&)>& onStep) {
  if (auto closed = closedPeriodArchive(store, periodEnd)) return *closed;
  ArchiveDone done;
  done.file = archivePath(store, periodEnd);
  return doneOf(maintenance::makeArchive(requestFor(store, periodEnd), stepLines(onStep)), done);
}

ArchiveDone archiveFromBackup(const Store& store, const rollover::PeriodEnd& periodEnd,
                              const std::string& backupFile,
                              const std::function<void(const std::string&)>& onStep) {
  ArchiveDone done;
  done.file = archivePath(store, periodEnd);
  // Fills the shared `done` and returns a copy. The defaults serve refusals whose text uses
  // neither the entry nor the database.
  const auto refused = [&](BackupArchiveRefusal refusal, const maintenance::BackupEntry& entry = {},
                           const std::string& database = {}) {
    done.state = ArchiveDone::State::refused;
    done.text = backupArchiveRefusalText(refusal, periodEnd.text(), backupFile, entry, database);
    return done;
  };
  // No refusal means the period is still open, and then the database itself is the source to
  // archive.
  if (!archiveAfterCloseRefusal(store, periodEnd)) return refused(BackupArchiveRefusal::periodOpen);
  const auto entry = maintenance::readCatalogEntry(backupFile);
  if (!entry) return refused(BackupArchiveRefusal::noEntry);
  const std::string database = store.database();
  if (!maintenance::sameDatabase(entry->database, database))
    return refused(BackupArchiveRefusal::otherDatabase, *entry, database);
  // Must come before the date comparison: an empty string sorts before any date and would pass it.
  if (entry->periodStart.empty()) return refused(BackupArchiveRefusal::notVerified, *entry);
  // Text comparison gives date order because year, month and day have fixed widths. For a period
  // ending 2004/12/31, a backup starting 2004/01/01 passes and one starting 2005/01/01 is refused.
  if (entry->periodStart > periodEnd.text())
    return refused(BackupArchiveRefusal::afterClose, *entry);
  return doneOf(maintenance::makeArchiveFromBackup(requestFor(store, periodEnd), backupFile,
                                                   stepLines(onStep)),
                done);
}

}  // namespace kestrane::store
