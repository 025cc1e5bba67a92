#pragma once
// Fills a closing report while a run (or a preview) goes: attach() sets the run's hooks,
// finish() records how it ended. The figures are read at the hooks, on the run's connection:
// inside the run transaction before its commit, so that they describe exactly what commits;
// after the snapshots alone for a preview.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "report/closing_report.h"
#include "rollover/period_end.h"
#include "rollover/preflight.h"
#include "rollover/run_driver.h"

namespace kestrane::rollover {

class ClosingRecorder {
 public:
  ClosingRecorder(const PreFlight& preFlight, bool preview, std::string programVersion);
  void attach(RunContext& context);
  // After the run: `failure` is the error that stopped it, if any. What is left switched off
  // is read from the catalog and the kept lists; when the connection went with the failure,
  // the report says so and lists what the run itself switched off.
  void finish(db::SQLQuery& query, const std::optional<std::string>& failure);
  const report::ClosingReport& report() const { return report_; }
  report::ClosingReport& report() { return report_; }

 private:
  report::ClosingReport report_;
  PeriodEnd periodEnd_;
  const SwitchedOff* switchedOff_ = nullptr;  // the run's own record
  int currentRow_ = -1;
  bool committed_ = false;
  std::chrono::steady_clock::time_point rowStart_;
};

// The local time as "yyyy/mm/dd hh:mm:ss".
std::string localTimeText(std::chrono::system_clock::time_point time);

}  // namespace kestrane::rollover
