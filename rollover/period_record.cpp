/*
 * Reduces the start dates stored in PUB_PARAM to one record and builds the checks around a close
 * on it. Both check functions query afresh and report failure by throwing.
 */
#include "rollover/period_record.h"

#include <variant>

#include "platform/text.h"
#include "rollover/refusal.h"
#include "rollover/summary_text.h"

namespace kestrane::rollover {

PeriodRecord readPeriodRecord(db::SQLQuery& query) {
  PeriodRecord record;
  for (const auto& row : db::ReadRows(query, {"SELECT BEGIN_DATE FROM PUB_PARAM"})) {
    // Counted before blanks are skipped, so a bad date after one blank row is row 2.
    ++record.rows;
    const auto* text = std::get_if<std::string>(&row[0]);
    if (!text || platform::trimmed(*text).empty()) continue;
    const auto start = readStoredDate(*text);
    if (!start) {
      record.unreadable.push_back({record.rows, *text});
      continue;
    }
    // Dates of this form compare as text in calendar order.
    if (!record.start || *start > *record.start) record.start = start;
  }
  return record;
}

PeriodRecordFault periodRecordFault(const PeriodRecord& record) {
  if (record.rows == 0) return PeriodRecordFault::noRows;
  // One unreadable row is a fault even when another row gave a start.
  return record.unreadable.empty() ? PeriodRecordFault::none : PeriodRecordFault::unreadableStart;
}

// No start means open; with start 2024/04/01, an end of 2024/03/31 is closed but 2024/04/01 is
// not.
bool periodClosed(const std::optional<std::string>& periodStart, const PeriodEnd& periodEnd) {
  // Dates of this form compare as text in calendar order.
  return periodStart && periodEnd.text() < *periodStart;
}

void checkPeriodOpen(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  const PeriodRecord record = readPeriodRecord(query);
  if (auto refusal = periodRecordRefusal(record))
    throw Refusal(RefusalKind::periodRecord, *refusal);
  if (auto refusal = closedPeriodRefusal(record.start, periodEnd))
    throw Refusal(RefusalKind::periodClosed, *refusal);
}

void checkPeriodStartWritten(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  const PeriodRecord record = readPeriodRecord(query);
  // Compares the latest start, so a later date in another row also fails, as does none.
  if (record.start != periodEnd.dayAfter())
    throw Said(periodStartNotWritten(periodEnd.dayAfter(), record.start));
}

}  // namespace kestrane::rollover
