#include "app/run_worker.h"

#include <exception>
#include <memory>
#include <optional>

#include "report/closing_report.h"
#include "rollover/close_claim.h"
#include "rollover/closing.h"
#include "rollover/phases.h"
#include "rollover/refusal.h"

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
  std::unique_ptr<rollover::CloseClaim> claim;
  try {
    rollover::PreFlight preFlight =
        rollover::gatherPreFlight(context_.query, periodEnd_, context_.programFolder);
    if (decorate_) decorate_(preFlight);
    RunChoice choice = RunChoice::cancel;
    emit preFlightReady(&preFlight, &choice);
    if (preFlight.refusal || choice == RunChoice::cancel) {
      outcome.refused = true;
      emit finished(outcome);
      return;
    }
    // One close at a time: a preview rebuilds the scratch tables a running close reads.
    claim = rollover::CloseClaim::take(context_.query, periodEnd_);
    context_.claimAttachment = claim->attachmentId();
    outcome.started = true;
    outcome.preview = choice == RunChoice::preview;
    recorder.emplace(preFlight, outcome.preview, KESTRANE_VERSION);
    recorder->attach(context_);
    if (outcome.preview)
      rollover::runPreview(context_, *this, periodEnd_);
    else
      rollover::runCarryForward(context_, *this, periodEnd_);
  } catch (const rollover::Refusal& e) {
    outcome.refused = true;
    outcome.refusal = e.what();
    if (outcome.started) outcome.failure = e.what();  // rolled back inside the run
  } catch (const std::exception& e) {
    outcome.failure = e.what();
  } catch (...) {
    outcome.failure = "Unknown error";
  }
  claim.reset();
  if (outcome.started) {
    recorder->finish(context_.query, outcome.failure);
    const auto& report = recorder->report();
    outcome.triggersLeftOff = report.triggersLeftOff.size();
    outcome.leftOffAdvice = rollover::leftOffAdvice(report.triggersLeftOff, report.indexesLeftOff);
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
