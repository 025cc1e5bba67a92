#include "rollover/preflight.h"

#include <cstdio>
#include <variant>

#include "db/transaction.h"
#include "platform/text.h"
#include "rollover/closing.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"

namespace kestrane::rollover {
namespace {

long asCount(const db::Value& value) {
  return static_cast<long>(db::valueToNumber(value));
}

}  // namespace

// The group's document kind as the checklist names it: the item before the row it runs in.
std::string purgeGroupLabel(int group) {
  static const int kItem[kPurgeGroups] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                          23, 24, 25, 27, 28, 29, 31, 32, 33, 34, 35, -1};
  if (group == 24) return std::string(kChecklistItems[35]) + "、" + kChecklistItems[36];
  if (group == kPurgeGroups) return "儲值加值單資料刪除";
  return kChecklistItems[kItem[group - 1]];
}

namespace {

// The purge's own counts (the closing report reads the same ones inside the run).
std::vector<GroupCount> countDocuments(db::SQLQuery& query, const PeriodEnd& end) {
  std::vector<GroupCount> groups;
  for (const report::PurgeGroupCount& g : purgeCounts(query, end))
    groups.push_back({g.group, g.label, g.headersDeleted, g.linesDeleted});
  return groups;
}

std::vector<OtherAttachment> otherAttachments(db::SQLQuery& query) {
  db::OpenCatalog(query, {
                             "SELECT MON$USER, MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS "
                             "FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                             "AND MON$SYSTEM_FLAG = 0",
                         });
  std::vector<OtherAttachment> others;
  for (; !query.Eof(); query.Next()) {
    auto text = [&](const char* name) {
      return std::string(platform::trimmed(query.FieldByName(name).AsString()));
    };
    others.push_back({text("MON$USER"), text("MON$REMOTE_ADDRESS"), text("MON$REMOTE_PROCESS")});
  }
  return others;
}

bool forcedWritesOff(db::SQLQuery& query) {
  const auto rows = db::ReadRows(query, {"SELECT MON$FORCED_WRITES FROM MON$DATABASE"});
  return !rows.empty() && db::valueToNumber(rows[0][0]) == 0;
}

// Pairs whose closing stock is not zero and that have no STORE_QTY row: the opening
// write-back only updates existing rows, so their stock is not carried forward.
void stockNotCarried(db::SQLQuery& query, const PeriodEnd& end, PreFlight& preFlight) {
  std::vector<std::string> lines = {
      "SELECT COUNT(*), SUM(C.QTY) FROM (SELECT STOCK_ID, PROD_ID, "
      "SUM(QTY) AS QTY FROM ("};
  for (auto& line : closingStockSelectLines(end)) lines.push_back(std::move(line));
  lines.push_back(") V (PROD_ID, STOCK_ID, QTY, FLAG) GROUP BY STOCK_ID, PROD_ID) C");
  lines.push_back(
      "WHERE C.QTY <> 0 AND NOT EXISTS (SELECT 1 FROM STORE_QTY S WHERE "
      "S.STOCK_ID = C.STOCK_ID AND S.PROD_ID = C.PROD_ID)");
  db::OpenCatalog(query, lines);
  if (query.Eof()) return;
  preFlight.stockPairsNotCarried = asCount(query.Fields(0).AsVariant());
  preFlight.stockQtyNotCarried = db::valueToNumber(query.Fields(1).AsVariant());
}

std::string withSeparators(long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return n < 0 ? "-" + digits : digits;
}

}  // namespace

std::optional<std::string> currentPeriodStart(db::SQLQuery& query) {
  std::optional<std::string> latest;
  for (const auto& row : db::ReadRows(query, {"SELECT BEGIN_DATE FROM PUB_PARAM"})) {
    const auto* text = std::get_if<std::string>(&row[0]);
    if (!text) continue;
    // A start that is no date is no carried-forward period.
    const auto start = PeriodEnd::parse(*text);
    if (start && (!latest || start->text() > *latest)) latest = start->text();
  }
  return latest;
}

std::optional<std::string> closedPeriodRefusal(const std::optional<std::string>& periodStart,
                                               const PeriodEnd& periodEnd) {
  // Dates of this form compare as text in calendar order.
  if (!periodStart || periodEnd.text() >= *periodStart) return std::nullopt;
  return "期末日期 " + periodEnd.text() + " 早於目前的期初日期 " + *periodStart + "：" +
         *periodStart + " 以前的資料已經結轉過，再結轉一次會把期初餘額算錯。\n" + "請輸入 " +
         *periodStart + " 以後的期末日期；資料庫沒有任何變更。";
}

PreFlight gatherPreFlight(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  db::ReadTransaction reads(query.connection());  // one transaction for all the reads
  PreFlight preFlight(periodEnd);
  preFlight.periodStart = currentPeriodStart(query);
  preFlight.database =
      std::string(platform::trimmed(query.connection().params().value("Database")));
  preFlight.refusal = closedPeriodRefusal(preFlight.periodStart, periodEnd);
  if (preFlight.refusal) {
    query.Close();
    return preFlight;
  }
  preFlight.groups = countDocuments(query, periodEnd);
  for (const GroupCount& group : preFlight.groups) {
    preFlight.totalHeaders += group.headers;
    preFlight.totalLines += group.lines;
  }
  preFlight.otherAttachments = otherAttachments(query);
  preFlight.forcedWritesOff = forcedWritesOff(query);
  stockNotCarried(query, periodEnd, preFlight);
  query.Close();  // no read transaction stays open into the run
  return preFlight;
}

std::string describePreFlight(const PreFlight& p) {
  std::string text;
  text += "資料庫：" + p.database + "\n";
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
  if (!p.otherAttachments.empty()) {
    text += "\n警告：還有 " + std::to_string(p.otherAttachments.size()) +
            " 個其他連線使用這個資料庫，結轉時請先讓門市與後台程式離線：\n";
    for (const OtherAttachment& a : p.otherAttachments) {
      text += "  " + a.user + (a.remoteAddress.empty() ? "" : " @ " + a.remoteAddress) +
              (a.program.empty() ? "" : "（" + a.program + "）") + "\n";
    }
  }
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
  if (!p.newestBackup.empty()) text += "\n" + p.newestBackup + "\n";
  return text;
}

}  // namespace kestrane::rollover
