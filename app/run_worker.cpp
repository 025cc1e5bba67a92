#include "app/run_worker.h"

#include <exception>

#include "rollover/phases.h"

namespace kestrane::app {

RunWorker::RunWorker(rollover::RunContext context, rollover::PeriodEnd periodEnd,
                     std::function<void(rollover::PreFlight&)> decorate)
    : context_(std::move(context)),
      periodEnd_(std::move(periodEnd)),
      decorate_(std::move(decorate)) {}

void RunWorker::work() {
  RunOutcome outcome;
  try {
    rollover::PreFlight preFlight = rollover::gatherPreFlight(context_.query, periodEnd_);
    if (decorate_) decorate_(preFlight);
    RunChoice choice = RunChoice::cancel;
    emit preFlightReady(&preFlight, &choice);
    if (preFlight.refusal || choice != RunChoice::run) {
      outcome.refused = true;
      emit finished(outcome);
      return;
    }
    outcome.started = true;
    rollover::runCarryForward(context_, *this, periodEnd_);
  } catch (const std::exception& e) {
    outcome.failure = e.what();
  } catch (...) {
    outcome.failure = "Unknown error";
  }
  if (outcome.started) {
    try {
      outcome.triggersLeftOff = rollover::triggersLeftOff(context_.query);
    } catch (const std::exception&) {
      // The connection went with the failure; its message says what happened.
    }
  }
  emit finished(outcome);
}

}  // namespace kestrane::app
