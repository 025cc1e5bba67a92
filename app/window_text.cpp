/*
 * Words the store's standing for the status line and for the question asked before the window
 * closes. Both build on leftOffText, so they name the same triggers and indexes.
 */
#include "app/window_text.h"

namespace kestrane::app {
namespace {

std::string leftOffText(const store::Standing& s) {
  std::string text;
  if (s.triggersOff > 0) text += std::to_string(s.triggersOff) + " 個觸發程序";
  // Two triggers and indexes A and B give "2 個觸發程序和索引 A、B"; without triggers the text starts at
  // "索引 A".
  for (std::size_t i = 0; i < s.indexesOff.size(); ++i)
    text += (i == 0 ? (text.empty() ? "索引 " : "和索引 ") : "、") + s.indexesOff[i];
  return text;
}

}  // namespace

std::string standingText(const store::Standing& s) {
  if (s.problem) {
    const std::string& p = *s.problem;
    return "無法讀取資料庫：" + p + "\n" +
           (s.database.empty() ? std::string("（讀不到連線設定）") : s.database);
  }
  // Only the part after the last slash or backslash is shown: srv:/data/shop.fdb becomes shop.fdb.
  const auto slash = s.database.find_last_of("/\\");
  std::string text = "目前期初日期：" + s.periodStart.value_or("尚未結轉過") + "　資料庫：" +
                     (slash == std::string::npos ? s.database : s.database.substr(slash + 1));
  // One line, the button first: a line cut short still says what to press.
  if (s.leftOff()) {
    text += "\n請" + pressed(kRestoreCaption) + "：";
    if (s.triggersOff > 0 || !s.indexesOff.empty()) text += leftOffText(s) + " 仍為關閉";
    if (s.tillsKeptOut)
      text += std::string(s.triggersOff > 0 || !s.indexesOff.empty() ? "，" : "") +
              "收銀暫停連線中，復原後才能再連線";
  }
  return text;
}

std::string closeWithLeftOffQuestion(const store::Standing& s) {
  // leftOffText would be empty here, so the wording speaks of the tills alone; it fits only when
  // the caller asks because something was left off.
  if (s.triggersOff == 0 && s.indexesOff.empty())
    return "門市仍暫停連線：收銀與後台程式要等" + pressed(kRestoreCaption) +
           "後才能再連線。\n仍要關閉視窗嗎？";
  return "這個資料庫還有 " + leftOffText(s) + " 仍為關閉：關閉前請先" + pressed(kRestoreCaption) +
         "，否則門市與後台程式的觸發程序不會運作，收銀也連不上。\n仍要關閉視窗嗎？";
}

}  // namespace kestrane::app
