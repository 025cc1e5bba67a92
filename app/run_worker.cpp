/*
 * Runs one close of the store and translates its result for the window. work() hands this object
 * to closeStore as the adapter, so questions and progress come back through its methods and leave
 * as signals. The result is gathered into one RunOutcome, emitted last.
 */
#include "app/run_worker.h"

#include "app/window_text.h"
#include "platform/text.h"
#include "rollover/phases.h"
#include "rollover/summary_text.h"
#include "store/error_text.h"

namespace kestrane::app {

RunWorker::RunWorker(store::Store store, store::CloseConnection connection,
                     rollover::PeriodEnd periodEnd, store::CloseOptions options)
    : store_(std::move(store)),
      connection_(connection),
      periodEnd_(std::move(periodEnd)),
      options_(std::move(options)) {}

store::Choice RunWorker::ask(const rollover::PreFlight& preFlight) {
  // The signal carries addresses of a parameter and a local, valid only because the connection
  // blocks until the window has written its answer. With no receiver the answer stays cancel.
  store::Choice choice = store::Choice::cancel;
  emit preFlightReady(&preFlight, &choice);
  return choice;
}

bool RunWorker::endConnections(const std::vector<rollover::OtherAttachment>& attached) {
  // Same exchange as ask(): without an answer it stays false.
  bool endThem = false;
  emit attachedFound(&attached, &endThem);
  return endThem;
}

void RunWorker::work() {
  const store::CloseOutcome closed =
      store::closeStore(store_, periodEnd_, connection_, *this, options_);
  using State = store::CloseOutcome::State;
  RunOutcome outcome;
  outcome.started = closed.started;
  outcome.preview = closed.state == State::previewed;
  // A plain no sets refused but leaves refusal empty, which tells it from a guard's refusal, where
  // the message is filled in.
  if (closed.state == State::cancelled) outcome.refused = true;
  if (closed.state == State::refused) {
    outcome.refused = true;
    outcome.refusal = closed.message;
    // Rolled back inside the run.
    if (closed.started) outcome.failure = platform::errorBoxText(closed.message);
  }
  if (closed.state == State::failed) {
    const store::ErrorParts parts = store::errorParts(closed.error, store_);
    outcome.failure = parts.sentence;
    outcome.failureDetails = parts.details;
  }
  // Without a report the count stays 0 and the totals stay unset.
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
  emit finished(outcome);
}

}  // namespace kestrane::app
