#pragma once
// The closing report's figures, read from the database with set-based queries: inside the
// run transaction before its commit, so that they describe exactly what commits; after the
// snapshots alone for a preview.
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

// Per kind, the closing total of the snapshot against the opening total: the written columns
// after a run, or (preview) what the write-backs would write.
std::vector<report::KindTotals> kindTotals(db::SQLQuery& query, bool preview);
// The rows that get no opening value one to one, and why.
std::vector<report::Unmatched> unmatchedRows(db::SQLQuery& query);
// The closing stock per warehouse: quantity, and value at the closing average cost.
std::vector<report::WarehouseValue> stockValues(db::SQLQuery& query);
// Per purge group, the documents the group deletes when it runs (headers, lines).
std::vector<report::PurgeGroupCount> purgeCounts(db::SQLQuery& query, const PeriodEnd& end);
// After the purge: the rows still dated up to the period end, per group.
void countRemaining(db::SQLQuery& query, const PeriodEnd& end,
                    std::vector<report::PurgeGroupCount>& groups);
// The triggers of the kept list that are inactive now, by name.
std::vector<std::string> triggersLeftOffNames(db::SQLQuery& query);

// Fills a closing report while a run (or a preview) goes: attach() sets the run's hooks,
// finish() records how it ended. The figures are read at the hooks, on the run's connection.
class ClosingRecorder {
 public:
  ClosingRecorder(const PreFlight& preFlight, bool preview, std::string programVersion);
  void attach(RunContext& context);
  // After the run: `failure` is the error that stopped it, if any. What is left switched off
  // is read from the catalog and the kept lists; when the connection went with the failure,
  // the report says so and lists what the run itself switched off.
  void finish(db::SQLQuery& query, const std::optional<std::string>& failure);
  const report::ClosingReport& report() const { return report_; }

 private:
  report::ClosingReport report_;
  PeriodEnd periodEnd_;
  std::string programFolder_;
  const std::vector<std::string>* switchedOff_ = nullptr;  // the run's SuspendedTriggers
  int currentRow_ = -1;
  bool committed_ = false;
  std::chrono::steady_clock::time_point rowStart_;
};

// The per-kind totals as a plain-text table, for the CLI and the window's end box.
std::string describeTotals(const report::ClosingReport& report);

// The local time as "yyyy/mm/dd hh:mm:ss".
std::string localTimeText(std::chrono::system_clock::time_point time);

// The rows whose stock the last run wrote differently from its snapshot, for
// "7.結轉完成作數量較正": reads only.
struct QuantityCheck {
  std::string periodStart;                  // the current period start, or empty
  std::vector<report::Unmatched> problems;  // opening ≠ snapshot, no stock row, two rows
  bool snapshotPresent = false;             // TMP_STORE_QTY exists
};
QuantityCheck checkQuantities(db::SQLQuery& query);
std::string describeQuantityCheck(const QuantityCheck& check);

}  // namespace kestrane::rollover
