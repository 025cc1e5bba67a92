#pragma once
// The store's period record, PUB_PARAM.BEGIN_DATE: where the current period starts. Every
// guard of a close reads it here, before the question and again inside the run transaction.
#include <optional>
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

// A BEGIN_DATE that is text but no date: which row (counted from 1) and its text.
struct UnreadableStart {
  long row = 0;
  std::string text;
};

struct PeriodRecord {
  long rows = 0;                            // rows of PUB_PARAM
  std::optional<std::string> start;         // the latest readable BEGIN_DATE, as yyyy/mm/dd
  std::vector<UnreadableStart> unreadable;  // rows whose BEGIN_DATE is text but no date
};

// Rows whose BEGIN_DATE is empty (NULL or blanks) count as a store never carried forward.
PeriodRecord readPeriodRecord(db::SQLQuery& query);

// A record the close cannot trust: no row (the new period start would be written nowhere, and
// the same period could be closed again), or a start that is no date (a closed period would
// look open).
enum class PeriodRecordFault { none, noRows, unreadableStart };
PeriodRecordFault periodRecordFault(const PeriodRecord& record);

// The closed-period guard: the period end lies before the current period start.
bool periodClosed(const std::optional<std::string>& periodStart, const PeriodEnd& periodEnd);

// Both guards on a fresh read; throws Refusal. Inside the run transaction, before the first
// delete, it sees what a close that committed in the meantime wrote.
void checkPeriodOpen(db::SQLQuery& query, const PeriodEnd& periodEnd);

// After the new period start was written (in the run transaction): it reads back from at
// least one row, or the run stops and rolls back.
void checkPeriodStartWritten(db::SQLQuery& query, const PeriodEnd& periodEnd);

}  // namespace kestrane::rollover
