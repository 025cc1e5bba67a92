#pragma once
// The figures of a close, read from the database with set-based queries: the closing report's
// totals and unmatched rows, the purge counts the pre-flight shows, and what is left switched
// off. Reads only; the pre-flight, the closing report and the quantity check share them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/sql_query.h"
#include "report/closing_report.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

// Per kind, the closing total of the snapshot against the opening total: the written columns
// after a run, or (preview) what the write-backs would write; and how the rows met. A kind
// whose sums the database cannot compute (beyond what DOUBLE PRECISION holds) is listed as
// not computed, never an error: the figures are read inside the run transaction, and a figure
// must not undo the close it describes.
std::vector<report::KindTotals> kindTotals(db::SQLQuery& query, bool preview);
// The rows that are not carried one to one, why, and what each adds to its kind's difference
// (opening − closing): of a preview, what it would add. A kind whose rows cannot be computed
// lists none and is marked not computed in `kinds`.
std::vector<report::Unmatched> unmatchedRows(db::SQLQuery& query, bool preview,
                                             std::vector<report::KindTotals>& kinds);
// Runs `work`, whose figures above read the database, with its reads sent together: `work`
// runs once to learn which reads it makes (each giving no rows), they are read in as few round
// trips as fit, and `work` runs again on their rows. When reading them together fails, each
// read runs by itself on the second run, so `work` sees the failure as it would have.
void readTogether(db::SQLQuery& query, const std::function<void()>& work);
// The closing stock per warehouse: quantity, and value at the closing average cost.
std::vector<report::WarehouseValue> stockValues(db::SQLQuery& query);
// Per purge group, the documents the group deletes when it runs (headers, lines).
std::vector<report::PurgeGroupCount> purgeCounts(db::SQLQuery& query, const PeriodEnd& end);
// After the purge: the rows still dated up to the period end, per group.
void countRemaining(db::SQLQuery& query, const PeriodEnd& end,
                    std::vector<report::PurgeGroupCount>& groups);
// The triggers of the kept list that are inactive now, by name.
std::vector<std::string> triggersLeftOffNames(db::SQLQuery& query);
// The stock pairs that do not carry one to one: closing stock without a stock row, two stock
// rows for one pair.
void stockUnmatched(db::SQLQuery& query, std::vector<report::Unmatched>& out);
// Single-row reads (one-line SELECTs giving one row of `types`) sent together, each text
// unchanged; when that fails (a table the store lacks) they are read again one by one, so the
// error names the table of `tables` that failed.
std::vector<std::vector<db::Value>> readSingleRowsNamingTables(
    db::SQLQuery& query, const std::vector<std::string>& selects,
    const std::vector<std::string>& tables, const std::vector<std::string>& types);
// The stock rows whose opening quantity is not their snapshot's closing quantity.
std::vector<report::Unmatched> openingStockDiffers(db::SQLQuery& query);

}  // namespace kestrane::rollover
