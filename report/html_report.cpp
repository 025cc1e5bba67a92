// The closing report as one page a store owner can read: no scripts, nothing fetched.
#include <algorithm>
#include <map>

#include "report/captions.h"
#include "report/closing_report.h"
#include "report/closing_report_totals.h"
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

// Rows of one kind that stay in the open table. explanationTable folds only what goes past this:
// 50 rows give one plain table, 51 rows give 50 open and 1 folded.
constexpr size_t kUnmatchedShown = 50;
// The largest number of warehouses drawn as upright columns: 12 still use columnChart, 13 switch
// to horizontalBarChart.
constexpr size_t kColumnsAtMost = 12;

// A constexpr array at namespace scope, because html::page takes its style as a Literal and that
// type accepts nothing built at run time. The class names here are matched by plain text in the
// functions below, so renaming one means changing both places. A closing parenthesis directly
// followed by a double quote would end this raw string early, so the CSS keeps a space between
// them.
constexpr char kStyle[] = R"(
html { font-family: "Noto Sans CJK TC", "Noto Sans TC", "Microsoft JhengHei", "PingFang TC",
  "DejaVu Sans", "Segoe UI", Arial, "AR PL UMing TW", "AR PL UMing HK", sans-serif; }
body { margin: 0; background: #eef1f5; color: #1d2733; font-size: 15px; line-height: 1.55; }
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
table.unmatched th:nth-child(1) { width: 52%; }
table.unmatched th:nth-child(2) { width: 22%; }
table.unmatched td:nth-child(2) { word-break: break-all; }
table.balances td:first-child, table.rows td:first-child { white-space: nowrap; }
td.status { min-width: 9em; }
td.num, th.num { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
tr.total td { font-weight: bold; border-top: 2px solid #c9d1db; }
.good { color: #2e7d32; font-weight: bold; }
.explained { color: #b26a00; font-weight: bold; }
.bad { color: #c0392b; font-weight: bold; }
details.more { margin: 0 0 6px; }
details.more > summary { cursor: pointer; color: #1d4f91; padding: 4px 0; }
.note { color: #5a6673; }
code, pre { font-family: "DejaVu Sans Mono", monospace; font-size: 14px; }
pre.message { margin: 8px 0 0; padding: 8px 10px; background: #fff; border: 1px solid #e0b4ae;
  white-space: pre-wrap; word-break: break-all; color: #1d2733; }
ul.triggers { columns: 3; margin: 6px 0; }
.chart-box { margin: 6px 0; }
svg.chart { display: block; max-width: 100%; height: auto; }
svg.chart text { font-size: 12px; fill: #1d2733; font-family: inherit; }
svg.chart text.value { fill: #3d4753; }
svg.chart text.axis { fill: #6b7682; font-size: 11px; }
p.statement { margin: 4px 0 8px; }
tr.subtotal td { border-top: 2px solid #c9d1db; }
tr.subtotal td:first-child { text-align: right; }
footer { margin-top: 36px; color: #8a949e; font-size: 13px; }
@page { size: A4; margin: 18mm 12mm 16mm;
  @top-left { font-size: 9pt; color: #5a6673; }
  @top-right { content: "第 " counter(page) " 頁，共 " counter(pages) " 頁"; font-size: 9pt;
    color: #5a6673; } }
@media print {
  body { background: #fff; font-size: 10.5pt; line-height: 1.4; }
  main { max-width: none; margin: 0; padding: 0; }
  h1 { font-size: 18pt; }
  h2 { font-size: 13pt; margin: 16px 0 6px; break-after: avoid; }
  h3 { font-size: 11pt; break-after: avoid; }
  table { font-size: 9pt; }
  th, td { padding: 2px 5px; }
  thead { display: table-header-group; }
  tr, .banner, section.chart, dl.facts, p.statement { break-inside: avoid; }
  /* Long names (tables, triggers, ids) wrap on paper instead of running off their column. */
  th, td, li { overflow-wrap: anywhere; }
  th, table.balances td:first-child, table.rows td:first-child { white-space: normal; }
  /* Every listed row is on paper: a folded list prints open. */
  details.more::details-content { content-visibility: visible; display: contents; }
  details.more > summary { list-style: none; color: #5a6673; }
  footer { margin-top: 16px; }
}
)";

// A label carried by the report wins; kindLabel supplies the name only when that label is empty.
std::string labelOf(const KindTotals& k) {
  return k.label.empty() ? kindLabel(k.kind) : k.label;
}

// Looks a step up by its number, not by its position in the list, and takes the first match.
std::string rowText(const ClosingReport& report, int row) {
  for (const auto& timing : report.rows) {
    if (timing.row == row) return timing.text;
  }
  // An empty result means the step has no recorded row. The failure heading then gives the number
  // alone and leaves out the quoted name.
  return {};
}

// One term and value of the facts list. An empty value shows as a dash, so callers can pass a
// missing fact as an empty string and need no case of their own. Both parts go through element(),
// which escapes them.
void fact(Markup& html, std::string_view name, const std::string& value) {
  html.element("dt", name).element("dd", value.empty() ? "—" : value).raw("\n");
}

// A preview is marked only when it finished; a failed or refused one reads the same as a real run.
std::string outcomeText(const ClosingReport& report) {
  switch (report.outcome) {
    case Outcome::done:
      return report.preview ? "完成（預覽）" : "完成";
    case Outcome::failed:
      return "失敗";
    case Outcome::refused:
      return "未執行（檢查未通過）";
  }
  // Reached only by a value outside the three enumerators. The empty text then shows as a dash in
  // fact().
  return {};
}

// What to do when the figures look wrong, as it can be done now: a preview changed nothing; a
// close that did not commit can run again; a committed one cannot, so it names what to check
// and whom to ask.
std::string figuresAdvice(const ClosingReport& report) {
  // Tested before committed, so a preview gets its own wording whatever that flag says.
  if (report.preview)
    return "請查看下方對應的表格；這是預覽，資料庫沒有任何變更：要更正的資料請在後台程式中更正，"
           "再預覽一次。";
  if (!report.committed)
    return "請查看下方對應的表格；結轉沒有提交，資料庫維持結轉前的單據與期初餘額，"
           "更正後可以再結轉一次。";
  return "請查看下方對應的表格並逐筆核對；若數字不對，請保留本報表、同名的 CSV 檔與結轉前的備份，"
         "洽會計或總部資訊人員確認期初值。";
}

// The banners build up from top to bottom: preview, then the outcome, then one warning that
// gathers what needs attention. They are not exclusive: a failed preview shows both the preview
// banner and the failure banner, and a finished close can still carry the warning.
void banners(Markup& html, const ClosingReport& report) {
  if (report.preview) {
    html.raw("<div class=\"banner preview\"><strong>預覽：未刪除任何資料</strong><p>")
        .text(previewDoneText())
        .text("確認下列數字無誤後，再正式執行結轉。")
        .raw("</p></div>\n");
  }
  if (report.outcome == Outcome::failed) {
    std::string heading = report.stoppedOnRequest ? "結轉已依要求停止" : "結轉失敗";
    // A negative row number means the run did not stop at a particular step. Stopping at row 7
    // with the text X gives "結轉失敗：停在第 7 步「X」"; without a text the heading ends after the number.
    if (report.stoppedAtRow >= 0) {
      const std::string text = rowText(report, report.stoppedAtRow);
      heading += "：停在第 " + std::to_string(report.stoppedAtRow) + " 步" +
                 (text.empty() ? "" : "「" + text + "」");
    }
    // Two sentences, both led by committed. The second tests it before stoppedOnRequest, because a
    // run stopped after its commit must not be told to close again. The order of these tests
    // decides whether the reader is sent to rerun the close.
    html.raw("<div class=\"banner failed\">")
        .element("strong", heading)
        .raw("<p>")
        .text(report.committed ? "變更已提交。"
                               : "未提交任何變更：單據、期初餘額與開帳日期都維持原狀。")
        // Once committed the period is closed: a second close is neither possible nor needed.
        .text(report.committed
                  ? "這一期已結轉，不需要也不能再結轉；請依下列訊息處理還沒做完的後續步驟，"
                    "需要時洽總部資訊人員。"
              : report.stoppedOnRequest
                  ? "收到結束訊號（Ctrl-C、SIGTERM 或關機），工作在兩個指令之間停止；沒有需要"
                    "排除的錯誤。要結轉時請再執行一次。"
                  : "請依下列錯誤訊息排除問題後，再執行一次結轉。")
        .raw("</p>");
    // The message goes through element(), so characters such as < in an error text stay text. An
    // empty message leaves no empty box.
    if (!report.failure.empty()) html.element("pre", report.failure, {{"class", "message"}});
    html.raw("</div>\n");
  } else if (report.outcome == Outcome::refused) {
    html.raw(
        "<div class=\"banner failed\"><strong>未執行結轉：檢查未通過</strong><p>未變更任何資料。"
        "請依下列原因處理後再執行。</p>");
    if (!report.failure.empty()) html.element("pre", report.failure, {{"class", "message"}});
    html.raw("</div>\n");
  } else if (!report.preview) {
    // Only a finished real run gets here with something to say. A finished preview adds no second
    // banner, since its first one already states the result.
    html.raw("<div class=\"banner ok\"><strong>結轉完成，變更已提交</strong></div>\n");
  }

  // Each check adds at most one phrase, and the phrases are joined into a single heading below.
  // The trigger phrase counts separately when the advice is chosen, so a new check about figures
  // needs no change there, but another one that is not about figures does.
  std::vector<std::string> problems;
  const long unexplainedKinds =
      std::count_if(report.kinds.begin(), report.kinds.end(),
                    [&](const KindTotals& k) { return !explainedInFull(report, k); });
  if (unexplainedKinds > 0)
    problems.push_back("有 " + std::to_string(unexplainedKinds) +
                       " 項差額無法逐筆說明（這是本工具的錯誤，請回報）");
  // The stock value is one more figure that can be missing, besides the kinds: two kinds not
  // computed plus a missing stock value are reported as 3.
  const long notComputed = std::count_if(report.kinds.begin(), report.kinds.end(),
                                         [](const KindTotals& k) { return !computed(k); }) +
                           (report.stockValueNotComputed.empty() ? 0 : 1);
  if (notComputed > 0)
    problems.push_back("有 " + std::to_string(notComputed) +
                       " 項數字無法計算（結轉本身不受影響；原因見下方表格）");
  if (!report.unmatched.empty()) {
    problems.push_back("有 " + formatCount(static_cast<long>(report.unmatched.size())) +
                       " 筆資料沒有一對一結轉（各筆影響已列在「逐筆說明」）");
  }
  // Counts only documents that the purge should empty by date. The others may keep rows before the
  // period end by rule, as purgeSection notes beside them, so their remainder is no warning.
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
    // True when something other than the triggers is listed. Triggers alone give 1 > 1, which is
    // false, so only the advice on reopening them is printed; triggers and unmatched rows give 2 >
    // 1, so both pieces of advice appear.
    const bool figures = problems.size() > (report.triggersLeftOff.empty() ? 0u : 1u);
    html.raw("<div class=\"banner warn\">")
        .element("strong", "請注意：" + list)
        .raw("<p>")
        .text(figures ? figuresAdvice(report) : "")
        .text(report.triggersLeftOff.empty() ? ""
                                             : "觸發程序請依下方「觸發程序」一節的說明重新開啟。")
        .raw("</p></div>\n");
  }
}

// The facts list at the top. The duration may be absent; it is then passed as an empty string,
// which fact() turns into a dash, and is never shown as zero.
void header(Markup& html, const ClosingReport& report) {
  const auto seconds = durationSeconds(report);
  html.raw("<dl class=\"facts\">\n");
  fact(html, "資料庫", report.database);
  fact(html, "資料庫伺服器", report.server);
  fact(html, "期末日期", report.periodEnd);
  fact(html, "原開帳日期", report.oldPeriodStart);
  fact(html, report.preview ? "新開帳日期（結轉後）" : "新開帳日期", report.newPeriodStart);
  fact(html, "開始時間", report.startedAt);
  fact(html, "結束時間", report.endedAt);
  fact(html, "執行時間", seconds ? formatDuration(*seconds) : "");
  fact(html, "程式版本", report.programVersion);
  fact(html, "結果", outcomeText(report));
  html.raw("</dl>\n");
}

// A section's heading and, when it has nothing to show, a note saying so; false then.
bool section(Markup& html, std::string_view heading, bool hasContent, std::string_view emptyNote) {
  // The heading is written in both cases, so a reader can tell an empty section from a forgotten
  // one. A caller that passes false must not write its own heading as well.
  html.element("h2", heading).raw("\n");
  if (!hasContent) html.element("p", emptyNote, {{"class", "note"}}).raw("\n");
  return hasContent;
}

// The kind's name and its scope: "期末庫存數量 W01".
std::string kindName(const KindTotals& k) {
  // The scope is optional; without one the name is the label alone, with no trailing space.
  return labelOf(k) + (k.scope ? " " + *k.scope : "");
}

// Runs over the kinds three times: to count them for the summary sentence, to write the table, and
// to write the reasons below it. All three test computed() first, because a kind without figures
// has no difference to judge.
void balanceSection(Markup& html, const ClosingReport& report) {
  if (!section(html, "餘額核對", !report.kinds.empty(), "沒有餘額資料。")) return;
  // Each kind lands in exactly one of these four, so they add up to the number of kinds. With 6
  // kinds, 3 exact, 2 explained and 1 unknown, the sentence reads 共 6 項：3 項相符，2 項差額已逐筆說明，1 項無法計算。
  // A kind counts as exact only if it is also explained in full.
  long exact = 0, explainedKinds = 0, unexplainedKinds = 0, unknown = 0;
  for (const auto& k : report.kinds) {
    if (!computed(k))
      ++unknown;
    else if (!explainedInFull(report, k))
      ++unexplainedKinds;
    else if (inBalance(k))
      ++exact;
    else
      ++explainedKinds;
  }
  html.raw("<p class=\"statement\">")
      .text(report.preview ? "差額 = 期初 − 期末。預覽：期初是正式結轉時將寫入的數字，尚未寫入。"
                           : "差額 = 期初 − 期末。")
      .text(
          "每一項的差額都由「逐筆說明」各筆的影響加總；兩者相等時標示「已逐筆說明」，"
          "並寫出期初比期末多或少多少。")
      .raw("</p>\n<p>")
      .text("共 " + std::to_string(report.kinds.size()) + " 項：" + std::to_string(exact) +
            " 項相符，" + std::to_string(explainedKinds) + " 項差額已逐筆說明");
  // The two bad counts appear only when they are not zero, each bringing its own comma. The
  // sentence is left open until the full stop that starts the next block of markup.
  if (unexplainedKinds > 0)
    html.raw("，").element("span", std::to_string(unexplainedKinds) + " 項差額無法逐筆說明",
                           {{"class", "bad"}});
  if (unknown > 0)
    html.raw("，").element("span", std::to_string(unknown) + " 項無法計算", {{"class", "bad"}});
  html.raw(
      "。</p>\n<table class=\"balances\"><thead><tr><th>項目</th>"
      "<th class=\"num\">期末合計</th>");
  if (report.preview)
    html.raw("<th class=\"num\">期初合計（將寫入）</th>");
  else
    html.raw("<th class=\"num\">期初合計</th>");
  // Seven columns in all. Both kinds of row below must keep seven cells in this order.
  html.raw(
      "<th class=\"num\">差額（期初 − 期末）</th><th class=\"num\">逐筆說明合計</th>"
      "<th class=\"num\">未說明</th><th>狀態</th></tr></thead><tbody>\n");
  for (const auto& k : report.kinds) {
    const int decimals = 2;
    if (!computed(k)) {
      // Unknown, not zero: the cells say so, and a note under the table says why.
      html.row({Cell(kindName(k)), Cell("—", "num"), Cell("—", "num"), Cell("—", "num"),
                Cell("—", "num"), Cell("—", "num"), Cell("✘ 無法計算", "status bad")},
               {{"data-kind", k.kind}});
      continue;
    }
    // Marks only the unexplained figure in red; the status cell takes its colour from the tone
    // instead.
    const bool full = explainedInFull(report, k);
    // The same words as the window and the terminal, after a mark that survives black-and-white
    // printing: ✔ agrees, △ differs for the reasons listed, ✘ the tool's error.
    const Tone tone = resultTone(report, k);
    // Any tone other than the first two gets the cross, so a tone added later would be shown as an
    // error until it is given a mark here.
    const std::string mark = tone == Tone::agrees ? "✔ " : tone == Tone::explained ? "△ " : "✘ ";
    // The data-kind attribute holds the raw kind while the first cell shows the readable name, so
    // a row can be found without depending on its label.
    html.row({Cell(kindName(k)), numberCell(k.closingTotal, decimals),
              numberCell(k.openingTotal, decimals), numberCell(difference(k), decimals),
              Cell(formatEffect(explained(report, k), decimals), "num"),
              Cell(formatEffect(unexplained(report, k), decimals), full ? "num" : "num bad"),
              Cell(mark + resultText(report, k), std::string("status ") + toneClass(tone))},
             {{"data-kind", k.kind}});
  }
  html.raw("</tbody></table>\n");
  // A separate pass after the table is closed, because a paragraph cannot stand between table
  // rows.
  for (const auto& k : report.kinds)
    if (!computed(k))
      html.element("p", kindName(k) + " 無法計算：" + k.notComputed + "。結轉本身不受影響。",
                   {{"class", "bad"}})
          .raw("\n");
}

// Rows, not values: how the snapshot's rows met the rows written.
void rowCountSection(Markup& html, const ClosingReport& report) {
  // Silent when there are no kinds: balanceSection comes just before and has already said so.
  if (report.kinds.empty()) return;
  // The two equations tie the columns together. With 100 written, 3 repeated, 2 not written, 5
  // emptied and 1 left, the closing rows are 100 − 3 + 2 = 99 and the opening rows 100 + 5 + 1 =
  // 106. The counts are printed as the report holds them; nothing here computes or checks them.
  html.raw("<h3>筆數核對</h3>\n<p class=\"statement\">")
      .text(
          "期末筆數 = 寫回 − 重複寫入 + 未寫回；期初筆數 = 寫回 + 設為空白 + 維持原值。"
          "重複寫入：同一編號由兩列以上持有，每列都寫入同一個期末值；未寫回：期末資料沒有任何一列可"
          "寫"
          "（編號空白、沒有對應的資料列）；設為空白：沒有對應的期末資料；維持原值：寫回略過的資料列"
          "。")
      .text(report.preview ? "預覽：各欄是正式結轉將會有的筆數。" : "")
      .raw(
          "</p>\n<table class=\"rows\"><thead><tr><th>項目</th>"
          "<th class=\"num\">期末筆數</th><th class=\"num\">寫回</th>"
          "<th class=\"num\">重複寫入</th><th class=\"num\">未寫回</th>"
          "<th class=\"num\">設為空白</th><th class=\"num\">維持原值</th>"
          "<th class=\"num\">期初筆數</th></tr></thead><tbody>\n");
  for (const auto& k : report.kinds) {
    // The reason is already printed under the balance table, so only the status is given here. The
    // blank cells keep the row at the eight columns of the heading.
    if (!computed(k)) {
      html.row({Cell(kindName(k)), Cell("無法計算", "status bad"), Cell(""), Cell(""), Cell(""),
                Cell(""), Cell(""), Cell("")},
               {{"data-kind", k.kind}});
      continue;
    }
    html.row({Cell(kindName(k)), countCell(k.closingRows), countCell(k.match.written),
              countCell(k.match.repeated), countCell(k.match.notWritten),
              countCell(k.match.emptied), countCell(k.match.left), countCell(k.openingRows)},
             {{"data-kind", k.kind}});
  }
  html.raw("</tbody></table>\n");
}

// What a row adds to its kind's difference; a row that adds nothing says so in words.
Cell effectCell(double effect, int decimals) {
  // The test is made on the formatted text, not on the number, so an effect that is tiny but
  // prints as 0.00 reads 影響 0 too. A text with a nonzero digit or a sign is shown unchanged.
  const std::string text = formatEffect(effect, decimals);
  return Cell(text.find_first_not_of("0.,") == std::string::npos ? "影響 0" : text, "num");
}

// Opens the table and its body and leaves both open; the caller writes the rows and the closing
// tags. It is shared so that the open and the folded table have the same four columns.
void unmatchedHead(Markup& html) {
  html.raw(
      "<table class=\"unmatched\"><thead><tr><th>原因</th><th>編號</th>"
      "<th class=\"num\">數值</th><th class=\"num\">影響（期初 − 期末）</th></tr></thead>"
      "<tbody>\n");
}

// Writes the half-open range from `from` up to but not including `to`, so the two calls for one
// list neither repeat nor skip a row. The caller keeps `to` within the list. The pointers refer to
// entries of the report, which must outlive the call.
void unmatchedRows(Markup& html, const std::vector<const Unmatched*>& list, size_t from,
                   size_t to) {
  const int decimals = 2;
  // Built once and copied into each row that needs it. As a styled fragment it looks different
  // from an id that happens to contain the same words.
  Markup blank;
  blank.element("span", "（空白）", {{"class", "note"}});
  for (size_t i = from; i < to; ++i) {
    const Unmatched& u = *list[i];
    // causeText gets a single count: the snapshot's when that is more than one, otherwise the
    // master's. With 3 snapshot rows and 1 master row it is 3; with 1 and 2 it is 2. A missing
    // value shows as a dash, to keep it apart from a real zero.
    html.row({Cell(causeText(u.kind, u.cause, u.snapshotRows > 1 ? u.snapshotRows : u.masterRows)),
              u.id.empty() ? Cell(blank) : Cell(u.id),
              u.value ? numberCell(*u.value, decimals) : Cell("—", "num"),
              effectCell(u.effect, decimals)});
  }
}

// The rows of one kind (and scope) with their effects, then the subtotal against the
// difference (`totals`: none for rows of a kind without totals). Past the first 50 the rows are
// folded under the table (a click opens them; printing prints them all).
void explanationTable(Markup& html, const ClosingReport& report, const std::string& heading,
                      const KindTotals* totals, const std::vector<const Unmatched*>& list) {
  // Without totals the list must not be empty, since the anchor then takes its kind from the first
  // row. With totals it may be empty: the table then holds just the two subtotal rows, which show
  // a difference that no row accounts for.
  const int decimals = 2;
  // An anchor per kind (#rows-stored_value), so a link or a browser can go straight to it.
  const std::string anchor =
      "rows-" +
      (totals ? totals->kind + (totals->scope ? "-" + *totals->scope : "") : list.front()->kind);
  // For the kind stored_value with scope W01 the id is rows-stored_value-W01; rows without totals
  // use the kind alone.
  html.element("h3", heading + "（" + formatCount(static_cast<long>(list.size())) + " 筆）",
               {{"id", anchor}})
      .raw("\n");
  unmatchedHead(html);
  const size_t shown = std::min(list.size(), kUnmatchedShown);
  unmatchedRows(html, list, 0, shown);
  // The sum of the effects that are folded away. It stands in the row that replaces them, so the
  // open table still shows how much they contribute.
  double folded = 0;
  for (size_t i = shown; i < list.size(); ++i) folded += list[i]->effect;
  // With 120 rows, 50 are shown, this is 70, and the folded list announces rows 51 to 120. The
  // subtraction cannot wrap, because shown is never more than the size of the list.
  const std::string rest = formatCount(static_cast<long>(list.size() - shown));
  if (list.size() > shown) {
    // One cell across the first three columns plus the effect makes up the table's four columns.
    html.open("tr", {{"class", "more"}})
        .element("td", "… 其餘 " + rest + " 筆在表格下方「其餘 " + rest + " 筆」中（按一下展開）",
                 {{"colspan", "3"}})
        .element("td", formatEffect(folded, decimals), {{"class", "num"}})
        .close("tr")
        .raw("\n");
  }
  // The sum of the effects and the difference stand one above the other in the same column and
  // format, so a reader can compare them directly. Both are for the whole kind, folded rows
  // included.
  if (totals) {
    const KindTotals& k = *totals;
    html.row({Cell("逐筆影響合計"), Cell(""), Cell(""),
              Cell(formatEffect(explained(report, k), decimals), "num")},
             {{"class", "subtotal"}});
    html.row({Cell(report.preview ? "差額（將寫入的期初 − 期末）" : "差額（期初 − 期末）"),
              Cell(""), Cell(""), Cell(formatEffect(difference(k), decimals), "num")},
             {{"class", "subtotal"}});
  }
  html.raw("</tbody></table>\n");
  // Comes after the first table is closed, since a details element cannot stand among table rows.
  // It therefore opens a table of its own with the heading repeated. The print rules in kStyle
  // unfold it on paper.
  if (list.size() > shown) {
    html.open("details", {{"class", "more"}})
        .element("summary", "其餘 " + rest + " 筆（第 " +
                                formatCount(static_cast<long>(shown) + 1) + " 到 " +
                                formatCount(static_cast<long>(list.size())) +
                                " 筆）：按一下展開；列印時全部印出，也在同名的 CSV 檔中")
        .raw("\n");
    unmatchedHead(html);
    unmatchedRows(html, list, shown, list.size());
    html.raw("</tbody></table>\n").close("details").raw("\n");
  }
  // Rows of a kind without totals have no difference to be compared with, so no verdict is given.
  if (!totals) return;
  const KindTotals& k = *totals;
  if (explainedInFull(report, k)) {
    // Rows can be listed and the kind still agree: effects of +5 and −5 add up to 0.
    if (inBalance(k))
      html.element("p", "各筆影響相加為 0：相符。", {{"class", "good"}}).raw("\n");
    else
      html.element("p", resultText(report, k) + "。", {{"class", "explained"}}).raw("\n");
  } else {
    html.element("p",
                 "未說明 " + formatEffect(unexplained(report, k), decimals) +
                     "：差額與逐筆影響不相等，這是本工具的錯誤。請保留本報表與結轉前的備份，"
                     "回報給資訊人員。",
                 {{"class", "bad"}})
        .raw("\n");
  }
}

// Pairs the unmatched rows with the kinds they belong to and gives each group its table. Each row
// ends up in a table: under its kind and scope when the report has totals for them, otherwise in a
// group at the end.
void explanationSection(Markup& html, const ClosingReport& report) {
  html.raw("<h2>逐筆說明</h2>\n");
  // A kind whose difference is not explained in full is enough to open the section, even when no
  // unmatched row exists; otherwise that gap would be hidden behind the message that all is well.
  const bool any = !report.unmatched.empty() ||
                   std::any_of(report.kinds.begin(), report.kinds.end(),
                               [&](const KindTotals& k) { return !explainedInFull(report, k); });
  if (!any) {
    // With no kinds at all nothing was compared, so the page does not claim that each row was
    // carried over one to one.
    if (report.kinds.empty())
      html.raw("<p class=\"note\">沒有需要說明的資料。</p>\n");
    else
      html.raw("<p class=\"good\">每一筆都一對一結轉，沒有需要說明的差額。</p>\n");
    return;
  }
  html.raw(
          "<p>下列資料沒有一對一結轉。每一筆的「影響」是它使差額（期初 − 期末）增加或減少的數字"
          "（「影響 0」：不影響差額）。完整清單也存成同名的 CSV 檔，可用 Excel 開啟。")
      .text(report.preview ? "這是預覽：要更正的資料請在後台程式中更正，再預覽一次。"
            : report.committed ? "結轉已提交：請逐筆核對，有不對的，請把本報表與 CSV 檔交給會計"
                                 "或總部資訊人員，確認期初值該怎麼更正。"
                               : "結轉沒有提交：更正後可以再結轉一次。")
      .raw("</p>\n");
  for (const auto& k : report.kinds) {
    // Holds pointers into report.unmatched instead of copies. They stay valid because the report
    // is const here and outlives the list.
    std::vector<const Unmatched*> list;
    for (const auto& u : report.unmatched)
      if (u.kind == k.kind && u.scope == k.scope) list.push_back(&u);
    // Skips a kind only if it has neither rows nor a gap. An empty list with an unexplained
    // difference still gets its table, where the missing amount is stated.
    if (list.empty() && explainedInFull(report, k)) continue;
    explanationTable(html, report, kindName(k), &k, list);
  }
  // Rows of a kind the report has no totals for (a report made of values alone).
  std::vector<std::string> order;
  // The map sorts by name, so `order` keeps the sequence in which the kinds first appear: rows of
  // kinds B, A, B are shown as B, then A. These groups go by kind alone, whatever the scope.
  std::map<std::string, std::vector<const Unmatched*>> orphans;
  for (const auto& u : report.unmatched) {
    const bool known = std::any_of(report.kinds.begin(), report.kinds.end(), [&](const auto& k) {
      return k.kind == u.kind && k.scope == u.scope;
    });
    if (known) continue;
    auto& list = orphans[u.kind];
    // Must come before the push: the list is empty only when its kind is met for the first time,
    // which puts each kind into the order once.
    if (list.empty()) order.push_back(u.kind);
    list.push_back(&u);
  }
  for (const auto& kind : order)
    explanationTable(html, report, kindLabel(kind), nullptr, orphans[kind]);
}

// What the purge deleted and what is left dated up to the period end; of a preview, what it
// would delete (nothing was, so nothing is "left").
void purgeSection(Markup& html, const ClosingReport& report) {
  const bool preview = report.preview;
  if (!section(html, preview ? "將刪除的單據" : "刪除的單據", !report.purge.empty(),
               preview ? "沒有將刪除的單據。" : "沒有刪除單據。"))
    return;
  if (preview)
    html.raw(
        "<p class=\"statement\">預覽：下列單據尚未刪除，是正式結轉時將刪除的數量。</p>\n"
        "<table class=\"purge\"><thead><tr><th class=\"num\">組</th><th>單據</th>"
        "<th class=\"num\">將刪除表頭</th><th class=\"num\">將刪除明細</th></tr></thead>"
        "<tbody>\n");
  else
    html.raw(
        "<table class=\"purge\"><thead><tr><th class=\"num\">組</th><th>單據</th>"
        "<th class=\"num\">刪除表頭</th><th class=\"num\">刪除明細</th>"
        "<th class=\"num\">期末日前剩餘</th></tr></thead><tbody>\n");
  // Totals of the two deleted columns. What remains is not summed, because it is an error for some
  // documents and expected for others.
  long headers = 0, lines = 0;
  for (const auto& p : report.purge) {
    headers += p.headersDeleted;
    lines += p.linesDeleted;
    const Cell group(std::to_string(p.group), "num");
    if (preview) {
      html.row({group, Cell(p.label), countCell(p.headersDeleted), countCell(p.linesDeleted)});
      continue;
    }
    // Three cases. With 3 left, a document emptied by date shows a red "3（應為 0）", while one that
    // keeps unreferenced documents shows a plain 3 with a note on the rule. In the last case the
    // count is 0.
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
    html.row({group, Cell(p.label), countCell(p.headersDeleted), countCell(p.linesDeleted),
              Cell(remaining, "num")});
  }
  // The total row follows the heading: four cells in a preview, and a fifth, blank one under the
  // remaining column after a real run.
  if (preview)
    html.row({Cell(""), Cell("合計"), countCell(headers), countCell(lines)}, {{"class", "total"}});
  else
    html.row({Cell(""), Cell("合計"), countCell(headers), countCell(lines), Cell("")},
             {{"class", "total"}});
  html.raw("</tbody></table>\n");
}

// A warning banner, the advice in it (our own markup), and the names it is about.
void leftOffList(Markup& html, std::string_view what, const Markup& advice,
                 const std::vector<std::string>& names) {
  // `what` follows the number directly, so callers start it with a space. The names are escaped as
  // list items, while the advice is appended as the markup it already is.
  html.raw("<div class=\"banner warn\">")
      .element("strong", std::to_string(names.size()) + std::string(what))
      .raw("<p>")
      .append(advice)
      .raw("</p></div>\n<ul class=\"triggers\">\n");
  for (const auto& name : names) html.element("li", name).raw("\n");
  html.raw("</ul>\n");
}

void triggerSection(Markup& html, const ClosingReport& report) {
  html.raw("<h2>觸發程序</h2>\n");
  // Stands before the lists because it changes how they are to be read: as what this run switched
  // off, not as the state found in the database.
  if (report.leftOffUnverified)
    html.raw(
        "<p class=\"note\">結束時已無法讀取資料庫（連線已中斷）：以下是這次結轉關閉的清單，"
        "實際狀態請以 <code>kestrane-cli restore-triggers</code> 確認。</p>\n");
  // The reassuring line needs both lists empty; indexes that are still off also keep the section
  // open.
  if (report.triggersLeftOff.empty() && report.indexesLeftOff.empty()) {
    html.raw("<p class=\"good\">沒有仍關閉的觸發程序。</p>\n");
    return;
  }
  // The button's name comes from kRestoreCaption instead of being typed into the sentence. The
  // chained calls return a reference to the temporary Markup, which lives until leftOffList
  // returns, so it must not be stored there.
  if (!report.triggersLeftOff.empty())
    leftOffList(
        html, " 個觸發程序仍為關閉",
        Markup()
            .raw("門市系統的自動更新在它們重新開啟前不會執行。請按視窗的「")
            .text(kRestoreCaption)
            .raw("」按鈕，或執行 <code>kestrane-cli restore-triggers</code>，把它們重新開啟。"),
        report.triggersLeftOff);
  if (!report.indexesLeftOff.empty())
    leftOffList(html, " 個索引仍為關閉",
                Markup()
                    .raw("門市銷售資料的查詢會變慢。請按「")
                    .text(kRestoreCaption)
                    .raw("」或執行 <code>kestrane-cli restore-triggers</code> 重新啟用。"),
                report.indexesLeftOff);
}

// The store closed to its tills while its triggers are off: when, who was ended to begin, and
// whether anything came in anyway.
void tillsSection(Markup& html, const ClosingReport& report) {
  // A preview leaves out the whole section, heading included.
  if (report.preview) return;
  html.raw("<h2>門市連線</h2>\n");
  if (report.tillsKeptOutAt.empty()) {
    html.raw("<p class=\"note\">這次結轉沒有暫停門市的其他程式連線。</p>\n");
  } else {
    // The two times are independent: the tills can be kept out without the triggers having been
    // switched off, and the sentence then says so.
    html.raw("<p>").text("結轉於 " + report.tillsKeptOutAt + " 暫停門市其他程式（收銀、後台）連線" +
                         (report.triggersOffAt.empty()
                              ? std::string("；觸發程序沒有關閉。")
                              : "；觸發程序於 " + report.triggersOffAt + " 關閉。"));
    html.raw("</p>\n");
  }
  if (report.tillsStillKeptOut)
    html.raw(
            "<div class=\"banner warn\"><strong>門市仍暫停連線</strong><p>觸發程序重新開啟前，"
            "收銀與後台程式的銷售不會扣庫存，所以結轉讓它們連不上。後續與沖銷程式做完後，請按視窗的"
            "「")
        .text(kRestoreCaption)
        .raw("」或執行 <code>kestrane-cli restore-triggers</code>，門市才能重新營業。</p></div>\n");
  if (!report.endedAttachments.empty()) {
    html.raw(
        "<p>結轉開始前結束了下列程式的連線（它們未完成的交易已撤銷）：</p>\n"
        "<table><thead><tr><th>程式</th><th>使用者</th><th>位址</th><th>連線時間</th></tr>"
        "</thead><tbody>\n");
    // An empty address is shown as 本機, the local machine.
    for (const auto& a : report.endedAttachments)
      html.row({Cell(a.program), Cell(a.user), Cell(a.address.empty() ? "本機" : a.address),
                Cell(a.since)});
    html.raw("</tbody></table>\n");
  }
  // Writes by the hand-off program are expected, so they appear in the table but do not raise the
  // red banner. A single write by any other program does.
  const bool others = std::any_of(report.writesWhileOff.begin(), report.writesWhileOff.end(),
                                  [](const WriteWhileOff& w) { return !w.handOff; });
  if (others)
    html.raw(
        "<div class=\"banner failed\"><strong>觸發程序關閉期間，有其他程式寫入了資料庫</strong>"
        "<p>這些寫入沒有經過觸發程序（例如銷售沒有扣庫存）。請核對下列資料表，特別是庫存 "
        "STORE_QTY 的現有量，並更正；需要時請洽總部資訊人員。</p></div>\n");
  if (!report.writesWhileOff.empty()) {
    html.raw(
        "<table><thead><tr><th>程式</th><th>使用者</th><th>資料表</th>"
        "<th class=\"num\">新增</th><th class=\"num\">修改</th><th class=\"num\">刪除</th>"
        "<th>說明</th></tr></thead><tbody>\n");
    for (const auto& w : report.writesWhileOff)
      html.row({Cell(w.program), Cell(w.user), Cell(w.table),
                countCell(static_cast<long>(w.inserts)), countCell(static_cast<long>(w.updates)),
                countCell(static_cast<long>(w.deletes)),
                Cell(w.handOff ? "交接程式，依設計" : "請核對", w.handOff ? "" : "bad")});
    html.raw("</tbody></table>\n");
  } else if (!report.triggersOffAt.empty()) {
    // Said only when the triggers really were off for a time. If they never were, there was no
    // such period and the section says nothing about writes.
    html.raw("<p class=\"good\">觸發程序關閉期間沒有其他程式寫入資料庫。</p>\n");
  }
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
  if (report.rows.empty()) {
    // Called for its heading and note only; the result is known to be false.
    section(html, "各步驟耗時", false, "沒有步驟時間。");
    return;
  }
  std::vector<ChartBar> bars;
  for (const auto& row : report.rows) {
    // The label carries the step number, so a bar can be matched with the step named in a failure
    // heading. The bar's length uses the exact seconds and its caption two decimals.
    bars.push_back({std::to_string(row.row) + " " + row.text, row.seconds,
                    formatNumber(row.seconds, 2) + " 秒"});
  }
  // Heading and chart on one printed page.
  html.open("section", {{"class", "chart"}})
      .element("h2", "各步驟耗時")
      .raw("\n")
      .element("div", horizontalBarChart(bars, "各步驟耗時（秒）"), {{"class", "chart-box"}})
      .close("section")
      .raw("\n");
}

// A value that could not be computed is handled before an empty list, so a failed calculation is
// never reported as having no stock.
void stockValueSection(Markup& html, const ClosingReport& report) {
  if (!report.stockValueNotComputed.empty()) {
    html.element("h2", "各倉庫期末庫存金額")
        .raw("\n")
        .element("p", "無法計算：" + report.stockValueNotComputed, {{"class", "bad"}})
        .raw("\n");
    return;
  }
  if (report.stockValue.empty()) {
    section(html, "各倉庫期末庫存金額", false, "沒有期末庫存。");
    return;
  }
  std::vector<ChartBar> bars;
  // Summed from the unrounded figures, so the total can differ in the last digit from the sum of
  // the rows as printed: two rows of 0.004 each show 0.00, while their total of 0.008 shows 0.01.
  double quantity = 0, value = 0;
  for (const auto& w : report.stockValue) {
    // The chart's captions are whole units to stay short; the table below gives the same values
    // with two decimals.
    bars.push_back({w.warehouse, w.closingValue, formatNumber(w.closingValue, 0)});
    quantity += w.closingQuantity;
    value += w.closingValue;
  }
  // Upright columns read best for a few warehouses; many get one line each, so the labels stay
  // legible when the chart is scaled to the page.
  const Markup chart = bars.size() <= kColumnsAtMost
                           ? columnChart(bars, "各倉庫期末庫存金額（元）", "元")
                           : horizontalBarChart(bars, "各倉庫期末庫存金額（元）");
  html.open("section", {{"class", "chart"}})
      .element("h2", "各倉庫期末庫存金額")
      .raw("\n<p class=\"note\">金額 = 期末數量 × 期末平均成本。</p>\n")
      .element("div", chart, {{"class", "chart-box"}})
      .close("section")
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

// Builds the body in one Markup by calling the sections in the order they are read: result and
// warnings first, then the figures, their explanation, and the state of the database and the
// tills. Each section takes everything from the report and only appends, so they share nothing but
// the page. Their order still matters to the reader, since the warnings point to tables below and
// rowCountSection continues under the heading of balanceSection.
std::string renderHtml(const ClosingReport& report) {
  Markup main;
  main.raw("<h1>期末結轉報表</h1>\n");
  banners(main, report);
  header(main, report);
  balanceSection(main, report);
  rowCountSection(main, report);
  explanationSection(main, report);
  purgeSection(main, report);
  triggerSection(main, report);
  tillsSection(main, report);
  followUpSection(main, report);
  timingSection(main, report);
  stockValueSection(main, report);
  main.raw("<footer>本報表由 Kestrane ")
      .text(report.programVersion)
      .raw(" 產生；完整數字另存於同名的 JSON 檔，逐筆說明另存於同名的 CSV 檔。</footer>\n");
  // The printed header names the store, or the database when the store has no name. The title uses
  // the database in either case.
  const std::string store = report.store.empty() ? report.database : report.store;
  // The joined strings are temporaries that page() sees as string views; they last until this
  // statement ends. str() refers into the temporary page, and returning by value copies the text
  // before that page is destroyed.
  return html::page("期末結轉報表 " + report.database + " " + report.periodEnd, kStyle, main,
                    "期末結轉報表  " + store + "  期末日期 " + report.periodEnd +
                        (report.preview ? "  預覽" : ""))
      .str();
}

}  // namespace kestrane::report
