/*
 * Runs one job on the worker's thread and flattens a close's result for display. work() calls
 * whichever callable the constructor stored; a close calls back into ask() and endConnections(),
 * each returning what a slot wrote into a local. runOutcome() then turns the CloseOutcome into
 * texts and counts.
 */
#include "app/worker.h"

#include <exception>

#include "app/window_text.h"
#include "platform/text.h"
#include "rollover/summary_text.h"
#include "store/error_text.h"

namespace kestrane::app {

store::Choice Worker::ask(const rollover::PreFlight& preFlight) {
  // Cancel stands unless a slot writes another answer. The signal carries this local's address, so
  // the slot must finish before emit returns.
  store::Choice choice = store::Choice::cancel;
  emit preFlightReady(&preFlight, &choice);
  return choice;
}

bool Worker::endConnections(const std::vector<rollover::OtherAttachment>& attached) {
  bool endThem = false;
  emit attachedFound(&attached, &endThem);
  return endThem;
}

void Worker::work() {
  ActionFinish finish;
  try {
    if (close_)
      finish = close_(*this);
    else
      finish = action_(
          [this](const std::string& step) { emit stepReached(QString::fromStdString(step)); });
  } catch (...) {
    // The captured exception_ptr keeps the error alive after the catch block, and finished is
    // emitted on this path too.
    finish = [error = std::current_exception()] { std::rethrow_exception(error); };
  }
  emit finished(finish);
}

RunOutcome runOutcome(const store::CloseOutcome& closed, const store::Store& store) {
  using State = store::CloseOutcome::State;
  RunOutcome outcome;
  outcome.state = closed.state;
  outcome.started = closed.started;
  if (closed.state == State::refused) {
    outcome.refusal = closed.message;
    // Rolled back inside the run.
    if (closed.started) outcome.failure = platform::errorBoxText(closed.message);
  }
  if (closed.state == State::failed) {
    const store::ErrorParts parts = store::errorParts(closed.error, store);
    outcome.failure = parts.sentence;
    outcome.failureDetails = parts.details;
  }
  // Tested apart from the state, so a failed close that carries a report still gets its count and
  // totals.
  if (closed.report) {
    outcome.triggersLeftOff = closed.report->triggersLeftOff.size();
    outcome.totals = report::totalsTable(*closed.report);
  }
  if (closed.leftOff())
    outcome.leftOffAdvice = rollover::leftOffAdvice(closed.report->triggersLeftOff,
                                                    closed.report->indexesLeftOff, windowHowTo());
  outcome.tillsKeptOut = closed.tillsKeptOut;
  if (closed.report)
    outcome.writesWhileOff = rollover::describeGatedWrites(closed.report->writesWhileOff);
  if (closed.reportFiles) outcome.reportFile = closed.reportFiles->html;
  return outcome;
}

}  // namespace kestrane::app
