#include "rollover/period_record.h"

#include <variant>

#include "platform/text.h"
#include "rollover/refusal.h"

namespace kestrane::rollover {

PeriodRecord readPeriodRecord(db::SQLQuery& query) {
  PeriodRecord record;
  for (const auto& row : db::ReadRows(query, {"SELECT BEGIN_DATE FROM PUB_PARAM"})) {
    ++record.rows;
    const auto* text = std::get_if<std::string>(&row[0]);
    if (!text || platform::trimmed(*text).empty()) continue;
    const auto start = readStoredDate(*text);
    if (!start) {
      record.unreadable.push_back("第 " + std::to_string(record.rows) + " 筆 BEGIN_DATE = '" +
                                  *text + "'");
      continue;
    }
    // Dates of this form compare as text in calendar order.
    if (!record.start || *start > *record.start) record.start = start;
  }
  return record;
}

std::optional<std::string> periodRecordRefusal(const PeriodRecord& record) {
  if (record.rows == 0)
    return "這個資料庫的 PUB_PARAM 沒有任何資料列，結轉無處記下新的期初日期，同一個期間會被"
           "再結轉一次、把期初餘額算錯。\n請先在後台程式設定期初日期（PUB_PARAM 的 "
           "BEGIN_DATE），再執行結轉；資料庫沒有任何變更。";
  if (record.unreadable.empty()) return std::nullopt;
  std::string rows;
  for (const auto& r : record.unreadable) rows += "  " + r + "\n";
  return "PUB_PARAM 的期初日期無法讀成日期：\n" + rows +
         "期初日期應為 yyyy/mm/dd（例如 2005/01/01）。無法確定目前的期初日期，就無法確定這個"
         "期間是否已經結轉過。\n請先在後台程式更正期初日期，再執行結轉；資料庫沒有任何變更。";
}

std::optional<std::string> closedPeriodRefusal(const std::optional<std::string>& periodStart,
                                               const PeriodEnd& periodEnd) {
  // Dates of this form compare as text in calendar order.
  if (!periodStart || periodEnd.text() >= *periodStart) return std::nullopt;
  return "期末日期 " + periodEnd.text() + " 早於目前的期初日期 " + *periodStart + "：" +
         *periodStart + " 以前的資料已經結轉過，再結轉一次會把期初餘額算錯。\n" + "請輸入 " +
         *periodStart + " 以後的期末日期；資料庫沒有任何變更。";
}

void checkPeriodOpen(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  const PeriodRecord record = readPeriodRecord(query);
  if (auto refusal = periodRecordRefusal(record)) throw Refusal(*refusal);
  if (auto refusal = closedPeriodRefusal(record.start, periodEnd)) throw Refusal(*refusal);
}

void checkPeriodStartWritten(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  const PeriodRecord record = readPeriodRecord(query);
  if (record.start != periodEnd.dayAfter())
    throw Error("新的期初日期 " + periodEnd.dayAfter() + " 沒有寫入 PUB_PARAM（讀回的期初日期為 " +
                record.start.value_or("（無）") +
                "）。結轉已整筆復原，沒有刪除任何資料；請檢查 PUB_PARAM 後再結轉。");
}

}  // namespace kestrane::rollover
