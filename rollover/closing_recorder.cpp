/*
 * Builds the closing report in three stages. The constructor copies the pre-flight facts, attach()
 * installs callbacks that add timings and figures while the run proceeds, and finish() settles the
 * outcome and lists what is still switched off. The callbacks share the report, the current row
 * and the committed flag, and finish() relies on the last two to tell a failure before the commit
 * from one after it.
 */
#include "rollover/closing_recorder.h"

#include "db/transaction.h"
#include "platform/platform.h"
#include "rollover/figures.h"
#include "rollover/phases.h"
#include "rollover/summary_text.h"

namespace kestrane::rollover {

std::string localTimeText(std::chrono::system_clock::time_point time) {
  return platform::localTimeText(time, "%Y/%m/%d %H:%M:%S");
}

ClosingRecorder::ClosingRecorder(const PreFlight& preFlight, bool preview,
                                 std::string programVersion)
    : periodEnd_(preFlight.periodEnd) {
  report_.database = preFlight.database;
  report_.server = db::serverLabel(preFlight.server);
  report_.periodEnd = preFlight.periodEnd.text();
  report_.oldPeriodStart = preFlight.periodStart.value_or("");
  // A preview names the start the close would write.
  report_.newPeriodStart = preFlight.periodEnd.dayAfter();
  report_.startedAt = localTimeText(std::chrono::system_clock::now());
  report_.programVersion = std::move(programVersion);
  report_.preview = preview;
}

void ClosingRecorder::attach(RunContext& context) {
  // Points into the context, and the hooks capture this recorder and the context's query by
  // reference, so the context must live until finish() returns and the recorder must not move.
  switchedOff_ = &context.switchedOff;
  db::SQLQuery& query = context.query;
  context.hooks.rowStarted = [this](int row) {
    currentRow_ = row;
    rowStart_ = std::chrono::steady_clock::now();
  };
  context.hooks.rowDone = [this](int row) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - rowStart_).count();
    // Only a completed row gets a timing. If row 3 starts and then throws, currentRow_ stays 3 for
    // finish() to report, but no entry for 3 is added.
    report_.rows.push_back({row, stepLabel(row), seconds});
  };
  context.hooks.committed = [this] { committed_ = true; };
  context.hooks.triggersOff = [this] {
    report_.triggersOffAt = localTimeText(std::chrono::system_clock::now());
  };
  context.hooks.followUpStarted = [this](const std::string& commandLine) {
    report_.followUpProgram = commandLine;
  };
  context.hooks.beforePurge = [this, &query] { report_.purge = purgeCounts(query, periodEnd_); };
  context.hooks.beforeCommit = [this, &query] {
    // A real run passes in the list that beforePurge filled, so that hook has to come first; a
    // preview takes its counts here.
    if (report_.preview)
      report_.purge = purgeCounts(query, periodEnd_);
    else
      countRemaining(query, periodEnd_, report_.purge);
    readTogether(query, [this, &query] {
      report_.kinds = kindTotals(query, report_.preview);
      // Takes the kind totals as input, so they must be read first.
      report_.unmatched = unmatchedRows(query, report_.preview, report_.kinds);
      report_.stockValueNotComputed.clear();
      try {
        report_.stockValue = stockValues(query);
      } catch (const db::DbError& e) {
        const auto why = notComputable(e);
        // Only errors notComputable() recognises become a reason in the report; others leave the
        // hook.
        if (!why) throw;
        report_.stockValue.clear();
        report_.stockValueNotComputed = *why;
      }
    });
    if (report_.preview)
      for (auto& g : report_.purge) g.emptiedByDate = false;  // nothing was deleted
  };
}

void ClosingRecorder::finish(db::SQLQuery& query, const std::optional<std::string>& failure) {
  report_.endedAt = localTimeText(std::chrono::system_clock::now());
  report_.committed = committed_;
  if (failure) {
    report_.outcome = report::Outcome::failed;
    report_.failure = *failure;
    report_.stoppedAtRow = currentRow_;
    // Without a commit the period has not moved, so the report shows the old start again; a
    // failure after the commit keeps the new one.
    if (!committed_) report_.newPeriodStart = report_.oldPeriodStart;
  }
  // The figures of a run that did not reach its commit describe nothing that happened.
  if (failure && !committed_) {
    report_.kinds.clear();
    report_.unmatched.clear();
    report_.purge.clear();
  }
  try {
    db::ReadTransaction reads(query.connection());
    report_.triggersLeftOff = triggersLeftOffNames(query);
    report_.indexesLeftOff = indexesLeftOff(query);
  } catch (const std::exception&) {
    // The connection went with the failure (a lost server): "none" would be a guess; what
    // the run itself switched off, as it committed it, is the best there is.
    query.Close();
    report_.leftOffUnverified = true;
    // The pointer is null if attach() was never called, which gives empty lists.
    report_.triggersLeftOff = switchedOff_ ? switchedOff_->triggers : std::vector<std::string>{};
    report_.indexesLeftOff = switchedOff_ ? switchedOff_->indexes : std::vector<std::string>{};
  }
}

}  // namespace kestrane::rollover
