// The closing report as one page a store owner can read: no scripts, nothing fetched.
#include <algorithm>
#include <map>

#include "report/closing_report.h"
#include "report/html.h"
#include "report/svg_chart.h"
#include "report/text_format.h"

namespace kestrane::report {

namespace {

using html::Cell;
using html::countCell;
using html::Literal;
using html::Markup;
using html::numberCell;

constexpr size_t kUnmatchedShown = 50;

constexpr char kStyle[] = R"(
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

std::string labelOf(const KindTotals& k) {
  return k.label.empty() ? kindLabel(k.kind) : k.label;
}

std::string rowText(const ClosingReport& report, int row) {
  for (const auto& timing : report.rows) {
    if (timing.row == row) return timing.text;
  }
  return {};
}

void fact(Markup& html, std::string_view name, const std::string& value) {
  html.element("dt", name).element("dd", value.empty() ? "—" : value).raw("\n");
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

void banners(Markup& html, const ClosingReport& report) {
  if (report.preview) {
    html.raw(
        "<div class=\"banner preview\"><strong>預覽：未刪除任何資料</strong><p>這次只試算結轉，"
        "所有變更都已撤銷，資料庫維持原狀。確認下列數字無誤後，再正式執行結轉。</p></div>\n");
  }
  if (report.outcome == Outcome::failed) {
    std::string heading = "結轉失敗";
    if (report.stoppedAtRow >= 0) {
      const std::string text = rowText(report, report.stoppedAtRow);
      heading += "：停在第 " + std::to_string(report.stoppedAtRow) + " 步" +
                 (text.empty() ? "" : "「" + text + "」");
    }
    html.raw("<div class=\"banner failed\">")
        .element("strong", heading)
        .raw("<p>")
        .text(report.committed ? "變更已提交。"
                               : "未提交任何變更：單據、期初餘額與開帳日期都維持原狀。")
        .raw("請依下列錯誤訊息排除問題後，再執行一次結轉。</p>");
    if (!report.failure.empty()) html.element("pre", report.failure, {{"class", "message"}});
    html.raw("</div>\n");
  } else if (report.outcome == Outcome::refused) {
    html.raw(
        "<div class=\"banner failed\"><strong>未執行結轉：檢查未通過</strong><p>未變更任何資料。"
        "請依下列原因處理後再執行。</p>");
    if (!report.failure.empty()) html.element("pre", report.failure, {{"class", "message"}});
    html.raw("</div>\n");
  } else if (!report.preview) {
    html.raw("<div class=\"banner ok\"><strong>結轉完成，變更已提交</strong></div>\n");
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
    html.raw("<div class=\"banner warn\">")
        .element("strong", "請注意：" + list)
        .raw("<p>")
        .text(figures ? "請查看下方對應的表格；若數字不對，請從結轉前的備份還原後再處理。" : "")
        .text(report.triggersLeftOff.empty() ? ""
                                             : "觸發程序請依下方「觸發程序」一節的說明重新開啟。")
        .raw("</p></div>\n");
  }
}

void header(Markup& html, const ClosingReport& report) {
  const auto seconds = durationSeconds(report);
  html.raw("<dl class=\"facts\">\n");
  fact(html, "資料庫", report.database);
  fact(html, "期末日期", report.periodEnd);
  fact(html, "原開帳日期", report.oldPeriodStart);
  fact(html, "新開帳日期", report.newPeriodStart);
  fact(html, "開始時間", report.startedAt);
  fact(html, "結束時間", report.endedAt);
  fact(html, "執行時間", seconds ? formatDuration(*seconds) : "");
  fact(html, "程式版本", report.programVersion);
  fact(html, "結果", outcomeText(report));
  html.raw("</dl>\n");
}

// A section's heading and, when it has nothing to show, a note saying so; false then.
bool section(Markup& html, std::string_view heading, bool hasContent, std::string_view emptyNote) {
  html.element("h2", heading).raw("\n");
  if (!hasContent) html.element("p", emptyNote, {{"class", "note"}}).raw("\n");
  return hasContent;
}

void balanceSection(Markup& html, const ClosingReport& report) {
  if (!section(html, "餘額核對", !report.kinds.empty(), "沒有餘額資料。")) return;
  const long balanced = std::count_if(report.kinds.begin(), report.kinds.end(),
                                      [](const KindTotals& k) { return inBalance(k); });
  html.raw("<p>").text("期末快照與寫回的期初餘額逐項比對：共 " +
                       std::to_string(report.kinds.size()) + " 項，" + std::to_string(balanced) +
                       " 項相符");
  if (balanced < static_cast<long>(report.kinds.size())) {
    html.raw("，").element("span", std::to_string(report.kinds.size() - balanced) + " 項不符",
                           {{"class", "bad"}});
  }
  html.raw(
      "。</p>\n<table class=\"balances\"><thead><tr><th>項目</th><th>範圍</th>"
      "<th class=\"num\">期末合計</th><th class=\"num\">期末筆數</th>"
      "<th class=\"num\">期初合計</th><th class=\"num\">期初筆數</th>"
      "<th class=\"num\">差額</th><th>狀態</th></tr></thead><tbody>\n");
  for (const auto& k : report.kinds) {
    const bool ok = inBalance(k);
    html.row({Cell(labelOf(k)), Cell(k.scope ? *k.scope : "全部"), numberCell(k.closingTotal, 2),
              countCell(k.closingRows), numberCell(k.openingTotal, 2), countCell(k.openingRows),
              Cell(formatNumber(difference(k), 2), ok ? "num" : "num bad"),
              Cell(ok ? "✔ 相符" : "✘ 不符", ok ? "status good" : "status bad")},
             {{"data-kind", k.kind}});
  }
  html.raw("</tbody></table>\n");
}

void unmatchedSection(Markup& html, const ClosingReport& report) {
  html.raw("<h2>無法對應的資料</h2>\n");
  if (report.unmatched.empty()) {
    if (report.kinds.empty()) {
      html.raw("<p class=\"note\">沒有無法對應的資料。</p>\n");
    } else {
      html.raw("<p class=\"good\">每一筆都已對應。</p>\n");
    }
    return;
  }
  html.raw("<p>下列資料沒有一對一轉入期初，請逐筆確認；必要時在門市系統中更正後重新結轉。</p>\n");
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Unmatched*>> byKind;
  for (const auto& u : report.unmatched) {
    auto& list = byKind[u.kind];
    if (list.empty()) order.push_back(u.kind);
    list.push_back(&u);
  }
  Markup blank;
  blank.element("span", "（空白）", {{"class", "note"}});
  for (const auto& kind : order) {
    const auto& list = byKind[kind];
    html.element("h3",
                 kindLabel(kind) + "（" + formatCount(static_cast<long>(list.size())) + " 筆）")
        .raw(
            "\n<table class=\"unmatched\"><thead><tr><th>原因</th><th>編號</th>"
            "<th class=\"num\">數值</th></tr></thead><tbody>\n");
    for (size_t i = 0; i < list.size() && i < kUnmatchedShown; ++i) {
      const Unmatched& u = *list[i];
      html.row({Cell(causeText(u.cause)), u.id.empty() ? Cell(blank) : Cell(u.id),
                u.value ? numberCell(*u.value, 2) : Cell("—", "num")});
    }
    if (list.size() > kUnmatchedShown) {
      html.open("tr", {{"class", "more"}})
          .element("td",
                   "… 另有 " + formatCount(static_cast<long>(list.size() - kUnmatchedShown)) +
                       " 筆未列出，完整清單請見同名的 JSON 檔。",
                   {{"colspan", "3"}})
          .close("tr")
          .raw("\n");
    }
    html.raw("</tbody></table>\n");
  }
}

void purgeSection(Markup& html, const ClosingReport& report) {
  if (!section(html, "刪除的單據", !report.purge.empty(), "沒有刪除單據。")) return;
  html.raw(
      "<table class=\"purge\"><thead><tr><th class=\"num\">組</th><th>單據</th>"
      "<th class=\"num\">刪除表頭</th><th class=\"num\">刪除明細</th>"
      "<th class=\"num\">期末日前剩餘</th></tr></thead><tbody>\n");
  long headers = 0, lines = 0;
  for (const auto& p : report.purge) {
    headers += p.headersDeleted;
    lines += p.linesDeleted;
    Markup remaining;
    if (p.emptiedByDate && p.remainingUpToPeriodEnd != 0) {
      remaining.element("span", formatCount(p.remainingUpToPeriodEnd) + "（應為 0）",
                        {{"class", "bad"}});
    } else if (!p.emptiedByDate && p.remainingUpToPeriodEnd != 0) {
      remaining.count(p.remainingUpToPeriodEnd)
          .raw(" <span class=\"note\">（未被引用的單據依規則保留）</span>");
    } else {
      remaining.count(p.remainingUpToPeriodEnd);
    }
    html.row({Cell(std::to_string(p.group), "num"), Cell(p.label), countCell(p.headersDeleted),
              countCell(p.linesDeleted), Cell(remaining, "num")});
  }
  html.row({Cell(""), Cell("合計"), countCell(headers), countCell(lines), Cell("")},
           {{"class", "total"}})
      .raw("</tbody></table>\n");
}

// A warning banner, the advice in it (our own markup), and the names it is about.
void leftOffList(Markup& html, std::string_view what, Literal advice,
                 const std::vector<std::string>& names) {
  html.raw("<div class=\"banner warn\">")
      .element("strong", std::to_string(names.size()) + std::string(what))
      .raw("<p>")
      .raw(advice)
      .raw("</p></div>\n<ul class=\"triggers\">\n");
  for (const auto& name : names) html.element("li", name).raw("\n");
  html.raw("</ul>\n");
}

void triggerSection(Markup& html, const ClosingReport& report) {
  html.raw("<h2>觸發程序</h2>\n");
  if (report.leftOffUnverified)
    html.raw(
        "<p class=\"note\">結束時已無法讀取資料庫（連線已中斷）：以下是這次結轉關閉的清單，"
        "實際狀態請以 <code>kestrane-cli restore-triggers</code> 確認。</p>\n");
  if (report.triggersLeftOff.empty() && report.indexesLeftOff.empty()) {
    html.raw("<p class=\"good\">沒有仍關閉的觸發程序。</p>\n");
    return;
  }
  if (!report.triggersLeftOff.empty())
    leftOffList(
        html, " 個觸發程序仍為關閉",
        "門市系統的自動更新在它們重新開啟前不會執行。"
        "請按視窗的「6.Trigger 復原」按鈕，或執行 <code>kestrane-cli restore-triggers</code>，"
        "把它們重新開啟。",
        report.triggersLeftOff);
  if (!report.indexesLeftOff.empty())
    leftOffList(html, " 個索引仍為關閉",
                "門市銷售資料的查詢會變慢。請按「6.Trigger 復原」或執行 "
                "<code>kestrane-cli restore-triggers</code> 重新啟用。",
                report.indexesLeftOff);
}

void followUpSection(Markup& html, const ClosingReport& report) {
  html.raw("<h2>後續程式</h2>\n");
  if (report.followUpProgram.empty()) {
    html.raw("<p class=\"note\">沒有啟動後續程式。</p>\n");
  } else {
    html.raw("<p>已啟動：").element("code", report.followUpProgram).raw("</p>\n");
  }
}

void timingSection(Markup& html, const ClosingReport& report) {
  if (!section(html, "各步驟耗時", !report.rows.empty(), "沒有步驟時間。")) return;
  std::vector<ChartBar> bars;
  for (const auto& row : report.rows) {
    bars.push_back({std::to_string(row.row) + " " + row.text, row.seconds,
                    formatNumber(row.seconds, 2) + " 秒"});
  }
  html.element("div", horizontalBarChart(bars, "各步驟耗時（秒）"), {{"class", "chart-box"}})
      .raw("\n");
}

void stockValueSection(Markup& html, const ClosingReport& report) {
  if (!section(html, "各倉庫期末庫存金額", !report.stockValue.empty(), "沒有期末庫存。")) return;
  std::vector<ChartBar> bars;
  double quantity = 0, value = 0;
  for (const auto& w : report.stockValue) {
    bars.push_back({w.warehouse, w.closingValue, formatNumber(w.closingValue, 0)});
    quantity += w.closingQuantity;
    value += w.closingValue;
  }
  html.raw("<p class=\"note\">金額 = 期末數量 × 期末平均成本。</p>\n")
      .element("div", columnChart(bars, "各倉庫期末庫存金額（元）", "元"), {{"class", "chart-box"}})
      .raw(
          "\n<table class=\"stock\"><thead><tr><th>倉庫</th><th class=\"num\">期末數量</th>"
          "<th class=\"num\">期末金額</th></tr></thead><tbody>\n");
  for (const auto& w : report.stockValue) {
    html.row({Cell(w.warehouse), numberCell(w.closingQuantity, 2), numberCell(w.closingValue, 2)});
  }
  html.row({Cell("合計"), numberCell(quantity, 2), numberCell(value, 2)}, {{"class", "total"}})
      .raw("</tbody></table>\n");
}

}  // namespace

std::string renderHtml(const ClosingReport& report) {
  Markup main;
  main.raw("<h1>期末結轉報表</h1>\n");
  banners(main, report);
  header(main, report);
  balanceSection(main, report);
  unmatchedSection(main, report);
  purgeSection(main, report);
  triggerSection(main, report);
  followUpSection(main, report);
  timingSection(main, report);
  stockValueSection(main, report);
  main.raw("<footer>本報表由 Kestrane ")
      .text(report.programVersion)
      .raw(" 產生；完整數字另存於同名的 JSON 檔。</footer>\n");
  return html::page("期末結轉報表 " + report.database + " " + report.periodEnd, kStyle, main).str();
}

}  // namespace kestrane::report
