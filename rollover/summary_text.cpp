#include "rollover/summary_text.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/text.h"
#include "report/captions.h"
#include "report/text_format.h"
#include "rollover/server_support.h"

namespace kestrane::rollover {

std::string withSeparators(long n) {
  return report::formatCount(n);
}

std::string leftOffAdvice(const std::vector<std::string>& triggers,
                          const std::vector<std::string>& indexes, const HowTo& how) {
  if (triggers.empty() && indexes.empty()) return {};
  std::string text = "有 ";
  if (!triggers.empty()) text += std::to_string(triggers.size()) + " 個觸發程序";
  if (!indexes.empty()) {
    if (!triggers.empty()) text += "和";
    text += "索引";
    for (std::size_t i = 0; i < indexes.size(); ++i) text += (i ? "、" : " ") + indexes[i];
  }
  return text + (indexes.empty() ? "" : " ") + "仍為關閉。確認結果後請" + how.restore +
         "重新啟用。";
}

std::string tillsKeptOutAdvice(const HowTo& how) {
  return "門市仍暫停連線：觸發程序重新開啟前，收銀與後台程式連不上這個資料庫（以免銷售沒有扣"
         "庫存）。後續與沖銷程式做完後，請" +
         std::string(platform::trimmed(how.restore)) + "，門市才能重新營業。";
}

HowTo eitherFrontEnd() {
  const auto orPress = [](const char* caption) {
    return std::string("（或在視窗按「") + caption + "」）";
  };
  return {"執行 kestrane-cli backup" + orPress(report::kBackupCaption),
          "執行 kestrane-cli archive" + orPress(report::kArchiveButton),
          "執行 kestrane-cli restore-triggers" + orPress(report::kRestoreCaption)};
}

std::string futureDocumentsText(const PreFlight& p) {
  std::string text = "期末日期 " + p.periodEnd.text() + " 在今天（" + p.today +
                     "）之後：結轉會一併刪除今天以後的單據 " + withSeparators(p.futureHeaders) +
                     " 張，明細 " + withSeparators(p.futureLines) + " 筆";
  if (p.futureGroups.empty()) return text + "（目前沒有這樣的單據）。\n";
  text += "：\n";
  for (const GroupCount& g : p.futureGroups)
    text += "  " + g.label + "：" + withSeparators(g.headers) + " 張，明細 " +
            withSeparators(g.lines) + " 筆\n";
  return text;
}

std::string describeBackup(const BackupSeen& b, const std::string& database, const HowTo& how) {
  if (!b.found)
    return "找不到這個資料庫的備份（" + database +
           (b.periodStart.empty() ? "" : "，開帳日期 " + b.periodStart + " 之後") + "）：建議先" +
           how.backUp + "備份這個資料庫，再開始結轉。";
  const long m = b.minutesAgo < 0 ? 0 : b.minutesAgo;
  const std::string age = m >= 48 * 60 ? std::to_string(m / (24 * 60)) + " 天前"
                          : m >= 60    ? std::to_string(m / 60) + " 小時前"
                                       : std::to_string(m) + " 分鐘前";
  return "最新備份：" + b.path + "（" + age + "，" +
         (b.verified ? "已驗證可還原" : "未通過驗證：建議重新備份") + "）";
}

std::string describeArchive(const ArchiveSeen& a, const HowTo& how) {
  using State = ArchiveSeen::State;
  switch (a.state) {
    case State::made:
      return "本期封存檔已建立：" + a.file +
             "（這個檔案沒有封存紀錄，是舊版做的；請確認它是這個資料庫的封存檔）";
    case State::foreign:
      return "本期封存檔尚未建立：" + a.file + " 是另一個資料庫（" + a.owner +
             "）的封存檔，不是這個資料庫的。結轉會刪除這一期的單據，建議先把 KESTRANE_ARCHIVE_DIR "
             "指向這個門市自己的資料夾，再" +
             how.archive + "封存完整資料。";
    case State::verified:
      return "本期封存檔已建立並驗證：" + a.file + "（" + a.when + "）";
    case State::unverified:
      return "本期封存檔 " + a.file + " 未通過驗證（" + a.when +
             " 開始的封存沒有完成）：它不能當作這一期的資料；請" + how.archive +
             "再做一次，新的封存會取代它。";
    case State::unrecorded:
      return "這台電腦沒有本期封存檔（" + a.file +
             "）通過驗證的紀錄：結轉會刪除這一期的單據，建議先" + how.archive +
             "封存完整資料，再開始結轉。";
    case State::missing:
      break;
  }
  return "本期封存檔尚未建立（" + a.file + "）：結轉會刪除這一期的單據，建議先" + how.archive +
         "封存完整資料，再開始結轉。";
}

std::string describePreFlight(const PreFlight& p, const HowTo& how) {
  std::string text;
  text += "資料庫：" + p.database + "\n";
  if (!db::serverLabel(p.server).empty()) text += "資料庫伺服器：" + serverLine(p.server) + "\n";
  // Refused for its server: nothing of the store was read.
  if (p.refusal && serverSupport(p.server) == ServerSupport::refused) return text;
  text += "目前期初日期：" + p.periodStart.value_or("（尚未結轉過）") + "\n";
  text += "期末日期：" + p.periodEnd.text() + "（新的期初日期 " + p.periodEnd.dayAfter() + "）\n";
  if (p.refusal) return text;
  text += "\n將刪除 " + p.periodEnd.text() + " 以前的單據：" + withSeparators(p.totalHeaders) +
          " 張，明細 " + withSeparators(p.totalLines) + " 筆\n";
  for (const GroupCount& g : p.groups) {
    if (g.headers == 0 && g.lines == 0) continue;
    text += "  " + g.label + "：" + withSeparators(g.headers) + " 張，明細 " +
            withSeparators(g.lines) + " 筆\n";
  }
  std::string attached;
  std::size_t others = 0;
  std::string tools;
  for (const OtherAttachment& a : p.otherAttachments) {
    if (a.admitted && !a.earlierClose) tools += "  " + describeAttachment(a) + "\n";
    if (!a.blocksClose()) continue;
    attached += "  " + describeAttachment(a) + "\n";
    ++others;
  }
  if (!tools.empty())
    text += "\n另有本工具、交接程式或備份程式連著這個資料庫（不影響結轉）：\n" + tools;
  if (others > 0)
    text += "\n警告：還有 " + std::to_string(others) +
            " 個程式連著這個資料庫。結轉會關閉觸發程序，收銀與後台程式要先離線（或由結轉先"
            "結束它們的連線），結轉才會開始；結轉期間到" +
            how.restore + "為止，它們連不上：\n" + attached;
  if (!p.earlierCloseRemains.empty())
    text += "\n注意：上一次結轉（" + p.earlierCloseRemains +
            "）已經中止，伺服器還在清除它留下的連線；開始後會先等它清除完畢。\n";
  if (p.gateUp && p.triggersLeftOff.empty() && p.indexesLeftOff.empty())
    text +=
        "\n注意：上一次結轉留下的門市連線暫停仍在（收銀連不上）；" + how.restore + "後會解除。\n";
  if (p.forcedWritesOff) {
    text +=
        "\n警告：這個資料庫的強制寫入（Forced Writes）是關閉的。結轉途中若停電或伺服器被中止，"
        "資料庫可能損毀，重跑也無法補救。\n"
        "請先取消這次結轉，由資訊人員以 gfix -write sync "
        "開啟強制寫入，或確認已有可還原的備份後再結轉。\n";
  }
  if (p.stockPairsNotCarried > 0) {
    char qty[64];
    std::snprintf(qty, sizeof qty, "%.2f", p.stockQtyNotCarried);
    text += "\n注意：有 " + withSeparators(p.stockPairsNotCarried) +
            " 組倉庫／商品有期末庫存（合計數量 " + qty +
            "）但沒有 STORE_QTY 資料，這些庫存不會結轉為期初庫存。\n";
  }
  const std::string off = leftOffAdvice(p.triggersLeftOff, p.indexesLeftOff, how);
  if (!off.empty()) text += "\n注意：" + off + "\n";
  if (p.afterToday) text += "\n警告：" + futureDocumentsText(p);
  if (p.newestBackup) text += "\n" + describeBackup(*p.newestBackup, p.database, how) + "\n";
  if (p.archive) text += describeArchive(*p.archive, how) + "\n";
  return text;
}

std::string describeQuantityCheck(const QuantityCheck& check) {
  if (!check.snapshotPresent)
    return "找不到結轉的庫存快照 (TMP_STORE_QTY)：這個資料庫還沒有結轉過，沒有可以核對的數量。";
  std::string text = "期初庫存核對（目前期初日期 " +
                     (check.periodStart.empty() ? std::string("未設定") : check.periodStart) +
                     "）：\n";
  if (check.problems.empty())
    return text + "每一組倉庫／商品的期初數量都等於結轉時的期末數量，沒有需要較正的資料。";
  std::map<std::string, int> counts;
  for (const auto& p : check.problems) ++counts[p.cause];
  const std::map<std::string, std::string> words = {
      {"opening_differs", "期初數量與結轉快照不同"},
      {"stock_without_store_qty_row", "有期末庫存但沒有 STORE_QTY 資料（未結轉）"},
      {"two_store_qty_rows", "同一組倉庫／商品有兩筆 STORE_QTY"}};
  for (const auto& [cause, n] : counts)
    text += "  " + words.at(cause) + "：" + std::to_string(n) + " 組\n";
  std::size_t shown = 0;
  for (const auto& p : check.problems) {
    if (++shown > 20) {
      text += "  …其餘請見結轉報表\n";
      break;
    }
    char value[64] = "";
    if (p.value) std::snprintf(value, sizeof value, " %.2f", *p.value);
    text += "  " + p.id + value + "（" + words.at(p.cause) + "）\n";
  }
  return text + "請依上列資料在後台程式中較正庫存數量。";
}

}  // namespace kestrane::rollover
