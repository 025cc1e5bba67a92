// The closing report as one page a store owner can read: no scripts, nothing fetched.
#include <algorithm>
#include <map>

#include "report/closing_report.h"
#include "report/svg_chart.h"
#include "report/text_format.h"

namespace kestrane::report {

namespace {

constexpr size_t kUnmatchedShown = 50;

constexpr const char* kStyle = R"(
body { margin: 0; background: #eef1f5; color: #1d2733; font-size: 15px; line-height: 1.55;
  font-family: "Noto Sans CJK TC", "Noto Sans TC", "Microsoft JhengHei", "PingFang TC",
  "DejaVu Sans", "Segoe UI", Arial, "AR PL UMing TW", "AR PL UMing HK", sans-serif; }
main { max-width: 1000px; margin: 0 auto; padding: 28px 32px 40px; background: #fff; }
h1 { font-size: 26px; margin: 0 0 12px; }
h2 { font-size: 19px; margin: 34px 0 10px; padding-bottom: 4px; border-bottom: 2px solid #d5dbe3; }
h3 { font-size: 16px; margin: 18px 0 6px; }
.banner { margin: 12px 0; padding: 12px 16px; border-radius: 6px; font-size: 17px; }
.banner strong { font-size: 19px; }
.banner p { margin: 4px 0 0; font-size: 15px; }
.preview { background: #fff4d6; border: 2px solid #d99a00; color: #5c4300; }
.failed { background: #fde8e6; border: 2px solid #c0392b; color: #7f1d12; }
.ok { background: #e6f4ea; border: 2px solid #2e7d32; color: #1b5e20; }
.warn { background: #fff0e0; border: 2px solid #e67e22; color: #6e3b00; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 3px 18px; margin: 0; }
dl.facts dt { color: #5a6673; }
dl.facts dd { margin: 0; }
table { border-collapse: collapse; width: 100%; margin: 6px 0; }
th, td { padding: 6px 10px; border-bottom: 1px solid #e3e7ec; text-align: left; vertical-align: top; }
th { background: #f3f5f8; font-weight: bold; white-space: nowrap; }
table.unmatched th:nth-child(1) { width: 58%; }
table.unmatched th:nth-child(2) { width: 28%; }
table.unmatched td:nth-child(2) { word-break: break-all; }
td.num, th.num { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
tr.total td { font-weight: bold; border-top: 2px solid #c9d1db; }
.good { color: #2e7d32; font-weight: bold; }
.bad { color: #c0392b; font-weight: bold; }
.note { color: #5a6673; }
code, pre { font-family: "DejaVu Sans Mono", monospace; font-size: 14px; }
pre.message { margin: 8px 0 0; padding: 8px 10px; background: #fff; border: 1px solid #e0b4ae;
  white-space: pre-wrap; word-break: break-all; color: #1d2733; }
ul.triggers { columns: 3; margin: 6px 0; }
.chart-box { overflow-x: auto; }
svg.chart text { font-size: 12px; fill: #1d2733; font-family: inherit; }
svg.chart text.value { fill: #3d4753; }
svg.chart text.axis { fill: #6b7682; font-size: 11px; }
footer { margin-top: 36px; color: #8a949e; font-size: 13px; }
@media print { body { background: #fff; } main { padding: 0; } .banner { break-inside: avoid; } }
)";

std::string e(const std::string& text) {
  return escapeHtml(text);
}

std::string money(double value) {
  return formatNumber(value, 2);
}

std::string labelOf(const KindTotals& k) {
  return k.label.empty() ? kindLabel(k.kind) : k.label;
}

std::string rowText(const ClosingReport& report, int row) {
  for (const auto& timing : report.rows) {
    if (timing.row == row) return timing.text;
  }
  return {};
}

std::string fact(const std::string& name, const std::string& value) {
  return "<dt>" + name + "</dt><dd>" + (value.empty() ? "—" : e(value)) + "</dd>\n";
}

std::string outcomeText(const ClosingReport& report) {
  switch (report.outcome) {
    case Outcome::done:
      return report.preview ? "完成（預覽）" : "完成";
    case Outcome::failed:
      return "失敗";
    case Outcome::refused:
      return "未執行（檢查未通過）";
  }
  return {};
}

std::string banners(const ClosingReport& report) {
  std::string html;
  if (report.preview) {
    html +=
        "<div class=\"banner preview\"><strong>預覽：未刪除任何資料</strong><p>這次只試算結轉，"
        "所有變更都已撤銷，資料庫維持原狀。確認下列數字無誤後，再正式執行結轉。</p></div>\n";
  }
  if (report.outcome == Outcome::failed) {
    std::string where;
    if (report.stoppedAtRow >= 0) {
      const std::string text = rowText(report, report.stoppedAtRow);
      where = "：停在第 " + std::to_string(report.stoppedAtRow) + " 步" +
              (text.empty() ? "" : "「" + e(text) + "」");
    }
    html += "<div class=\"banner failed\"><strong>結轉失敗" + where + "</strong><p>" +
            (report.committed ? "變更已提交。"
                              : "未提交任何變更：單據、期初餘額與開帳日期都維持原狀。") +
            "請依下列錯誤訊息排除問題後，再執行一次結轉。</p>";
    if (!report.failure.empty()) html += "<pre class=\"message\">" + e(report.failure) + "</pre>";
    html += "</div>\n";
  } else if (report.outcome == Outcome::refused) {
    html +=
        "<div class=\"banner failed\"><strong>未執行結轉：檢查未通過</strong><p>未變更任何資料。"
        "請依下列原因處理後再執行。</p>";
    if (!report.failure.empty()) html += "<pre class=\"message\">" + e(report.failure) + "</pre>";
    html += "</div>\n";
  } else if (!report.preview) {
    html += "<div class=\"banner ok\"><strong>結轉完成，變更已提交</strong></div>\n";
  }

  std::vector<std::string> problems;
  const long unbalanced = std::count_if(report.kinds.begin(), report.kinds.end(),
                                        [](const KindTotals& k) { return !inBalance(k); });
  if (unbalanced > 0) problems.push_back("有 " + std::to_string(unbalanced) + " 項餘額不符");
  if (!report.unmatched.empty()) {
    problems.push_back("有 " + formatCount(static_cast<long>(report.unmatched.size())) +
                       " 筆資料無法對應");
  }
  const long leftOver = std::count_if(report.purge.begin(), report.purge.end(), [](const auto& p) {
    return p.emptiedByDate && p.remainingUpToPeriodEnd != 0;
  });
  if (leftOver > 0) {
    problems.push_back("有 " + std::to_string(leftOver) + " 類單據在期末日前仍有資料");
  }
  if (!report.triggersLeftOff.empty()) {
    problems.push_back("有 " + std::to_string(report.triggersLeftOff.size()) +
                       " 個觸發程序仍為關閉");
  }
  if (!problems.empty()) {
    std::string list;
    for (const auto& p : problems) list += (list.empty() ? "" : "；") + p;
    const bool figures = problems.size() > (report.triggersLeftOff.empty() ? 0u : 1u);
    html +=
        "<div class=\"banner warn\"><strong>請注意：" + list + "</strong><p>" +
        (figures ? "請查看下方對應的表格；若數字不對，請從結轉前的備份還原後再處理。" : "") +
        (report.triggersLeftOff.empty() ? "" : "觸發程序請依下方「觸發程序」一節的說明重新開啟。") +
        "</p></div>\n";
  }
  return html;
}

std::string header(const ClosingReport& report) {
  const auto seconds = durationSeconds(report);
  return "<dl class=\"facts\">\n" + fact("資料庫", report.database) +
         fact("期末日期", report.periodEnd) + fact("原開帳日期", report.oldPeriodStart) +
         fact("新開帳日期", report.newPeriodStart) + fact("開始時間", report.startedAt) +
         fact("結束時間", report.endedAt) +
         fact("執行時間", seconds ? formatDuration(*seconds) : "") +
         fact("程式版本", report.programVersion) + fact("結果", outcomeText(report)) + "</dl>\n";
}

std::string balanceSection(const ClosingReport& report) {
  std::string html = "<h2>餘額核對</h2>\n";
  if (report.kinds.empty()) return html + "<p class=\"note\">沒有餘額資料。</p>\n";
  const long balanced = std::count_if(report.kinds.begin(), report.kinds.end(),
                                      [](const KindTotals& k) { return inBalance(k); });
  html += "<p>期末快照與寫回的期初餘額逐項比對：共 " + std::to_string(report.kinds.size()) +
          " 項，" + std::to_string(balanced) + " 項相符";
  if (balanced < static_cast<long>(report.kinds.size())) {
    html += "，<span class=\"bad\">" + std::to_string(report.kinds.size() - balanced) +
            " 項不符</span>";
  }
  html +=
      "。</p>\n<table class=\"balances\"><thead><tr><th>項目</th><th>範圍</th>"
      "<th class=\"num\">期末合計</th><th class=\"num\">期末筆數</th>"
      "<th class=\"num\">期初合計</th><th class=\"num\">期初筆數</th>"
      "<th class=\"num\">差額</th><th>狀態</th></tr></thead><tbody>\n";
  for (const auto& k : report.kinds) {
    const bool ok = inBalance(k);
    html += "<tr data-kind=\"" + e(k.kind) + "\"><td>" + e(labelOf(k)) + "</td><td>" +
            (k.scope ? e(*k.scope) : "全部") + "</td><td class=\"num\">" + money(k.closingTotal) +
            "</td><td class=\"num\">" + formatCount(k.closingRows) + "</td><td class=\"num\">" +
            money(k.openingTotal) + "</td><td class=\"num\">" + formatCount(k.openingRows) +
            "</td><td class=\"num" + (ok ? "" : " bad") + "\">" + money(difference(k)) +
            "</td><td class=\"status " + (ok ? "good\">✔ 相符" : "bad\">✘ 不符") + "</td></tr>\n";
  }
  return html + "</tbody></table>\n";
}

std::string unmatchedSection(const ClosingReport& report) {
  std::string html = "<h2>無法對應的資料</h2>\n";
  if (report.unmatched.empty()) {
    return html + (report.kinds.empty() ? "<p class=\"note\">沒有無法對應的資料。</p>\n"
                                        : "<p class=\"good\">每一筆都已對應。</p>\n");
  }
  html += "<p>下列資料沒有一對一轉入期初，請逐筆確認；必要時在門市系統中更正後重新結轉。</p>\n";
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Unmatched*>> byKind;
  for (const auto& u : report.unmatched) {
    auto& list = byKind[u.kind];
    if (list.empty()) order.push_back(u.kind);
    list.push_back(&u);
  }
  for (const auto& kind : order) {
    const auto& list = byKind[kind];
    html += "<h3>" + e(kindLabel(kind)) + "（" + formatCount(static_cast<long>(list.size())) +
            " 筆）</h3>\n<table class=\"unmatched\"><thead><tr><th>原因</th><th>編號</th>"
            "<th class=\"num\">數值</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < list.size() && i < kUnmatchedShown; ++i) {
      html += "<tr><td>" + e(causeText(list[i]->cause)) + "</td><td>" +
              (list[i]->id.empty() ? "<span class=\"note\">（空白）</span>" : e(list[i]->id)) +
              "</td><td class=\"num\">" + (list[i]->value ? money(*list[i]->value) : "—") +
              "</td></tr>\n";
    }
    if (list.size() > kUnmatchedShown) {
      html += "<tr class=\"more\"><td colspan=\"3\">… 另有 " +
              formatCount(static_cast<long>(list.size() - kUnmatchedShown)) +
              " 筆未列出，完整清單請見同名的 JSON 檔。</td></tr>\n";
    }
    html += "</tbody></table>\n";
  }
  return html;
}

std::string purgeSection(const ClosingReport& report) {
  std::string html = "<h2>刪除的單據</h2>\n";
  if (report.purge.empty()) return html + "<p class=\"note\">沒有刪除單據。</p>\n";
  html +=
      "<table class=\"purge\"><thead><tr><th class=\"num\">組</th><th>單據</th>"
      "<th class=\"num\">刪除表頭</th><th class=\"num\">刪除明細</th>"
      "<th class=\"num\">期末日前剩餘</th></tr></thead><tbody>\n";
  long headers = 0, lines = 0;
  for (const auto& p : report.purge) {
    headers += p.headersDeleted;
    lines += p.linesDeleted;
    std::string remaining = formatCount(p.remainingUpToPeriodEnd);
    if (p.emptiedByDate && p.remainingUpToPeriodEnd != 0) {
      remaining = "<span class=\"bad\">" + remaining + "（應為 0）</span>";
    } else if (!p.emptiedByDate && p.remainingUpToPeriodEnd != 0) {
      remaining += " <span class=\"note\">（未被引用的單據依規則保留）</span>";
    }
    html += "<tr><td class=\"num\">" + std::to_string(p.group) + "</td><td>" + e(p.label) +
            "</td><td class=\"num\">" + formatCount(p.headersDeleted) + "</td><td class=\"num\">" +
            formatCount(p.linesDeleted) + "</td><td class=\"num\">" + remaining + "</td></tr>\n";
  }
  return html + "<tr class=\"total\"><td></td><td>合計</td><td class=\"num\">" +
         formatCount(headers) + "</td><td class=\"num\">" + formatCount(lines) +
         "</td><td></td></tr>\n</tbody></table>\n";
}

// A warning banner (literal text) and the names it is about, escaped.
std::string leftOffList(const std::string& banner, const std::vector<std::string>& names) {
  std::string html = "<div class=\"banner warn\"><strong>" + std::to_string(names.size()) + banner +
                     "</p></div>\n<ul class=\"triggers\">\n";
  for (const auto& name : names) html += "<li>" + e(name) + "</li>\n";
  return html + "</ul>\n";
}

std::string triggerSection(const ClosingReport& report) {
  std::string html = "<h2>觸發程序</h2>\n";
  if (report.leftOffUnverified)
    html +=
        "<p class=\"note\">結束時已無法讀取資料庫（連線已中斷）：以下是這次結轉關閉的清單，"
        "實際狀態請以 <code>kestrane-cli restore-triggers</code> 確認。</p>\n";
  if (report.triggersLeftOff.empty() && report.indexesLeftOff.empty())
    return html + "<p class=\"good\">沒有仍關閉的觸發程序。</p>\n";
  if (!report.triggersLeftOff.empty())
    html += leftOffList(
        " 個觸發程序仍為關閉</strong><p>門市系統的自動更新在它們重新開啟前不會執行。"
        "請按視窗的「6.Trigger 復原」按鈕，或執行 <code>kestrane-cli restore-triggers</code>，"
        "把它們重新開啟。",
        report.triggersLeftOff);
  if (!report.indexesLeftOff.empty())
    html += leftOffList(
        " 個索引仍為關閉</strong><p>門市銷售資料的查詢會變慢。請按「6.Trigger 復原」或執行 "
        "<code>kestrane-cli restore-triggers</code> 重新啟用。",
        report.indexesLeftOff);
  return html;
}

std::string followUpSection(const ClosingReport& report) {
  return "<h2>後續程式</h2>\n" +
         (report.followUpProgram.empty()
              ? std::string("<p class=\"note\">沒有啟動後續程式。</p>\n")
              : "<p>已啟動：<code>" + e(report.followUpProgram) + "</code></p>\n");
}

std::string timingSection(const ClosingReport& report) {
  std::string html = "<h2>各步驟耗時</h2>\n";
  if (report.rows.empty()) return html + "<p class=\"note\">沒有步驟時間。</p>\n";
  std::vector<ChartBar> bars;
  for (const auto& row : report.rows) {
    bars.push_back({std::to_string(row.row) + " " + row.text, row.seconds,
                    formatNumber(row.seconds, 2) + " 秒"});
  }
  return html + "<div class=\"chart-box\">" + horizontalBarChart(bars, "各步驟耗時（秒）") +
         "</div>\n";
}

std::string stockValueSection(const ClosingReport& report) {
  std::string html = "<h2>各倉庫期末庫存金額</h2>\n";
  if (report.stockValue.empty()) return html + "<p class=\"note\">沒有期末庫存。</p>\n";
  std::vector<ChartBar> bars;
  double quantity = 0, value = 0;
  for (const auto& w : report.stockValue) {
    bars.push_back({w.warehouse, w.closingValue, formatNumber(w.closingValue, 0)});
    quantity += w.closingQuantity;
    value += w.closingValue;
  }
  html += "<p class=\"note\">金額 = 期末數量 × 期末平均成本。</p>\n<div class=\"chart-box\">" +
          columnChart(bars, "各倉庫期末庫存金額（元）", "元") +
          "</div>\n<table class=\"stock\"><thead><tr><th>倉庫</th><th class=\"num\">期末數量</th>"
          "<th class=\"num\">期末金額</th></tr></thead><tbody>\n";
  for (const auto& w : report.stockValue) {
    html += "<tr><td>" + e(w.warehouse) + "</td><td class=\"num\">" +
            formatNumber(w.closingQuantity, 2) + "</td><td class=\"num\">" + money(w.closingValue) +
            "</td></tr>\n";
  }
  return html + "<tr class=\"total\"><td>合計</td><td class=\"num\">" + formatNumber(quantity, 2) +
         "</td><td class=\"num\">" + money(value) + "</td></tr>\n</tbody></table>\n";
}

}  // namespace

std::string renderHtml(const ClosingReport& report) {
  const std::string title = "期末結轉報表 " + report.database + " " + report.periodEnd;
  return "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         e(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n" +
         "<h1>期末結轉報表</h1>\n" + banners(report) + header(report) + balanceSection(report) +
         unmatchedSection(report) + purgeSection(report) + triggerSection(report) +
         followUpSection(report) + timingSection(report) + stockValueSection(report) +
         "<footer>本報表由 Kestrane " + e(report.programVersion) +
         " 產生；完整數字另存於同名的 JSON 檔。</footer>\n</main>\n</body>\n</html>\n";
}

}  // namespace kestrane::report
