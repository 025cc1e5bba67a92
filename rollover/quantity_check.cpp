/*
 * Reads the period start first, then, only where the snapshot table exists, gathers both stock
 * comparisons into one list inside readTogether.
 */
#include "rollover/quantity_check.h"

#include "db/catalog.h"
#include "rollover/figures.h"
#include "rollover/period_record.h"

namespace kestrane::rollover {

QuantityCheck checkQuantities(db::SQLQuery& query) {
  QuantityCheck check;
  check.periodStart = readPeriodRecord(query).start.value_or("");
  check.snapshotPresent = !db::TableMissing(query, "TMP_STORE_QTY");
  query.Close();
  // problems is still empty here, so an empty list means a match only when snapshotPresent is
  // true.
  if (!check.snapshotPresent) return check;
  readTogether(query, [&] {
    check.problems = openingStockDiffers(query);
    stockUnmatched(query, check.problems);
  });
  return check;
}

}  // namespace kestrane::rollover
