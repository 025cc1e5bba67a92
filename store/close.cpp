#include "store/close.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>

#include "db/sql_connection.h"
#include "maintenance/archive.h"
#include "maintenance/backup_catalog.h"
#include "platform/platform.h"
#include "rollover/close_claim.h"
#include "rollover/closing_recorder.h"
#include "rollover/period_record.h"
#include "rollover/refusal.h"
#include "rollover/run_driver.h"
#include "rollover/summary_text.h"

namespace kestrane::store {

int CloseOutcome::exitStatus() const {
  switch (state) {
    case State::closed:
    case State::previewed:
      return 0;
    case State::failed:
      return 1;
    case State::refused:
    case State::cancelled:
      return 3;
  }
  return 1;
}

namespace {

std::function<void(const std::string&)> followUpStarter(const Store& store,
                                                        const CloseOptions& options) {
  if (!store.followUp) return {};
  if (options.startProgram) return options.startProgram;
  const std::map<std::string, std::string> environment = {{"KESTRANE_STORE", store.name},
                                                          {"KESTRANE_DATABASE", store.database()}};
  return [environment](const std::string& commandLine) {
    platform::startProgram(commandLine, environment);
  };
}

}  // namespace

void addStoreFacts(const Store& store, rollover::PreFlight& preFlight) {
  std::vector<std::string> folders(store.drives.begin(), store.drives.end());
  preFlight.newestBackup =
      maintenance::newestBackupLine(folders, preFlight.database, preFlight.periodStart.value_or(""),
                                    std::chrono::system_clock::now());
  preFlight.archive =
      maintenance::archiveFact(preFlight.database, archivePath(store, preFlight.periodEnd));
}

std::string archivePath(const Store& store, const rollover::PeriodEnd& periodEnd) {
  return maintenance::joinPath(store.storeArchiveFolder(),
                               maintenance::archiveFileName(periodEnd.yearMonth()));
}

std::optional<std::string> archiveAfterCloseRefusal(const Store& store,
                                                    const rollover::PeriodEnd& periodEnd) {
  const rollover::PeriodRecord record = [&store] {
    db::SQLConnection connection(store.settings);
    db::SQLQuery query(connection);
    return rollover::readPeriodRecord(query);
  }();
  if (!rollover::closedPeriodRefusal(record.start, periodEnd)) return std::nullopt;
  return periodEnd.text() + " 這一期已經結轉（目前開帳日期 " + record.start.value_or("") +
         "）：資料庫裡已沒有這一期的單據，現在封存只會得到結轉後剩下的資料，卻以 " +
         maintenance::archiveFileName(periodEnd.yearMonth()) +
         " 為名，看起來像這一期的完整資料，所以不建立封存檔。這一期的完整資料在結轉前的備份裡；"
         "需要封存檔時，請把結轉前的備份還原成 " +
         archivePath(store, periodEnd) + "。";
}

CloseOutcome closeStore(const Store& store, const rollover::PeriodEnd& periodEnd,
                        CloseConnection connection, CloseAdapter& adapter,
                        const CloseOptions& options) {
  CloseOutcome outcome;
  db::SQLQuery& query = connection.query;
  std::unique_ptr<rollover::CloseClaim> claim;
  std::optional<rollover::ClosingRecorder> recorder;
  try {
    rollover::PreFlight preFlight =
        rollover::gatherPreFlight(query, periodEnd, store.programFolder);
    if (options.decorate)
      options.decorate(preFlight);
    else
      addStoreFacts(store, preFlight);
    outcome.preFlight = preFlight;
    if (preFlight.refusal) {
      outcome.state = CloseOutcome::State::refused;
      outcome.message = *preFlight.refusal;
      return outcome;
    }
    const Choice choice = adapter.ask(preFlight);
    if (choice == Choice::cancel) {
      outcome.state = CloseOutcome::State::cancelled;
      return outcome;
    }
    // One close at a time: a preview rebuilds the scratch tables a running close reads.
    claim = rollover::CloseClaim::take(query, periodEnd);
    outcome.started = true;
    const bool preview = choice == Choice::preview;
    recorder.emplace(preFlight, preview, KESTRANE_VERSION);
    rollover::RunContext context{query, connection.cds, connection.suspendedTriggers,
                                 store.programFolder, followUpStarter(store, options)};
    context.claimAttachment = claim->attachmentId();
    recorder->attach(context);
    if (preview)
      rollover::runPreview(context, adapter, periodEnd);
    else
      rollover::runCarryForward(context, adapter, periodEnd);
    if (options.afterRun) options.afterRun(query);
    outcome.state = preview ? CloseOutcome::State::previewed : CloseOutcome::State::closed;
  } catch (const rollover::Refusal& e) {
    outcome.state = CloseOutcome::State::refused;
    outcome.message = e.what();
  } catch (const std::exception& e) {
    outcome.state = CloseOutcome::State::failed;
    outcome.message = e.what();
    outcome.error = std::current_exception();
  }
  claim.reset();
  if (!outcome.started) return outcome;
  const bool wentThrough = outcome.state == CloseOutcome::State::closed ||
                           outcome.state == CloseOutcome::State::previewed;
  recorder->finish(query, wentThrough ? std::nullopt : std::optional<std::string>(outcome.message));
  outcome.report = recorder->report();
  outcome.report->store = store.name;
  outcome.leftOffAdvice =
      rollover::leftOffAdvice(outcome.report->triggersLeftOff, outcome.report->indexesLeftOff);
  try {
    outcome.reportFiles = report::writeReport(*outcome.report, store.reportFolder);
  } catch (const std::exception& e) {
    outcome.reportError = e.what();
  }
  return outcome;
}

}  // namespace kestrane::store
