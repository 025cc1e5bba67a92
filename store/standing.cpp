#include "store/standing.h"

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/transaction.h"
#include "rollover/close_gate.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
#include "store/error_text.h"

namespace kestrane::store {

Standing readStanding(const Store& store) {
  Standing standing;
  try {
    standing.database = store.database();  // reads the settings: may fail too
    db::SQLConnection connection(store.settings);
    db::SQLQuery query(connection);
    standing.periodStart = rollover::readPeriodRecord(query).start;
    standing.triggersOff = rollover::triggersLeftOff(query);
    standing.indexesOff = rollover::indexesLeftOff(query);
    standing.tillsKeptOut = rollover::gateIsUp(query);
  } catch (const std::exception& e) {
    const std::string advice = errorAdvice(e, store);
    standing.problem = advice.empty() ? std::string(e.what()) : advice;
  }
  return standing;
}

namespace {

std::string leftOffText(const Standing& s) {
  std::string text;
  if (s.triggersOff > 0) text += std::to_string(s.triggersOff) + " 個觸發程序";
  for (std::size_t i = 0; i < s.indexesOff.size(); ++i)
    text += (i == 0 ? (text.empty() ? "索引 " : "和索引 ") : "、") + s.indexesOff[i];
  return text;
}

}  // namespace

std::string standingText(const Standing& s) {
  if (s.problem) {
    const std::string& p = *s.problem;
    return "無法讀取資料庫：" + p.substr(0, p.find('\n')) + "\n" +
           (s.database.empty() ? std::string("（讀不到連線設定）") : s.database);
  }
  const auto slash = s.database.find_last_of("/\\");
  std::string text = "目前期初日期：" + s.periodStart.value_or("尚未結轉過") + "　資料庫：" +
                     (slash == std::string::npos ? s.database : s.database.substr(slash + 1));
  if (s.triggersOff > 0 || !s.indexesOff.empty())
    text += "\n注意：" + leftOffText(s) + " 仍為關閉，請按「6.Trigger 復原」";
  if (s.tillsKeptOut) text += "\n收銀暫停連線中：按「6.Trigger 復原」後才能再連線";
  return text;
}

std::string closeWithLeftOffQuestion(const Standing& s) {
  if (s.triggersOff == 0 && s.indexesOff.empty())
    return "門市仍暫停連線：收銀與後台程式要等按「6.Trigger 復原」後才能再連線。\n"
           "仍要關閉視窗嗎？";
  return "這個資料庫還有 " + leftOffText(s) +
         " 仍為關閉：關閉前請先按「6.Trigger 復原」，否則門市與後台程式的觸發程序不會運作，"
         "收銀也連不上。\n仍要關閉視窗嗎？";
}

}  // namespace kestrane::store
