#include "app/run_worker.h"

#include <exception>
#include <optional>

#include "report/closing_report.h"
#include "rollover/closing.h"
#include "rollover/phases.h"

namespace kestrane::app {

RunWorker::RunWorker(rollover::RunContext context, rollover::PeriodEnd periodEnd,
                     std::function<void(rollover::PreFlight&)> decorate, std::string reportFolder)
    : context_(std::move(context)),
      periodEnd_(std::move(periodEnd)),
      decorate_(std::move(decorate)),
      reportFolder_(std::move(reportFolder)) {}

void RunWorker::work() {
  RunOutcome outcome;
  std::optional<rollover::ClosingRecorder> recorder;
  try {
    rollover::PreFlight preFlight = rollover::gatherPreFlight(context_.query, periodEnd_);
    if (decorate_) decorate_(preFlight);
    RunChoice choice = RunChoice::cancel;
    emit preFlightReady(&preFlight, &choice);
    if (preFlight.refusal || choice == RunChoice::cancel) {
      outcome.refused = true;
      emit finished(outcome);
      return;
    }
    outcome.started = true;
    outcome.preview = choice == RunChoice::preview;
    recorder.emplace(preFlight, outcome.preview, KESTRANE_VERSION);
    recorder->attach(context_);
    if (outcome.preview)
      rollover::runPreview(context_, *this, periodEnd_);
    else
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
    recorder->finish(context_.query, outcome.failure);
    outcome.totals = rollover::describeTotals(recorder->report());
    try {
      outcome.reportFile = report::writeReport(recorder->report(), reportFolder_).html;
    } catch (const std::exception&) {
      // The end box says the report could not be written; the run itself is not affected.
    }
  }
  context_.hooks = {};
  emit finished(outcome);
}

}  // namespace kestrane::app
