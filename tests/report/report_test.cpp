// The closing report rendered from values alone: HTML text and escaping, JSON against its
// schema, the files' names and modes, and the page as headless Chromium renders it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/error.h"
#include "report/closing_report.h"
#include "report/closing_report_totals.h"
#include "report/text_format.h"
#include "tests/report/stored_value_cards.h"
#include "tests/support/store_fixture.h"

namespace kestrane::report {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checklist texts of a few rows; the others get a stand-in of similar length.
std::string rowText(int row) {
  // The texts of rows 20 and 46 matter to the banner test: a stop in row 20 must quote 「訂購單資料刪除」,
  // while row 46 has an empty text and is looked for by its number alone.
  switch (row) {
    case 0:
      return "期末庫存彙整";
    case 1:
      return "期末平均成本匯整";
    case 20:
      return "訂購單資料刪除";
    case 27:
      return "部門日常銷售檔資料刪除";
    case 44:
      return "結轉完成";
    case 46:
      return "";
    default:
      return "第 " + std::to_string(row) + " 步資料處理";
  }
}

// Holds angle brackets and single quotes, so one id exercises both kinds of escape. It sits at
// unmatched[1] of the sample, and the JSON test reads it back from there unescaped.
constexpr const char* kHostileId = "<script>alert('x')</script>";

// A complete run with one imbalance, a few unmatched rows (one hostile id) and a group that
// kept documents: every section of the page has something to show.
ClosingReport sampleReport() {
  // Each call builds a new value, so a test may change its copy freely. Other code relies on
  // positions in these lists: storedValueReport() replaces kinds[4], and the JSON test reads
  // kinds[0] to kinds[2], unmatched[1] and stockValue[2]. Append new entries rather than inserting
  // them.
  ClosingReport r;
  r.database = "/srv/pos/STORE.FDB";
  r.periodEnd = "2024/12/31";
  r.oldPeriodStart = "2024/01/01";
  r.newPeriodStart = "2025/01/01";
  // From 21:58:40 to 22:01:52 is 3 minutes 12 seconds, the 192 that the JSON test expects as
  // durationSeconds. The start time is also the last part of the report's file name.
  r.startedAt = "2025/01/05 21:58:40";
  r.endedAt = "2025/01/05 22:01:52";
  r.programVersion = "1.4.0";
  r.committed = true;
  // Rows 0 to 46 make the 47 entries the JSON test counts. The durations are fixed by arithmetic:
  // row 20 gets 20 % 7 * 0.8 = 4.8, each further multiple of 7 gets 0, and row 1 is the longest
  // with 63.25, which the print test looks for in seconds.
  for (int row = 0; row <= 46; ++row) {
    r.rows.push_back({row, rowText(row), row == 0 ? 41.5 : row == 1 ? 63.25 : row % 7 * 0.8});
  }
  // After the scope come the closing total and its row count, then the opening total and its row
  // count. W02 agrees in total but has 1209 opening rows against 1210, so a difference in count
  // alone is covered too.
  r.kinds = {
      {"stock", "", std::string("W01"), 1234567.891, 4210, 1234555.891, 4210},
      {"stock", "", std::string("W02"), 88000.5, 1210, 88000.5, 1209},
      {"cost", "", std::nullopt, 915230.4, 5120, 915230.4, 5120},
      {"member_points", "", std::nullopt, 52310, 830, 52274.99, 830},
      {"stored_value", "", std::nullopt, 70450, 120, 70450, 120},
      {"vendor_payables", "", std::nullopt, -3200.75, 41, -3200.75, 41},
  };
  // W01 is 12 short, explained by its pair; member points are 35.01 short, 35 explained: the
  // cent left over is shown as the tool's error.
  r.unmatched = {
      {"stock", "stock_without_store_qty_row", "W01/P0042", 12.0, -12, std::string("W01"), 0, 1},
      {"stock", "two_store_qty_rows", kHostileId, std::nullopt, 0, std::string("W02"), 2, 1},
      {"member_points", "null_id", "", 35.0, -35, std::nullopt, 0, 1},
  };
  // The third figure is the headers deleted, the fifth the documents left, and the flag says
  // whether none should be left. Group 1 keeps 14 and may; group 14 keeps 3 and may not, so the
  // page has to treat the two differently.
  r.purge = {
      {1, "採購單", 120, 0, 14, false},
      {2, "進貨單", 310, 2480, 0, true},
      {14, "門市銷售", 52000, 160000, 3, true},
  };
  r.triggersLeftOff = {"TRG_POS_SUB_AI", "TRG_STORE_QTY_BU"};
  r.followUpProgram = "/opt/kestrane/Pellworth.exe 2024/12/31";
  // W03 is negative in both quantity and value, so the chart and the table also have to cope with
  // a bar below zero.
  r.stockValue = {{"W01", 4210, 1234567.891}, {"W02", 1210, 88000.5}, {"W03", -5, -320}};
  return r;
}

// Reads in binary, so the bytes can be compared with what a render function returned. A file that
// cannot be opened gives an empty string, which the callers notice through their size or content
// checks.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on one byte after each hit, so overlapping matches count separately: "aa" is
// found twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The table row of the page that starts with `start`, up to its closing tag.
std::string tableRow(const std::string& html, const std::string& start) {
  // A missing row gives an empty string, so a following check that some text is present fails and
  // prints nothing for the row. With no closing tag, the length runs past the end and substr stops
  // at the end of the page.
  const size_t from = html.find(start);
  if (from == std::string::npos) return {};
  return html.substr(from, html.find("</tr>", from) - from);
}

// Runs a shell command line; its standard output, or nullopt when it exits non-zero.
std::optional<std::string> run(const std::string& command) {
  // Standard error is not captured, so commands whose messages would clutter the test log redirect
  // it themselves. A command that succeeds without printing returns an engaged optional holding
  // "", which still tests as true; that is how the callers probe for installed tools.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose waits for the shell and returns its wait status, which is 0 only after a normal exit
  // with code 0. A browser ended by the timeout command therefore comes back as nullopt too.
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

TEST(TextFormat, EscapesMarkupAndReplacesBytesThatAreNotText) {
  // Each byte that cannot be decoded becomes its own U+FFFD (EF BF BD), so two stray bytes give
  // two marks and not one. A control character is replaced as well, but a newline stays. The z
  // after \x01 ends the hex escape; a letter such as b would be read as part of it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<script>", "&lt;script&gt;"},
      {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
      {"門市 W01", "門市 W01"},
      {"\xA4\xA4", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // CP950 bytes, not UTF-8
      {"x\xE4\xB8", "x\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut UTF-8 sequence
      {"a\x01z\n", "a\xEF\xBF\xBDz\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapeHtml(in), out) << in;
}

TEST(TextFormat, NumbersHaveThousandsSeparators) {
  // The cases sit on the edges of rounding: 999.999 carries over into a new group and becomes
  // 1,000.00, and -0.001 rounds to zero and must lose its minus sign. With six digits, -123456
  // must not get a comma right after the sign.
  const std::vector<std::tuple<double, int, std::string>> cases = {
      {1234567.891, 2, "1,234,567.89"}, {-1234.5, 2, "-1,234.50"}, {-0.001, 2, "0.00"},
      {999.999, 2, "1,000.00"},         {100, 0, "100"},           {1000, 0, "1,000"},
      {-123456, 0, "-123,456"},
  };
  for (const auto& [value, decimals, text] : cases) {
    EXPECT_EQ(formatNumber(value, decimals), text) << value;
  }
}

TEST(TextFormat, CssStringsKeepLettersAndEscapeTheRest) {
  // A CSS escape is a backslash, the code point in hex and a blank that ends it. The blank is
  // needed: in a"b the quote becomes \22 and the next letter is b, so without it the browser would
  // read \22b as one other character. As < is escaped too, no text can close the style element.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Halvern 2004", "\"Halvern 2004\""},
      {"台北", "\"\\53f0 \\5317 \""},
      {"a\"b\\c", "\"a\\22 b\\5c c\""},
      {"</style>", "\"\\3c \\2f style\\3e \""},
      {"\n\xA4", "\"\\fffd \\fffd \""},  // a control character, a byte that is not UTF-8
      {"😀", "\"\\1f600 \""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cssString(in), out) << in;
}

TEST(ClosingReportHtml, EveryPrintedPageIsHeadedByTheStoreAndThePeriodEnd) {
  ClosingReport r = sampleReport();
  // The store's name goes into a CSS string as well as into HTML, so this one tries to leave both:
  // the quote and brace would end the CSS rule, the closing tag the style element.
  r.store = "台北\"; } </style><script>alert(1)</script>";
  const std::string html = renderHtml(r);
  // The page has no script of its own, so any hit would come from the store's name. The single
  // </style> counted next is the page's own closing tag.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(countOf(html, "</style>"), 1u);
  // The whole heading passes through cssString, not just the name, so its Chinese letters are
  // expected as hex escapes too. The comparison covers the rule to its closing braces, which
  // proves that the name did not end it early.
  const std::string header = "@page { @top-left { content: " +
                             cssString("期末結轉報表  " + r.store + "  期末日期 2024/12/31") +
                             "; } }";
  EXPECT_NE(html.find(header), std::string::npos);
  EXPECT_NE(html.find("counter(page)"), std::string::npos);
  EXPECT_NE(html.find("size: A4"), std::string::npos);
}

TEST(ClosingReportHtml, HostileTextsFromTheDatabaseStayText) {
  // Hostile text is put in wherever the report takes text from outside: the database path, the
  // error message, a trigger's name and a warehouse's name. The sample's own hostile id adds an
  // unmatched row.
  ClosingReport r = sampleReport();
  r.database = "/srv/<b>pos</b>/STORE.FDB";
  r.outcome = Outcome::failed;
  r.failure = "<img src=x onerror=alert(1)> violation of FOREIGN KEY";
  r.triggersLeftOff.push_back("\"><script>alert(2)</script>");
  r.stockValue.push_back({"<svg onload=alert(3)>", 1, 1});
  const std::string html = renderHtml(r);

  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>pos"), std::string::npos);
  EXPECT_EQ(html.find("<svg onload"), std::string::npos);
  // The absence checks above would also pass if the page dropped the texts, so these look for the
  // escaped forms, which show that the reader still sees them.
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt; violation"), std::string::npos);
  EXPECT_EQ(countOf(html, "&lt;svg onload=alert(3)&gt;"), 2u);  // the column's label, the table
}

TEST(ClosingReportHtml, PageNeedsNothingButItself) {
  const std::string html = renderHtml(sampleReport());
  // rfind with position 0 can match only at the very start, so this is a prefix check: nothing,
  // not even a blank, may come before the doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"zh-Hant\">", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  for (const char* outside : {"<script", "<link", "<img", "src=", "url(", "@import"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  // The only address is the SVG namespace of the two charts.
  EXPECT_EQ(countOf(html, "http"), 2u);
  // Together with the count of "http" this accounts for both hits: each is a namespace name, which
  // a browser does not fetch.
  EXPECT_EQ(countOf(html, "xmlns=\"http://www.w3.org/2000/svg\""), 2u);
}

// One ending of a run and what the banner test expects of its page. The absent texts matter as
// much as the shown ones, since a page that also carried the message of another ending would
// mislead. A stoppedAtRow of -1 stands for no row, which the JSON writes as null.
struct OutcomeCase {
  const char* name;
  Outcome outcome;
  bool preview;
  bool committed;
  int stoppedAtRow;
  std::vector<std::string> shown;
  std::vector<std::string> absent;
  // Last and with a default, so the cases that were not stopped on request can leave it out of
  // their initializer.
  bool stoppedOnRequest = false;
};

TEST(ClosingReportHtml, BannerSaysWhatHappenedAndWhatWasKept) {
  // The two failed cases differ in whether the changes were committed, and the advice turns on
  // that: before the commit the page says nothing was committed, after it the page must say the
  // period is closed and must not suggest running the close again or restoring a backup.
  const std::vector<OutcomeCase> cases = {
      {"done",
       Outcome::done,
       false,
       true,
       -1,
       {"結轉完成，變更已提交", "洽會計或總部資訊人員"},
       {"預覽", "結轉失敗", "未提交任何變更", "重新結轉", "再結轉"}},
      {"preview",
       Outcome::done,
       true,
       false,
       -1,
       {"預覽：未刪除任何資料", "完成（預覽）", "沒有刪除任何單據", "再預覽一次"},
       {"結轉完成，變更已提交", "結轉失敗", "備份還原", "重新結轉", "撤銷"}},
      {"failed in row 20",
       Outcome::failed,
       false,
       false,
       20,
       {"結轉失敗：停在第 20 步「訂購單資料刪除」", "未提交任何變更", "deadlock on PAY_MASTER"},
       {"結轉完成，變更已提交", "變更已提交。"}},
      {"failed after commit",
       Outcome::failed,
       false,
       true,
       46,
       {"結轉失敗：停在第 46 步", "變更已提交", "這一期已結轉，不需要也不能再結轉"},
       {"未提交任何變更", "再執行一次結轉", "重新結轉", "備份還原"}},
      {"stopped on request in row 20",
       Outcome::failed,
       false,
       false,
       20,
       {"結轉已依要求停止：停在第 20 步", "未提交任何變更", "沒有需要排除的錯誤"},
       {"結轉失敗", "請依下列錯誤訊息排除問題"},
       true},
      {"refused",
       Outcome::refused,
       false,
       false,
       -1,
       {"未執行結轉：檢查未通過", "未變更任何資料"},
       {"結轉完成，變更已提交", "結轉失敗"}},
  };
  for (const auto& c : cases) {
    // The tables stay filled from the sample in every case, so the absent texts are searched for
    // in a full page and not just in a short one.
    ClosingReport r = sampleReport();
    r.outcome = c.outcome;
    r.preview = c.preview;
    r.committed = c.committed;
    r.stoppedAtRow = c.stoppedAtRow;
    r.stoppedOnRequest = c.stoppedOnRequest;
    // A finished run has no error message. The other endings all get the same one, and the stop on
    // request must not introduce it as a fault to be put right.
    r.failure = c.outcome == Outcome::done ? "" : "deadlock on PAY_MASTER";
    const std::string html = renderHtml(r);
    for (const auto& text : c.shown)
      EXPECT_NE(html.find(text), std::string::npos) << c.name << ": " << text;
    for (const auto& text : c.absent)
      EXPECT_EQ(html.find(text), std::string::npos) << c.name << ": " << text;
  }
}

// Nothing listed: the difference is the unexplained remainder, and any remainder over half a
// cent is the tool's error; listed rows that make the difference explain it.
TEST(ClosingReportHtml, TheUnexplainedRemainderDecidesTheStatusOfEachKind) {
  // closing, opening, the listed rows' effects, explained in full, the difference shown
  const std::vector<std::tuple<double, double, std::vector<double>, bool, std::string>> cases = {
      {100, 100, {}, true, "0.00"},           {100, 100.0049, {}, true, "0.00"},
      {100, 100.0051, {}, false, "0.01"},     {100, 99.99, {}, false, "-0.01"},
      {-3200.75, -3200.75, {}, true, "0.00"}, {0, 12.5, {}, false, "12.50"},
      {0, 12.5, {20, -7.5}, true, "12.50"},   {100, 72, {-18, -10}, true, "-28.00"},
      {100, 72, {-18}, false, "-28.00"},
  };
  // Worked cases: 100 against 100.0049 leaves 0.0049, under half a cent, and agrees; 100.0051
  // leaves 0.0051 and does not, shown as 0.01. Effects of 20 and -7.5 add up to the 12.50 between
  // 0 and 12.5. For 100 to 72 an effect of -18 alone leaves -10 of the -28 unexplained.
  for (const auto& [closing, opening, effects, full, shown] : cases) {
    ClosingReport r;
    r.kinds = {{"member_amounts", "", std::nullopt, closing, 3, opening, 3}};
    // The value is the effect with its sign turned, as in the sample. The id takes the list's size
    // before the row is added, so the rows are M0, M1 and so on, without duplicates.
    for (double effect : effects)
      r.unmatched.push_back({.kind = "member_amounts",
                             .cause = "no_master_row",
                             .id = "M" + std::to_string(r.unmatched.size()),
                             .value = -effect,
                             .effect = effect});
    // The same verdict is checked in three places, the function here, the page's row and the JSON
    // below, so that they cannot drift apart.
    EXPECT_EQ(explainedInFull(r, r.kinds[0]), full) << closing << " " << opening;
    const std::string html = renderHtml(r);
    const std::string row = tableRow(html, "<tr data-kind=\"member_amounts\">");
    // Agreeing green, a difference the rows explain amber with its amount and direction, a
    // remainder red.
    const double diff = opening - closing;
    // "%.2f" writes no thousands separators, unlike the page. The two texts agree as long as the
    // differences in the cases stay below 1,000.
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.2f", diff < 0 ? -diff : diff);
    // The order of the conditions counts: an unexplained remainder makes the row red whatever the
    // difference, and only then is a difference under half a cent called agreeing. The last branch
    // names the direction in words, which is why the amount above has no sign.
    const std::string status = !full ? "<td class=\"status bad\">✘ 未說明 "
                               : std::fabs(diff) < 0.005
                                   ? "<td class=\"status good\">✔ 相符</td>"
                                   : std::string("<td class=\"status explained\">△ 期初比期末") +
                                         (diff > 0 ? "多 " : "少 ") + amount + "，已逐筆說明</td>";
    EXPECT_NE(row.find(status), std::string::npos) << status << "\n" << row;
    // The leading > ties the text to the start of its cell. Without it "0.00" would also be found
    // inside "100.00", and "0.01" inside "-0.01".
    EXPECT_NE(row.find(">" + shown + "</td>"), std::string::npos) << row;
    EXPECT_NE(row.find("會員消費金額"), std::string::npos) << row;
    // The explanation says whether the rows meet the difference; a remainder is red.
    if (!effects.empty())
      EXPECT_NE(html.find(full ? "，已逐筆說明。</p>" : "<p class=\"bad\">未說明 "),
                std::string::npos);
    const auto json = nlohmann::json::parse(renderJson(r));
    EXPECT_EQ(json["kinds"][0]["explainedInFull"], full);
    // Half a cent of tolerance leaves room for a figure rounded to the cent: 0.0049 may be written
    // as 0. The sum of the effects has no such fractions and is held to a much tighter bound.
    EXPECT_NEAR(json["kinds"][0]["difference"].get<double>(), opening - closing, 0.005);
    double sum = 0;
    for (double effect : effects) sum += effect;
    EXPECT_NEAR(json["kinds"][0]["explained"].get<double>(), sum, 1e-9);
    // What is left is opening minus closing minus the effects. For 100, 72 and -18 that is -28 +
    // 18 = -10.
    EXPECT_NEAR(json["kinds"][0]["unexplained"].get<double>(), opening - closing - sum, 0.005);
  }
}

// Each kind's rows, their effects signed, a subtotal and the difference it must meet; the
// statement of what 差額 means; an empty id with the value it lost.
TEST(ClosingReportHtml, EachKindsRowsAddUpToItsDifference) {
  ClosingReport r = sampleReport();
  // The closing holds 28 and the opening nothing, a difference of -28. The three quantities -18,
  // -67 and 113 add up to 28, so their effects +18, +67 and -113 add up to -28 and explain it in
  // full.
  r.kinds.push_back({"stock", "", std::string("W09"), 28, 3, 0, 0});
  for (const auto& [id, qty] : std::vector<std::pair<std::string, double>>{
           {"W09/P5", -18}, {"W09/P6", -67}, {"W09/P7", 113}})
    r.unmatched.push_back({.kind = "stock",
                           .cause = "stock_without_store_qty_row",
                           .id = id,
                           .value = qty,
                           .effect = -qty,
                           .scope = std::string("W09")});
  const std::string html = renderHtml(r);
  EXPECT_NE(html.find("差額 = 期初 − 期末。"), std::string::npos);
  // The scope is part of the anchor and of the heading, which keeps W09 apart from the W01 and W02
  // rows of the same kind in the sample.
  const size_t table = html.find("<h3 id=\"rows-stock-W09\">期末庫存數量 W09（3 筆）</h3>");
  ASSERT_NE(table, std::string::npos);
  // Cut down to this one table, so that an equal amount elsewhere on the page cannot satisfy the
  // checks.
  const std::string part = html.substr(table, html.find("</table>", table) - table);
  // The last amount, -18.00, is the stored quantity of P5, while +18.00 is its effect: a row has
  // to show both, with opposite signs.
  for (const char* shown : {">+18.00</td>", ">+67.00</td>", ">-113.00</td>", ">-18.00</td>"})
    EXPECT_NE(part.find(shown), std::string::npos) << shown << "\n" << part;
  // Both subtotals must read -28.00. The first is the sum of the listed rows, the second opening
  // minus closing, and seeing them equal is what lets a reader check the explanation by hand.
  EXPECT_NE(tableRow(part, "<tr class=\"subtotal\"><td>逐筆影響合計").find(">-28.00</td>"),
            std::string::npos);
  EXPECT_NE(tableRow(part, "<tr class=\"subtotal\"><td>差額（期初 − 期末）").find(">-28.00</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"explained\">期初比期末少 28.00，已逐筆說明。</p>", table),
            std::string::npos);
  // Member points: 35 of 35.01 explained; the cent is the tool's error, in red.
  const size_t points = html.find("<h3 id=\"rows-member_points\">會員點數（1 筆）</h3>");
  ASSERT_NE(points, std::string::npos);
  EXPECT_NE(html.find("<p class=\"bad\">未說明 -0.01：", points), std::string::npos);
  // The empty id shows what it held and lost.
  const std::string emptyRow = tableRow(html.substr(points), "<tr><td>編號空白");
  EXPECT_NE(emptyRow.find("（空白）"), std::string::npos) << emptyRow;
  EXPECT_NE(emptyRow.find(">35.00</td>"), std::string::npos) << emptyRow;
  EXPECT_NE(emptyRow.find(">-35.00</td>"), std::string::npos) << emptyRow;
  // Only the member points count here: W01's -12 and W09's -28 are met by their rows, and the
  // other kinds have no difference.
  EXPECT_NE(html.find("有 1 項差額無法逐筆說明"), std::string::npos);
}

// A preview says what would happen: nothing was deleted, the start and the totals are those a
// close would write.
TEST(ClosingReportHtml, APreviewSaysWhatWouldHappen) {
  ClosingReport r = sampleReport();
  r.preview = true;
  r.committed = false;
  const std::string html = renderHtml(r);
  // The wording has to be conditional throughout, headings, column titles and dates alike, because
  // a preview's figures are those of a close that has not taken place.
  for (const char* shown : {"<h2>將刪除的單據</h2>", "將刪除表頭", "將刪除明細",
                            "<dt>新開帳日期（結轉後）</dt><dd>2025/01/01</dd>",
                            "期初合計（將寫入）", "差額（將寫入的期初 − 期末）"})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  // Two of these carry their tags on purpose: 將刪除表頭 contains 刪除表頭, so the bare words would be
  // found in a correct preview. With > and < around them, just a cell holding exactly those words
  // matches.
  for (const char* absent :
       {"<h2>刪除的單據</h2>", ">刪除表頭<", "期末日前剩餘", "應為 0", "<dt>新開帳日期</dt>"})
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  // The counterpart: a real close must still use the definite wording, so a page that used the
  // preview's words for both would fail here.
  const std::string done = renderHtml(sampleReport());
  for (const char* shown : {"<h2>刪除的單據</h2>", "期末日前剩餘", "<dt>新開帳日期</dt>"})
    EXPECT_NE(done.find(shown), std::string::npos) << shown;
}

// Every listed row is in the page: the first 50 of a kind in its table, the rest folded under
// it (a <details> a click opens), with what they add; the JSON and the CSV hold all.
TEST(ClosingReportHtml, ListsEveryUnmatchedRowFoldingThosePastFifty) {
  ClosingReport r = sampleReport();
  // The sample's own rows go, so that the counts and positions below depend on the 120 stock and 3
  // cost rows alone.
  r.unmatched.clear();
  for (int i = 0; i < 120; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "P%04d", i);
    // The value is the row's number. The effect is 0 for the first 50 rows and 1 for the other 70,
    // so the folded part must add up to exactly +70.00; a fold one row off would change the sum.
    r.unmatched.push_back({"stock", "no_snapshot_row", std::string("W01/") + id, i * 1.0,
                           i < 50 ? 0.0 : 1.0, std::string("W01")});
  }
  for (int i = 0; i < 3; ++i)
    r.unmatched.push_back({"cost", "null_id", "C" + std::to_string(i), {}});
  const std::string html = renderHtml(r);
  const size_t table = html.find("期末庫存數量 W01（120 筆）");
  ASSERT_NE(table, std::string::npos);
  const size_t folded = html.find("<details class=\"more\">", table);
  ASSERT_NE(folded, std::string::npos);
  // P0049 is the fiftieth row, as the ids start at 0000, and so the last one before the fold.
  // P0050 is the first one inside it.
  EXPECT_LT(html.find("W01/P0049"), folded);
  EXPECT_GT(html.find("W01/P0050"), folded);
  EXPECT_NE(html.find("W01/P0119", folded), std::string::npos);
  EXPECT_NE(html.find("<summary>其餘 70 筆（第 51 到 120 筆）：按一下展開", folded),
            std::string::npos);
  // The folded rows' effects are counted in the table above them.
  EXPECT_NE(tableRow(html, "<tr class=\"more\">").find(">+70.00</td>"), std::string::npos)
      << tableRow(html, "<tr class=\"more\">");
  EXPECT_EQ(countOf(html, "<details"), 1u);  // the cost rows are all in their table
  EXPECT_NE(html.find("C2"), std::string::npos);
  // Each stock row carries the text of its cause once, so the count proves that all 120 are in the
  // page and that none is listed twice, above the fold and in it.
  EXPECT_EQ(countOf(html, "找不到對應的期末資料"), 120u);
  // A row that adds nothing says so.
  EXPECT_NE(tableRow(html, "<tr><td>找不到對應的期末資料").find(">影響 0</td>"), std::string::npos);
  EXPECT_EQ(html.find("JSON 檔。</td>"), std::string::npos);

  const auto json = nlohmann::json::parse(renderJson(r));
  // 120 stock rows and 3 cost rows, in the order they were added. Index 119 is the last stock row
  // and 122 the last cost row, whose value was left unset and must come out as null, not as 0.
  ASSERT_EQ(json["unmatched"].size(), 123u);
  EXPECT_EQ(json["unmatched"][119]["id"], "W01/P0119");
  EXPECT_EQ(json["unmatched"][119]["value"], 119.0);
  EXPECT_TRUE(json["unmatched"][122]["value"].is_null());
}

TEST(ClosingReportHtml, FlagsDocumentsLeftWhereAllShouldBeGone) {
  const std::string html = renderHtml(sampleReport());
  // Group 14 should have been emptied but has 3 documents left, so the figure is marked red with
  // the number it ought to be.
  const std::string emptied = tableRow(html, "<tr><td class=\"num\">14</td>");
  EXPECT_NE(emptied.find("<span class=\"bad\">3（應為 0）</span>"), std::string::npos) << emptied;
  const std::string kept = tableRow(html, "<tr><td class=\"num\">1</td>");
  EXPECT_NE(kept.find("14 <span class=\"note\">"), std::string::npos) << kept;
  // This check would pass on an empty string too. The one before it, which needs the figure 14 in
  // the row, makes sure the row was found.
  EXPECT_EQ(kept.find("bad"), std::string::npos) << kept;
  // 120 + 310 + 52000 headers make 52,430.
  EXPECT_NE(tableRow(html, "<tr class=\"total\"><td></td><td>合計").find("52,430"),
            std::string::npos);
  // The sample leaves two triggers off, so the page has to tell the reader both ways to turn them
  // on again: the entry in the program and the command line.
  EXPECT_NE(html.find("「6.Trigger 復原」"), std::string::npos);
  EXPECT_NE(html.find("kestrane-cli restore-triggers"), std::string::npos);
}

TEST(ClosingReportJson, CarriesTheFiguresAndTheOutcome) {
  ClosingReport r = sampleReport();
  r.outcome = Outcome::failed;
  r.stoppedAtRow = 20;
  auto json = nlohmann::json::parse(renderJson(r));
  EXPECT_EQ(json["schemaVersion"], 3);
  EXPECT_EQ(json["outcome"], "failed");
  EXPECT_EQ(json["stoppedAtRow"], 20);
  // The seconds from 21:58:40 to 22:01:52.
  EXPECT_EQ(json["durationSeconds"], 192);
  EXPECT_EQ(json["kinds"][0]["scope"], "W01");
  // A kind without a warehouse has a null scope, not an empty text, so a consumer can tell the two
  // apart.
  EXPECT_TRUE(json["kinds"][2]["scope"].is_null());
  EXPECT_EQ(json["kinds"][1]["openingRows"], 1209);
  EXPECT_EQ(json["unmatched"][1]["id"], kHostileId);
  EXPECT_EQ(json["rows"].size(), 47u);
  EXPECT_EQ(json["stockValue"][2]["closingValue"], -320.0);

  // -1 and an empty end time are the in-memory marks for "no row" and "no end". The JSON has to
  // turn them into null, so that nobody reads -1 as a row number or calculates with a made-up
  // duration.
  r.stoppedAtRow = -1;
  r.endedAt = "";
  json = nlohmann::json::parse(renderJson(r));
  EXPECT_TRUE(json["stoppedAtRow"].is_null());
  EXPECT_TRUE(json["durationSeconds"].is_null());
}

// Texts as written (UTF-8, no \u escapes), money to the cent, quantities and points as stored.
TEST(ClosingReportJson, TextsAsWrittenMoneyToTheCentQuantitiesAsStored) {
  ClosingReport r;
  r.store = "台北南港店";
  // Two sums with the usual binary noise. Rounding to the cent must remove it from money:
  // 1303600.550000003 becomes 1303600.55, and the difference, about 0.30000000000000004, becomes
  // 0.3.
  const double noise = 1303600.550000003, tenths = 0.1 + 0.2;  // 0.30000000000000004
  r.kinds = {{"cost", "", std::nullopt, noise, 1, noise + tenths, 1},
             {"stock", "", std::string("W01"), tenths, 1, tenths, 1},
             {"member_points", "", std::nullopt, tenths, 1, 0, 1}};
  r.unmatched = {
      {.kind = "cost", .cause = "no_master_row", .id = "P1", .value = tenths, .effect = tenths},
      {.kind = "member_points", .cause = "null_id", .id = "", .value = tenths, .effect = -tenths}};
  // The same pair in one entry: the quantity must keep its noise, the value must lose it.
  r.stockValue = {{"W01", tenths, noise}};
  const std::string text = renderJson(r);
  // This searches for a backslash followed by u, the start of a JSON escape. Parsing would turn
  // such escapes back into letters, so it has to be checked on the raw text.
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  EXPECT_NE(text.find("\"store\": \"台北南港店\""), std::string::npos);
  EXPECT_NE(text.find("\"label\": \"期末平均成本\""), std::string::npos);
  EXPECT_EQ(text.find("1303600.550000003"), std::string::npos) << "float noise on money";
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["kinds"][0]["money"], true);
  // Exact comparison is right here: the parser turns the digits 1303600.55 into the same double as
  // the literal does, so any digit left over from the noise would fail.
  EXPECT_EQ(json["kinds"][0]["closingTotal"].get<double>(), 1303600.55);
  EXPECT_EQ(json["kinds"][0]["difference"].get<double>(), 0.3);
  EXPECT_EQ(json["unmatched"][0]["effect"].get<double>(), 0.3);
  EXPECT_EQ(json["stockValue"][0]["closingValue"].get<double>(), 1303600.55);
  // Quantities and points are as the database holds them.
  EXPECT_EQ(json["kinds"][1]["money"], false);
  // Equal to the last bit, so the writer has to print enough digits for the double to survive
  // being written and read back.
  EXPECT_EQ(json["kinds"][1]["closingTotal"].get<double>(), tenths);
  EXPECT_EQ(json["kinds"][2]["closingTotal"].get<double>(), tenths);
  EXPECT_EQ(json["unmatched"][1]["effect"].get<double>(), -tenths);
  EXPECT_EQ(json["stockValue"][0]["closingQuantity"].get<double>(), tenths);
}

// Validates each document with python3-jsonschema (Draft 2020-12) in one run: "1" for a valid
// document, "0" for one the schema rejects; nullopt when the schema itself is not valid.
std::optional<std::string> validate(const std::vector<std::string>& documents,
                                    const std::string& folder) {
  std::string paths;
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::string path = folder + "/doc" + std::to_string(i) + ".json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the Python process opens it.
    std::ofstream(path) << documents[i];
    // The leading blank separates the paths on the command line. They stand in single quotes, so
    // the folder's name must not contain one.
    paths += " '" + path + "'";
  }
  const std::string schema =
      std::string(KESTRANE_SOURCE_DIR) + "/report/closing_report.schema.json";
  // The program itself stands in single quotes for the shell and therefore uses double quotes
  // throughout. The first argument is the schema, the rest are the documents, and one digit is
  // printed for each in the order given. An invalid schema makes check_schema raise, Python exits
  // non-zero and run() returns nullopt.
  const auto out =
      run("python3 -c 'import json,sys,jsonschema\n"
          "v = jsonschema.Draft202012Validator\n"
          "s = json.load(open(sys.argv[1])); v.check_schema(s)\n"
          "print(\"\".join(\"1\" if v(s).is_valid(json.load(open(p))) else \"0\" for p in "
          "sys.argv[2:]))' '" +
          schema + "'" + paths + " 2>/dev/null");
  if (!out) return std::nullopt;
  // Drops the line end that print adds, so that the callers compare digits alone.
  return out->substr(0, out->find('\n'));
}

TEST(ClosingReportJson, ValidatesAgainstItsSchema) {
  if (!run("python3 -c 'import jsonschema' 2>/dev/null")) {
    GTEST_SKIP() << "python3-jsonschema is not installed (scripts/install-deps installs it)";
  }
  TempDir dir;
  ClosingReport failed = sampleReport();
  failed.outcome = Outcome::failed;
  failed.stoppedAtRow = 20;
  // The id is two bytes that are not UTF-8. nlohmann's dump throws on such text by default, so
  // renderJson has to deal with it before the document can be valid.
  failed.unmatched.push_back({"cost", "duplicate_id", "\xA4\xA4", std::nullopt});
  // Built from the defaults, without dates, rows or totals: the barest report there is must still
  // fit the schema.
  ClosingReport refused;
  refused.outcome = Outcome::refused;
  refused.failure = "資料庫正被其他程式使用";
  ClosingReport unknown = sampleReport();  // figures the database could not compute
  unknown.kinds[0].notComputed = "數值超出資料庫能計算的範圍";
  unknown.stockValue.clear();
  unknown.stockValueNotComputed = "數值超出資料庫能計算的範圍";
  std::vector<std::string> documents = {renderJson(sampleReport()), renderJson(failed),
                                        renderJson(refused), renderJson(unknown)};
  // Documents the validator must reject: a wrong outcome, a text count, another version, a
  // missing member.
  const auto json = nlohmann::ordered_json::parse(documents[0]);
  // Each pass starts from a fresh copy of a valid document and spoils one member, so a rejection
  // can be due to that member alone. This proves that the schema does restrict these members.
  for (const char* pointer : {"/outcome", "/kinds/0/closingRows", "/schemaVersion"}) {
    auto broken = json;
    broken[nlohmann::ordered_json::json_pointer(pointer)] = "x";
    documents.push_back(broken.dump());
  }
  auto missing = json;
  missing.erase("committed");
  documents.push_back(missing.dump());

  // Four good documents, three with a wrong value and one without "committed" give four ones and
  // four zeros. A nullopt from validate() is unequal to any text and fails as well.
  EXPECT_EQ(validate(documents, dir.path()), "11110000");
}

// The cases show how the start is put together: host, folders and the last extension go, and
// blanks and inner dots become underscores, so C:\POS\main store.v2.fdb gives main_store_v2. An
// empty store leaves out its part along with its underscore, and a path without a file name falls
// back to "database".
TEST(ReportFiles, BaseNameTakesTheStoreTheDatabaseFileAndTheTimes) {
  // store, database, preview: the name's start (before the hash) and its end (after it).
  const std::vector<std::tuple<std::string, std::string, bool, std::string, std::string>> cases = {
      {"Halvern", "/srv/pos/STORE.FDB", false, "Halvern_STORE-", "_20241231_20250105-215840"},
      {"Halvern", "/srv/pos/STORE.FDB", true, "Halvern_STORE-",
       "_20241231_20250105-215840_preview"},
      {"", "127.0.0.1/3050:C:\\POS\\main store.v2.fdb", false, "main_store_v2-",
       "_20241231_20250105-215840"},
      {"台北 南港店", "localhost:/data/門市.fdb", false, "台北_南港店_門市-",
       "_20241231_20250105-215840"},
      {"", "/data/../", false, "database-", "_20241231_20250105-215840"},
  };
  for (const auto& [store, database, preview, start, end] : cases) {
    const std::string name =
        reportBaseName(store, database, "2024/12/31", "2025/01/05 21:58:40", preview);
    // Sizes are in bytes, with 6 for the hash. This has to be an ASSERT: with a shorter name, the
    // substr calls below could throw instead of reporting a failure.
    ASSERT_EQ(name.size(), start.size() + 6 + end.size()) << name;
    EXPECT_EQ(name.substr(0, start.size()), start);
    // The hash is checked by its form, six lower-case hex digits, and not by its value.
    EXPECT_EQ(name.substr(start.size(), 6).find_first_not_of("0123456789abcdef"), std::string::npos)
        << name;
    EXPECT_EQ(name.substr(start.size() + 6), end);
  }
  // Two stores whose databases share a file name get two names.
  EXPECT_NE(
      reportBaseName("Halvern", "/srv/a/POSDATA.FDB", "2024/12/31", "2025/01/05 21:58:40", false),
      reportBaseName("Halvern", "/srv/b/POSDATA.FDB", "2024/12/31", "2025/01/05 21:58:40", false));
}

TEST(ReportFiles, FolderIsPrivateAndFilesAreOwnerOnlyWhateverTheUmask) {
  // A mask of 022 would leave files readable for others and a mask of 0 writable too, if the modes
  // were left to the defaults. Only modes set on purpose pass both rounds.
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    TempDir dir;
    const std::string folder = dir.path() + "/reports/2024";
    // The umask belongs to the whole process, so it has to be put back on every way out, also when
    // writeReport throws. Otherwise the tests that follow would create their files under the wrong
    // mask.
    const mode_t saved = ::umask(mask);
    ReportFiles first, second;
    try {
      first = writeReport(sampleReport(), folder);
      // The same report into the same folder: the name is taken, so the second set must get "_2"
      // and leave the first as it was.
      second = writeReport(sampleReport(), folder);
    } catch (...) {
      ::umask(saved);
      throw;
    }
    ::umask(saved);
    const auto modeOf = [](const std::string& path) {
      struct stat st {};
      EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
      // The mask 07777 keeps the set-id and sticky bits along with the permissions, so an
      // unexpected one of those would show up too.
      return st.st_mode & 07777;
    };
    // Neither folder existed, so writeReport created both. The one in between must be as private
    // as the last one.
    EXPECT_EQ(modeOf(dir.path() + "/reports"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    const std::string base = reportBaseName(sampleReport().store, sampleReport().database,
                                            "2024/12/31", "2025/01/05 21:58:40", false);
    EXPECT_EQ(first.html, folder + "/" + base + ".html");
    EXPECT_EQ(first.json, folder + "/" + base + ".json");
    EXPECT_EQ(first.csv, folder + "/" + base + ".csv");
    EXPECT_EQ(second.html, folder + "/" + base + "_2.html");
    EXPECT_EQ(second.csv, folder + "/" + base + "_2.csv");
    for (const auto& path :
         {first.html, first.json, first.csv, second.html, second.json, second.csv}) {
      EXPECT_EQ(modeOf(path), 0600u) << path << " umask " << mask;
    }
    // The files hold exactly what the render functions return. This also needs rendering to depend
    // on the report's values alone, since the report is rendered anew for the comparison.
    EXPECT_EQ(readFile(first.html), renderHtml(sampleReport()));
    EXPECT_EQ(readFile(first.json), renderJson(sampleReport()));
    EXPECT_EQ(readFile(first.csv), renderCsv(sampleReport()));
  }
}

TEST(ReportFiles, AFileWhereTheFolderShouldBeIsAnError) {
  TempDir dir;
  // An ordinary file takes the folder's name, so the folder can be neither created nor used.
  std::ofstream(dir.path() + "/reports") << "x";
  EXPECT_THROW(writeReport(sampleReport(), dir.path() + "/reports"), kestrane::Error);
}

// The page as a browser draws it: a screenshot to look at, the DOM it built, and the text of
// the printed page.
TEST(ClosingReportBrowser, HeadlessChromiumRendersTheTotals) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "no " << chromium << " (scripts/install-deps installs chromium)";
  }
  // The pictures go next to the build's program folder and not into the temporary one, as they are
  // meant to be looked at after the run.
  const fs::path output = fs::path(KESTRANE_BIN_DIR).parent_path() / "tests" / "output";
  fs::create_directories(output);
  TempDir dir;
  const std::string page = dir.path() + "/report.html";
  std::ofstream(page) << renderHtml(sampleReport());
  // The common start of each command, ending in a blank so that options can follow. The profile
  // lies in the test's own folder, which keeps the browser apart from a user's profile and from
  // other runs, and timeout ends a browser that hangs after 120 seconds.
  const std::string browser =
      "timeout 120 " + chromium +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --hide-scrollbars --user-data-dir='" +
      dir.path() + "/profile' ";

  const std::string png = (output / "report.png").string();
  // A picture from an earlier run would otherwise pass the checks below even if the browser wrote
  // none.
  fs::remove(png);
  ASSERT_TRUE(run(browser + "--window-size=1100,3400 --screenshot='" + png + "' 'file://" + page +
                  "' >/dev/null 2>&1"));
  const std::string image = readFile(png);
  // An ASSERT, as the next line reads bytes 1 to 3 of the image, the letters in a PNG file's
  // signature.
  ASSERT_GT(image.size(), 10000u);
  EXPECT_EQ(image.substr(1, 3), "PNG");

  const auto dom = run(browser + "--dump-dom 'file://" + page + "' 2>/dev/null");
  ASSERT_TRUE(dom);
  EXPECT_EQ(dom->find("<script"), std::string::npos);
  // The browser writes its DOM back as HTML. There < and > in text stay escaped but quotes come
  // out as they are, so the id looks different from the one in the rendered page.
  EXPECT_NE(dom->find("&lt;script&gt;alert('x')&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(tableRow(*dom, "<tr data-kind=\"member_points\">").find("✘ 未說明 -0.01"),
            std::string::npos);

  // The skip comes this late on purpose of order: the picture and the DOM have been checked by
  // now, and just the printed text needs pdftotext.
  if (!run("command -v pdftotext >/dev/null")) {
    GTEST_SKIP() << "no pdftotext (poppler-utils): the printed text is not checked";
  }
  const std::string pdf = dir.path() + "/report.pdf";
  ASSERT_TRUE(run(browser + "--no-pdf-header-footer --print-to-pdf='" + pdf + "' 'file://" + page +
                  "' >/dev/null 2>&1"));
  const auto text = run("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  ASSERT_TRUE(text);
  // On paper the hostile id reads as plain characters, which shows that the escaping is undone for
  // the reader but was not run as markup.
  for (const char* shown : {"期末結轉報表", "1,234,567.89", "88,000.50", "-3,200.75", "52,310.00",
                            "52,274.99", "-0.01", "✘", "<script>alert('x')", "TRG_STORE_QTY_BU"}) {
    EXPECT_NE(text->find(shown), std::string::npos) << shown << "\n" << *text;
  }
}

// The demo store's stored value: 300 cards a member and a sub-card both hold, each written
// twice, 1,275,010 more at opening than at closing.
ClosingReport storedValueReport() {
  ClosingReport r = sampleReport();
  // Replaces the sample's stored_value entry, so its place in sampleReport() must not change.
  // 8,099,805 - 6,824,795 = 1,275,010, and 5,400 - 5,100 = 300 rows. The cards' effects have to
  // add up to that amount for the status to be amber.
  r.kinds[4] = {"stored_value", "", std::nullopt, 6824795, 5100, 8099805, 5400};
  const auto cards = storedValueCards();
  r.unmatched.insert(r.unmatched.end(), cards.begin(), cards.end());
  return r;
}

// Without blanks and line ends: a name wrapped on paper reads back whole.
std::string withoutBlanks(const std::string& text) {
  // Works byte by byte, which is safe for UTF-8, as the bytes of longer characters are all above
  // 127. The form feed is dropped because pdftotext writes one between pages, where a text may be
  // split.
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\f') out += c;
  return out;
}

// What an accountant files: the stored value's difference amber with its amount and direction,
// every one of its 300 cards on paper (250 of them folded on screen), and names longer than
// their column wrapped, not cut. The screen's balances and the printed list are kept as
// pictures in tests/output.
TEST(ClosingReportBrowser, StoredValueAmberEveryCardPrintedLongNamesWhole) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no " << chromium << " (scripts/install-deps installs chromium)";
  if (!run("command -v pdftotext >/dev/null && command -v pdftoppm >/dev/null"))
    GTEST_SKIP() << "no pdftotext (poppler-utils)";
  ClosingReport r = storedValueReport();
  // The two names are 80 and 84 characters long and hold no blanks. That makes them overflow their
  // columns unless the page breaks them, and it lets withoutBlanks() put the pieces together
  // again.
  const std::string longTrigger = "TRG_" + std::string(56, 'X') + "_AFTER_INSERT_UPDATE";
  const std::string longTable = "POS_SUB_HISTORY_" + std::string(60, 'Y') + "_ARCHIVE";
  r.triggersLeftOff.push_back(longTrigger);
  r.writesWhileOff.push_back({"pos.exe", "CASHIER", "10.0.0.8", longTable, 1, 2, 3});
  TempDir dir;
  const std::string page = dir.path() + "/report.html";
  const std::string html = renderHtml(r);
  std::ofstream(page) << html;
  // One colour for an explained difference, the window's and the terminal's too.
  EXPECT_NE(html.find(std::string(".explained { color: ") + toneColour(Tone::explained)),
            std::string::npos);
  EXPECT_NE(
      tableRow(html, "<tr data-kind=\"stored_value\">")
          .find("<td class=\"status explained\">△ 期初比期末多 1,275,010.00，已逐筆說明</td>"),
      std::string::npos)
      << tableRow(html, "<tr data-kind=\"stored_value\">");
  const std::string browser = "timeout 120 " + chromium +
                              " --headless --no-sandbox --disable-gpu --no-first-run"
                              " --hide-scrollbars --disable-background-networking"
                              " --disable-component-update --user-data-dir='" +
                              dir.path() + "/profile' ";
  const fs::path output = fs::path(KESTRANE_BIN_DIR).parent_path() / "tests" / "output";
  fs::create_directories(output);
  const std::string screen = (output / "report-stored-value.png").string();
  ASSERT_TRUE(run(browser + "--window-size=1100,1500 --screenshot='" + screen + "' 'file://" +
                  page + "' >/dev/null 2>&1"));
  EXPECT_GT(fs::file_size(screen), 10000u);

  const std::string pdf = dir.path() + "/report.pdf";
  ASSERT_TRUE(run(browser + "--no-pdf-header-footer --print-to-pdf='" + pdf + "' 'file://" + page +
                  "' >/dev/null 2>&1"));
  // Read without -layout, which would put the neighbouring columns of a line between the two
  // halves of a wrapped name.
  const auto text = run("pdftotext '" + pdf + "' - 2>/dev/null");
  ASSERT_TRUE(text);
  const std::string flat = withoutBlanks(*text);
  // The ids run from VC000000 to VC000299. Those past the fiftieth are folded on screen, so
  // finding them all proves that printing opens the fold.
  for (int i = 0; i < 300; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "VC%06d", i);
    EXPECT_NE(flat.find(id), std::string::npos) << id;
  }
  // The expected text goes through the same function as the page, since it holds a blank of its
  // own.
  EXPECT_NE(flat.find(withoutBlanks("期初比期末多 1,275,010.00，已逐筆說明")), std::string::npos);
  EXPECT_NE(flat.find(longTrigger), std::string::npos) << *text;
  EXPECT_NE(flat.find(longTable), std::string::npos) << *text;
  // The printed page that lists the cards, kept to be looked at.
  const auto info = run("pdfinfo '" + pdf + "'");
  ASSERT_TRUE(info);
  // The 6 is the length of "Pages:"; stoi skips the blanks between it and the number.
  const int pages = std::stoi(info->substr(info->find("Pages:") + 6));
  // Looks for the page with the heading of the stored value list, as its number depends on how the
  // browser breaks the report. The first hit is drawn and ends the loop.
  for (int n = 1; n <= pages; ++n) {
    const std::string number = std::to_string(n);
    const auto pageText =
        run("pdftotext -f " + number + " -l " + number + " '" + pdf + "' - 2>/dev/null");
    if (!pageText || pageText->find("會員儲值餘額（300 筆）") == std::string::npos) continue;
    // With -singlefile, pdftoppm adds just the extension and no page number, so the picture has
    // the same name whichever page it was.
    ASSERT_TRUE(run("pdftoppm -r 60 -png -f " + number + " -l " + number + " -singlefile '" + pdf +
                    "' '" + (output / "report-stored-value-print").string() + "'"));
    break;
  }
  EXPECT_TRUE(fs::exists(output / "report-stored-value-print.png"));
}

// The share of a page's pixels that are not white, from pdftoppm's greyscale PGM (P5).
double inkOf(const std::string& pgm) {
  // A P5 file is a short text header, magic, width, height and largest value, followed by one raw
  // byte per pixel for a largest value of 255. Anything else returns -1, which is below any share
  // of ink and so fails the caller's check.
  std::istringstream in(pgm);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  // Exactly one blank separates the header from the pixels. Skipping more would eat pixels whose
  // value happens to be that of a blank.
  in.get();
  if (magic != "P5" || width <= 0 || height <= 0 || maximum != 255) return -1;
  const std::string pixels = pgm.substr(static_cast<size_t>(in.tellg()));
  if (pixels.size() < static_cast<size_t>(width) * height) return -1;
  long ink = 0;
  // The cast to unsigned matters: where char is signed, white (255) would read as -1 and count as
  // ink. The limit of 200 leaves out very light shades. Width is widened before the
  // multiplication, so the product cannot overflow an int.
  for (size_t k = 0; k < static_cast<size_t>(width) * height; ++k)
    if (static_cast<unsigned char>(pixels[k]) < 200) ++ink;
  return static_cast<double>(ink) / (static_cast<double>(width) * height);
}

// What an accountant files: the report printed to A4 by a browser. Every page headed by the
// store, the period end and its number; each chart on one page with every bar; no page left
// almost empty. The pages are kept as images in tests/output to be looked at.
TEST(ClosingReportBrowser, PrintsOnA4WithEveryChartWhole) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no " << chromium << " (scripts/install-deps installs chromium)";
  if (!run("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null"))
    GTEST_SKIP() << "no pdftoppm (poppler-utils)";
  // The demo store's shape: five warehouses, the 47 rows of the step table.
  ClosingReport r = sampleReport();
  r.store = "台北南港店";
  // The cents are there to be rounded: the chart shows whole amounts, so 29359099.99 must appear
  // as 29,359,100 and 29487246.8 as 29,487,247.
  r.stockValue = {{"W01", 40392, 25650784.37},
                  {"W02", 48329, 30470911.35},
                  {"W03", 45885, 29359099.99},
                  {"W04", 48177, 32250059},
                  {"W05", 44231, 29487246.8}};
  TempDir dir;
  const std::string page = dir.path() + "/report.html";
  std::ofstream(page) << renderHtml(r);
  const std::string pdf = dir.path() + "/report.pdf";
  ASSERT_TRUE(run("timeout 120 " + chromium +
                  " --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars"
                  " --disable-background-networking --disable-component-update --user-data-dir='" +
                  dir.path() + "/profile' --no-pdf-header-footer --print-to-pdf='" + pdf +
                  "' 'file://" + page + "' >/dev/null 2>&1"));
  const auto info = run("pdfinfo '" + pdf + "'");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("(A4)"), std::string::npos) << *info;
  const size_t at = info->find("Pages:");
  // Stops here if the line is missing, as the position is used for substr next.
  ASSERT_NE(at, std::string::npos) << *info;
  const int pages = std::stoi(info->substr(at + 6));
  // The bounds are loose on purpose of layout changes, yet catch both extremes: a page scaled down
  // to fit and a report broken up by too many page breaks.
  EXPECT_GE(pages, 3) << "a whole report on too few pages: shrunk past reading";
  EXPECT_LE(pages, 8) << "a report spread over too many pages";

  const fs::path output = fs::path(KESTRANE_BIN_DIR).parent_path() / "tests" / "output";
  fs::create_directories(output);
  for (int n = 1; n <= pages; ++n) {
    // Adds the page's number to each failure message in this round, as the checks are the same for
    // each page.
    SCOPED_TRACE("page " + std::to_string(n));
    const std::string number = std::to_string(n);
    const auto text =
        run("pdftotext -layout -f " + number + " -l " + number + " '" + pdf + "' - 2>/dev/null");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("台北南港店"), std::string::npos) << *text;
    EXPECT_NE(text->find("期末日期 2024/12/31"), std::string::npos) << *text;
    // Both numbers come from the browser's page counters, so the total has to match what pdfinfo
    // counted.
    EXPECT_NE(text->find("第 " + number + " 頁，共 " + std::to_string(pages) + " 頁"),
              std::string::npos)
        << *text;
    // Each chart whole on the page that heads it: every bar's label and value.
    if (text->find("各倉庫期末庫存金額\n") != std::string::npos) {
      // All five warehouses and their amounts must be on the page that carries the chart's
      // heading. A chart split across two pages would leave some of them on the next one.
      for (const char* bar : {"W01", "W02", "W03", "W04", "W05", "25,650,784", "30,470,911",
                              "29,359,100", "32,250,059", "29,487,247"})
        EXPECT_NE(text->find(bar), std::string::npos) << bar << "\n" << *text;
    }
    if (text->find("各步驟耗時\n") != std::string::npos) {
      // Each step is looked for as its number, a blank and its text, as the chart labels it. Row
      // 46 has no text, so there it is the number and the blank.
      for (const auto& row : r.rows)
        EXPECT_NE(text->find(std::to_string(row.row) + " " + row.text), std::string::npos)
            << row.row << "\n"
            << *text;
      EXPECT_NE(text->find("63.25 秒"), std::string::npos) << *text;
    }
    const std::string image = (output / ("report-print-" + number)).string();
    // At 30 dots per inch an A4 page is about 248 by 351 pixels, small but enough to measure ink.
    // With -gray the file is a PGM, the format inkOf() reads.
    ASSERT_TRUE(run("pdftoppm -r 30 -gray -f " + number + " -l " + number + " -singlefile '" + pdf +
                    "' '" + image + "'"));
    const double ink = inkOf(readFile(image + ".pgm"));
    // 1.5 percent of such a page is about 1,300 dark pixels. The heading and page number printed
    // on every page are there even without content, so the limit has to lie above what they give.
    EXPECT_GT(ink, 0.015) << "an almost empty page";
  }
  // Both charts were found, each on one page.
  const auto all = run("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  ASSERT_TRUE(all);
  // The page-by-page checks run just where a heading is found. Counting the headings over the
  // whole text makes sure that they did run, and once for each chart.
  EXPECT_EQ(countOf(*all, "各倉庫期末庫存金額\n"), 1u) << *all;
  EXPECT_EQ(countOf(*all, "各步驟耗時\n"), 1u) << *all;
}

}  // namespace
}  // namespace kestrane::report
