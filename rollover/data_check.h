#pragma once
// Data a close cannot carry forward, found before row 0 with reads only: ids a snapshot must
// hold that are empty (its scratch table refuses a null id), and ids a store holds twice
// under the server's comparison, which ignores trailing blanks (the scratch table's key
// refuses the second). Left to the run, each stops a snapshot half-way with the engine's own
// line; found here, the close is refused naming the table, the column and the rows, and
// nothing in the store has changed.
#include <optional>
#include <string>

#include "db/sql_query.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

// nullopt when the data can be carried; else the refusal, in Traditional Chinese: every
// finding with its table, column and rows, and what to do.
std::optional<std::string> badDataRefusal(db::SQLQuery& query, const PeriodEnd& periodEnd);

}  // namespace kestrane::rollover
