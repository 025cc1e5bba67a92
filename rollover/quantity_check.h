#pragma once
// "7.結轉完成作數量較正": the stock rows whose opening quantity the last run wrote differently
// from its snapshot. Reads only.
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "report/closing_report.h"

namespace kestrane::rollover {

struct QuantityCheck {
  std::string periodStart;                  // the current period start, or empty
  std::vector<report::Unmatched> problems;  // opening ≠ snapshot, no stock row, two rows
  bool snapshotPresent = false;             // TMP_STORE_QTY exists
};
QuantityCheck checkQuantities(db::SQLQuery& query);

}  // namespace kestrane::rollover
