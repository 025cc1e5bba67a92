/*
 * Closes or previews a period for one store and reports how it went. closeStore drives it: it
 * gathers the pre-flight, puts the choice to the adapter, takes the claim, raises the gate for a
 * real close and runs the rollover. Afterwards, on success and failure alike, it settles the gate,
 * frees the claim and, if the run had started, writes the report. CloseOutcome carries the result
 * back; for one that did not start, notStartedReport can build a report instead. The archive
 * helpers derive their file name from the period end's year and month.
 */
#include "store/close.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>

#include "db/sql_connection.h"
#include "maintenance/archive.h"
#include "maintenance/backup_catalog.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "rollover/attachments.h"
#include "rollover/close_claim.h"
#include "rollover/close_gate.h"
#include "rollover/closing_recorder.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
#include "rollover/refusal.h"
#include "rollover/run_driver.h"
#include "rollover/summary_text.h"
#include "store/close_text.h"
#include "store/error_text.h"
#include "store/open_store.h"

namespace kestrane::store {

// Refused and cancelled share 3, which lets a caller tell a close that was turned down from one
// that broke (1). A close stopped on request ends as failed and so gives 1. The last return covers
// a value outside the enum.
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

// Gives an empty function when the store has no follow-up. A starter supplied in the options wins
// and gets the command line alone; the default one holds its own copy of the environment, so it
// does not depend on the store staying alive.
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

// Fills in the backup and archive parts of a pre-flight already gathered: it needs the database,
// the period start and the period end from it.
void addStoreFacts(const Store& store, rollover::PreFlight& preFlight) {
  std::vector<std::string> folders(store.drives.begin(), store.drives.end());
  rollover::BackupSeen backup;
  backup.periodStart = preFlight.periodStart.value_or("");
  if (const auto found =
          maintenance::newestBackupOf(folders, preFlight.database, backup.periodStart)) {
    backup.found = true;
    backup.path = found->path;
    backup.verified = found->verified;
    // The cast drops the part of a minute, so a backup 119 seconds old shows as 1 minute.
    backup.minutesAgo = static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(
                                              std::chrono::system_clock::now() - found->time)
                                              .count());
  }
  preFlight.newestBackup = backup;

  using State = rollover::ArchiveSeen::State;
  const auto known =
      maintenance::archiveKnown(preFlight.database, archivePath(store, preFlight.periodEnd));
  rollover::ArchiveSeen archive;
  archive.file = known.target;
  // The order of the cases decides. Another database's file comes first, whatever else is known; a
  // local file that is gone counts as missing even if an entry for it remains. An entry is judged
  // by its verification once those are ruled out, and unrecorded is left for a target that is not
  // local and has no entry.
  if (!known.otherDatabase.empty())
    archive = {State::foreign, known.target, "", known.otherDatabase};
  else if (known.local && !known.exists)
    archive.state = State::missing;
  else if (known.local && !known.entry)
    archive.state = State::made;
  else if (known.entry && known.entry->verified())
    archive = {State::verified, known.target, known.entry->verifiedAt};
  else if (known.entry)
    archive = {State::unverified, known.target, known.entry->startedAt};
  else
    archive.state = State::unrecorded;
  preFlight.archive = archive;
}

// Covers a close that ended before its run began, so start and end are the same instant. A
// cancelled close is reported as refused, with its own fixed wording as the reason.
report::ClosingReport notStartedReport(const CloseOutcome& outcome, const Store& store,
                                       const rollover::PeriodEnd& periodEnd) {
  report::ClosingReport r;
  r.store = store.name;
  try {
    r.database = outcome.preFlight ? outcome.preFlight->database : store.database();
  } catch (const std::exception&) {
    // The settings could not be read: the failure below says so.
  }
  if (outcome.preFlight) {
    r.server = db::serverLabel(outcome.preFlight->server);
    r.oldPeriodStart = outcome.preFlight->periodStart.value_or("");
  }
  r.periodEnd = periodEnd.text();
  r.newPeriodStart = r.oldPeriodStart;  // nothing was written
  r.startedAt = r.endedAt = rollover::localTimeText(std::chrono::system_clock::now());
  r.programVersion = KESTRANE_VERSION;
  using State = CloseOutcome::State;
  r.outcome = outcome.state == State::failed ? report::Outcome::failed : report::Outcome::refused;
  r.failure = outcome.state == State::cancelled ? std::string(kNotConfirmed)
              : outcome.state == State::failed  ? errorText(outcome.error, store)
                                                : outcome.message;
  // If the chosen wording came out empty, the outcome's own message stands in for it.
  if (r.failure.empty()) r.failure = outcome.message;
  return r;
}

// The day plays no part in the name: the archive file is found from the store's archive folder and
// the period's year and month.
std::string archivePath(const Store& store, const rollover::PeriodEnd& periodEnd) {
  return maintenance::joinPath(store.storeArchiveFolder(),
                               maintenance::archiveFileName(periodEnd.yearMonth()));
}

// Gives the refusal text when the period is already closed in the database, and nullopt when
// archiving may go on. A connection or read that throws is passed on to the caller.
std::optional<std::string> archiveAfterCloseRefusal(const Store& store,
                                                    const rollover::PeriodEnd& periodEnd) {
  // The connection lives inside the lambda, so it is closed before the record is judged.
  const rollover::PeriodRecord record = [&store] {
    db::SQLConnection connection(store.settings);
    db::SQLQuery query(connection);
    return rollover::readPeriodRecord(query);
  }();
  if (!rollover::closedPeriodRefusal(record.start, periodEnd)) return std::nullopt;
  return archiveAfterCloseText(periodEnd, record.start.value_or(""),
                               maintenance::archiveFileName(periodEnd.yearMonth()));
}

namespace {

// While a close runs, a stop asked for (SIGTERM, SIGINT, the window closed by a shutdown)
// ends it between two statements.
class StopCheck {
 public:
  explicit StopCheck(db::SQLConnection& connection) : connection_(connection) {
    connection_.setStopCheck([] {
      if (platform::stopRequested()) throw Stopped();
    });
  }
  // Clearing the check here matters to the cleanup: the object belongs to the try block in
  // closeStore, so it is gone before a catch body runs, and the statements that lower the gate and
  // finish the record are not cut short by the same stop.
  ~StopCheck() { connection_.setStopCheck({}); }
  StopCheck(const StopCheck&) = delete;
  StopCheck& operator=(const StopCheck&) = delete;

 private:
  db::SQLConnection& connection_;
  platform::StopHonoured honoured_;
};

}  // namespace

std::vector<rollover::OtherAttachment> blockingAttachments(
    const std::vector<rollover::OtherAttachment>& attached) {
  std::vector<rollover::OtherAttachment> others;
  for (const auto& a : attached)
    if (a.blocksClose()) others.push_back(a);
  return others;
}

// A refusal or failure during the close comes back as a state in the outcome, not as an exception.
// The claim, the recorder, the context and the gate flag are declared outside the try because the
// cleanup after it needs them however the run ended.
CloseOutcome closeStore(const Store& store, const rollover::PeriodEnd& periodEnd,
                        CloseConnection connection, CloseAdapter& adapter,
                        const CloseOptions& options) {
  CloseOutcome outcome;
  db::SQLQuery& query = connection.query;
  std::unique_ptr<rollover::CloseClaim> claim;
  std::optional<rollover::ClosingRecorder> recorder;
  std::optional<rollover::RunContext> context;
  bool gateRaised = false;
  std::string keptOutAt;
  std::vector<rollover::OtherAttachment> ended;
  rollover::ClaimRules claimRules;
  claimRules.waitSeconds = rollover::defaultRemainsWaitSeconds();
  claimRules.note = [&adapter](const std::string& text) { adapter.note(text); };
  try {
    // A lambda because the pre-flight is read again once a claim has been released: the first
    // reading still names the old holder.
    auto gather = [&] {
      rollover::PreFlight preFlight = rollover::gatherPreFlight(query, periodEnd);
      if (options.decorate)
        options.decorate(preFlight);
      else
        addStoreFacts(store, preFlight);
      return preFlight;
    };
    rollover::PreFlight preFlight = gather();
    // Three things must hold before another's claim is released: there is a holder, the options
    // allow it, and the adapter agrees to this very holder.
    if (preFlight.claimHolder && options.releaseClaim &&
        adapter.releaseClaim(*preFlight.claimHolder)) {
      rollover::releaseClaim(query, *preFlight.claimHolder, claimRules);
      outcome.releasedClaim = preFlight.claimHolder;
      preFlight = gather();
    }
    // Stored before the refusal is looked at, so a refused or cancelled close still hands its
    // pre-flight to the caller.
    outcome.preFlight = preFlight;
    if (preFlight.refusal) {
      outcome.state = CloseOutcome::State::refused;
      outcome.refusal = preFlight.refusal;
      outcome.message = rollover::refusalText(preFlight, store.programFolder);
      return outcome;
    }
    const Choice choice = adapter.ask(preFlight);
    if (choice == Choice::cancel) {
      outcome.state = CloseOutcome::State::cancelled;
      return outcome;
    }
    const bool preview = choice == Choice::preview;
    // Nobody else may be attached while the triggers are off: a till would sell without them.
    const auto attached = blockingAttachments(preFlight.otherAttachments);
    // The adapter is asked only for a real close with someone attached. Its yes also covers those
    // found later; if nobody was attached here the answer stays false, and a newcomer then makes
    // the close refuse.
    const bool endOthers = !preview && !attached.empty() && adapter.endConnections(attached);
    // Refusing here needs no cleanup, as neither the claim nor the gate has been taken yet.
    if (!preview && !attached.empty() && !endOthers) {
      outcome.state = CloseOutcome::State::refused;
      outcome.refusal = rollover::RefusalKind::attached;
      outcome.message = attachedRefusal(attached);
      return outcome;
    }
    StopCheck stopCheck(query.connection());
    // One close at a time: a preview rebuilds the scratch tables a running close reads.
    claim = rollover::CloseClaim::take(query, periodEnd, claimRules);
    context.emplace(rollover::RunContext{query, connection.cds, connection.suspendedTriggers,
                                         store.programFolder, followUpStarter(store, options)});
    // Kept for the end as well, where the count of writes made while the triggers were off is
    // given this attachment's id.
    context->claimAttachment = claim->attachmentId();
    if (!preview) {
      // The tills are shut out before anything is written, and stay out until the restore.
      rollover::raiseGate(
          query, {platform::hostName(), rollover::localTimeText(std::chrono::system_clock::now()),
                  platform::programName()});
      gateRaised = true;
      keptOutAt = rollover::localTimeText(std::chrono::system_clock::now());
      // Those attached before the gate went up (and any that came since the pre-flight).
      const auto now = blockingAttachments(rollover::otherAttachments(query));
      // Looked at again only after the gate is up, since a till could have attached between the
      // pre-flight and this point. A refusal thrown here comes before the run counts as started,
      // so the gate is settled below but no report is written.
      if (!now.empty()) {
        if (!endOthers)
          throw rollover::Refusal(rollover::RefusalKind::attached, attachedRefusal(now));
        ended = rollover::endAttachments(query, now, claimRules.waitSeconds, claimRules.note);
      }
    }
    // From here on the close leaves a report, whether it goes through or not.
    outcome.started = true;
    recorder.emplace(preFlight, preview, KESTRANE_VERSION);
    // This has to come before the hook below is set, because that one wraps the triggersOff hook
    // it finds and calls it first.
    recorder->attach(*context);
    if (!preview) {
      // The store's own record of when its triggers went off, for the restore to say.
      context->hooks.triggersOff = [&, recorded = context->hooks.triggersOff] {
        if (recorded) recorded();
        rollover::noteGateEvent(query, "OFF");
      };
      // The last look before the triggers go off: only programs the gate lets in may be there
      // (one that skipped the database triggers, or came in as the gate went up, is not).
      context->hooks.beforeTriggersOff = [&] {
        // Works like the look after the gate went up, but runs from the hook, so a refusal here
        // comes once the run has started and does reach the report.
        const auto strangers = blockingAttachments(rollover::otherAttachments(query));
        if (strangers.empty()) return;
        if (!endOthers)
          throw rollover::Refusal(rollover::RefusalKind::attached, attachedRefusal(strangers));
        for (auto& a :
             rollover::endAttachments(query, strangers, claimRules.waitSeconds, claimRules.note))
          ended.push_back(std::move(a));
      };
    }
    if (preview)
      rollover::runPreview(*context, adapter, periodEnd);
    else
      rollover::runCarryForward(*context, adapter, periodEnd);
    if (!options.statsFile.empty()) writeIoStats(query, options.statsFile);
    outcome.state = preview ? CloseOutcome::State::previewed : CloseOutcome::State::closed;
  } catch (const rollover::Refusal& e) {
    // Refusals are caught ahead of other exceptions so that they keep their kind and end as
    // refused, not failed.
    outcome.state = CloseOutcome::State::refused;
    outcome.refusal = e.kind();
    outcome.message = e.what();
  } catch (const std::exception& e) {
    outcome.state = CloseOutcome::State::failed;
    outcome.message = e.what();
    // The exception itself is kept beside its message so that a later report can word it for the
    // store. A stop asked for arrives here too and is marked by its type.
    outcome.error = std::current_exception();
    outcome.stopped = dynamic_cast<const Stopped*>(&e) != nullptr;
  }
  // A statement that threw may have left the query open, and the cleanup below uses the same
  // query.
  query.Close();
  // The tills come back at once when no trigger is off (this close's or a stopped one's);
  // otherwise only the restore lets them in: the gate outlives a stop, as the triggers do.
  bool gateStillUp = gateRaised;
  if (gateRaised && (!context || context->switchedOff.triggers.empty())) {
    try {
      // This run having switched nothing off is not enough: a stopped close may have left triggers
      // off earlier, so the database is asked as well. If the question fails, the gate still
      // counts as up.
      if (rollover::triggersLeftOff(query) == 0) {
        rollover::lowerGate(query);
        gateStillUp = false;
      }
    } catch (const std::exception&) {
      query.Close();  // the connection is gone: the restore lowers it
    }
  }
  // Held until the gate is settled: freed sooner, it would let another close raise its own gate
  // just before this one lowered it.
  claim.reset();
  if (!outcome.started) return outcome;
  const bool wentThrough = outcome.state == CloseOutcome::State::closed ||
                           outcome.state == CloseOutcome::State::previewed;
  // A missing reason marks a run that went through; otherwise the outcome's message is recorded as
  // the failure.
  recorder->finish(query, wentThrough ? std::nullopt : std::optional<std::string>(outcome.message));
  outcome.report = recorder->report();
  outcome.report->store = store.name;
  outcome.report->stoppedOnRequest = outcome.stopped;
  if (gateRaised) {
    outcome.report->tillsKeptOutAt = keptOutAt;
    try {
      // The flag tells only what this function did, so the database has the last word on a gate
      // not lowered above. It is asked before the writes are counted, and its answer is kept if
      // the count fails.
      if (gateStillUp) gateStillUp = rollover::gateIsUp(query);
      if (!outcome.report->triggersOffAt.empty())
        outcome.report->writesWhileOff =
            rollover::writesWhileGated(query, context->claimAttachment.value_or(0));
    } catch (const std::exception&) {
      query.Close();  // unread: the gate is taken as up, as a stopped close left it
    }
    outcome.report->tillsStillKeptOut = gateStillUp;
    outcome.tillsKeptOut = gateStillUp;
  }
  for (const auto& a : ended)
    outcome.report->endedAttachments.push_back({a.program, a.user, a.remoteAddress, a.since});
  // A report that cannot be written leaves the state alone: a closed store stays closed with exit
  // status 0, and the reason goes into reportError.
  try {
    outcome.reportFiles = report::writeReport(*outcome.report, store.reportFolder);
  } catch (const std::exception& e) {
    outcome.reportError = e.what();
  }
  return outcome;
}

}  // namespace kestrane::store
