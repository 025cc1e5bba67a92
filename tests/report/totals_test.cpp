// The totals as a manager reads them, from values alone: one result per kind in the same words
// everywhere, a terminal layout that fits its width with every number whole, and the listed
// rows as a CSV a spreadsheet opens.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "report/closing_report.h"
#include "report/closing_report_totals.h"
#include "report/text_format.h"
#include "tests/report/stored_value_cards.h"

namespace kestrane::report {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The demo store's shape: the stored value 1,275,010 more at opening than at closing, explained
// by its cards; the rest agree, but one kind with a cent the rows do not explain and one not
// computed.
ClosingReport demoLike() {
  ClosingReport r;
  r.committed = true;
  r.kinds = {
      {"stock", "", std::string("W01"), 40392, 4210, 40392, 4210},
      {"cost", "", std::nullopt, 915230.4, 5120, 915230.4, 5120},
      {"stored_value", "", std::nullopt, 6824795, 300, 8099805, 600},
      {"vendor_payables", "", std::nullopt, -3200.75, 41, -3200.74, 41},
      {"customer_advances", "", std::nullopt, 0, 0, 0, 0, {}, "合計超出資料庫數字的範圍"},
  };
  r.unmatched = storedValueCards();
  return r;
}

TEST(TotalsResult, SaysAgreementOnlyWhenTheTotalsAgreeAndTheDirectionOfADifference) {
  const ClosingReport r = demoLike();
  const std::vector<std::tuple<size_t, std::string, Tone>> cases = {
      {0, "相符", Tone::agrees},
      {1, "相符", Tone::agrees},
      {2, "期初比期末多 1,275,010.00，已逐筆說明", Tone::explained},
      {3, "未說明 +0.01（本工具的錯誤）", Tone::wrong},
      {4, "無法計算（原因見結轉報表）", Tone::unknown},
  };
  for (const auto& [index, text, tone] : cases) {
    EXPECT_EQ(resultText(r, r.kinds[index]), text) << index;
    EXPECT_EQ(resultTone(r, r.kinds[index]), tone) << index;
  }
  // Less at opening: the other direction, with the amount.
  ClosingReport less;
  less.kinds = {{"member_amounts", "", std::nullopt, 100, 3, 72, 3}};
  less.unmatched = {{"member_amounts", "no_master_row", "M1", 28.0, -28.0}};
  EXPECT_EQ(resultText(less, less.kinds[0]), "期初比期末少 28.00，已逐筆說明");
  // An explained difference is never green, nor the tool's error red.
  EXPECT_STRNE(toneColour(Tone::explained), toneColour(Tone::agrees));
  EXPECT_STRNE(toneColour(Tone::explained), toneColour(Tone::wrong));
}

TEST(TotalsTable, CellsPerKindAndNotesThatCanBeActedOn) {
  const TotalsTable table = totalsTable(demoLike());
  ASSERT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(table.columns, (std::vector<std::string>{"項目", "期末合計", "筆數", "期初合計", "筆數",
                                                     "差額", "結果"}));
  const TotalsRow& stored = table.rows[2];
  EXPECT_EQ(stored.name, "會員儲值餘額");
  EXPECT_EQ(stored.closing, "6,824,795.00");
  EXPECT_EQ(stored.closingRows, "300");
  EXPECT_EQ(stored.opening, "8,099,805.00");
  EXPECT_EQ(stored.openingRows, "600");
  EXPECT_EQ(stored.difference, "1,275,010.00");
  EXPECT_EQ(stored.tone, Tone::explained);
  EXPECT_EQ(table.rows[0].name, "期末庫存數量 W01");
  EXPECT_EQ(table.rows[4].closing, "—");
  std::string notes;
  for (const auto& note : table.notes) notes += note;
  EXPECT_NE(notes.find("300 筆資料沒有一對一結轉"), std::string::npos) << notes;
  EXPECT_NE(notes.find("CSV"), std::string::npos) << notes;
  EXPECT_NE(notes.find("1 項差額無法逐筆說明"), std::string::npos) << notes;
  // After a committed close nobody is told to run it again.
  EXPECT_EQ(notes.find("重新結轉"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("再結轉"), std::string::npos) << notes;
  ClosingReport preview = demoLike();
  preview.preview = true;
  preview.committed = false;
  const TotalsTable previewed = totalsTable(preview);
  EXPECT_TRUE(previewed.heading.starts_with("預覽的數字核對")) << previewed.heading;
  EXPECT_EQ(previewed.columns[3], "期初合計（將寫入）");
  for (const auto& note : previewed.notes) EXPECT_EQ(note.find("備份還原"), std::string::npos);
}

// The figures of a table row, as they must appear whole in any layout.
std::vector<std::string> figuresOf(const TotalsRow& row) {
  return {row.closing, row.opening, row.difference};
}

// Width of the terminal, the layout expected (a header only the full table has, one only the
// compact one has, a line only the blocks have).
TEST(TotalsText, FitsTheTerminalWithEveryNumberWhole) {
  const ClosingReport r = demoLike();
  const TotalsTable table = totalsTable(r);
  const std::regex numberInLine("[-+]?[0-9][0-9,]*(\\.[0-9]+)?");
  const std::vector<std::tuple<int, std::string>> cases = {
      {0, "full"},    {140, "full"},  {100, "full"},  {80, "compact"},
      {60, "blocks"}, {50, "blocks"}, {40, "blocks"},
  };
  for (const auto& [columns, layout] : cases) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::string text = totalsText(r, columns);
    const auto lines = linesOf(text);
    if (columns > 0)
      for (const auto& line : lines)
        EXPECT_LT(platform::displayWidth(line), columns) << line << "\n" << text;
    // Every figure appears as a whole number on some line.
    std::vector<std::string> numbers;
    for (const auto& line : lines)
      for (std::sregex_iterator m(line.begin(), line.end(), numberInLine), end; m != end; ++m)
        numbers.push_back(m->str());
    for (const auto& row : table.rows)
      for (const auto& figure : figuresOf(row)) {
        if (figure == "—") continue;
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), figure), numbers.end())
            << figure << "\n"
            << text;
      }
    const bool full =
        text.find("筆數") != std::string::npos && text.find("  項目") != std::string::npos;
    const bool blocks = text.find("\n    期末合計  ") != std::string::npos;
    EXPECT_EQ(layout == "full", full) << text;
    EXPECT_EQ(layout == "blocks", blocks) << text;
    EXPECT_EQ(layout == "compact", !full && !blocks && text.find("\n項目 ") != std::string::npos)
        << text;
    // The explained difference is said with its direction in every layout; never 「相符」.
    EXPECT_NE(text.find("期初"), std::string::npos);
    for (const auto& line : lines)
      if (line.find("會員儲值餘額") != std::string::npos && layout != "blocks") {
        EXPECT_TRUE(line.find("期初多，已說明") != std::string::npos ||
                    line.find("期初比期末多 1,275,010.00，已逐筆說明") != std::string::npos)
            << line;
        EXPECT_EQ(line.find("相符"), std::string::npos) << line;
      }
  }
  EXPECT_NE(totalsText(r, 50).find("結果      期初比期末多，已逐筆說明"), std::string::npos)
      << totalsText(r, 50);
}

TEST(TotalsText, ColoursOnlyTheResultsAsTheReportDoes) {
  const std::string text = totalsText(demoLike(), 100, true);
  EXPECT_NE(text.find("\x1b[32m相符\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[33m期初多，已說明\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[31m無法計算\x1b[0m"), std::string::npos) << text;
  // Wide enough for the whole sentences: the same colours on them.
  EXPECT_NE(totalsText(demoLike(), 140, true)
                .find("\x1b[33m期初比期末多 1,275,010.00，已逐筆說明\x1b[0m"),
            std::string::npos);
  EXPECT_EQ(totalsText(demoLike(), 120, false).find('\x1b'), std::string::npos);
}

TEST(WrapWidth, BreaksBetweenWordsAndNeverInsideANumber) {
  struct Case {
    std::string text;
    int columns;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"期初比期末多 1,275,010.00，已逐筆說明",
       20,
       {"期初比期末多", "1,275,010.00，已逐筆", "說明"}},
      {"有 300 筆資料沒有一對一結轉", 12, {"有 300 筆資", "料沒有一對一", "結轉"}},
      {"路徑 /tmp/a/very/long/path/name.csv 已寫入",
       12,
       {"路徑", "/tmp/a/very/long/path/name.csv", "已寫入"}},
      {"請按「6.Trigger 復原」", 10, {"請按", "「6.Trigger", "復原」"}},
      {"short", 40, {"short"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapWidth(c.text, c.columns), c.lines) << c.text;
  EXPECT_EQ(wrapWidth("一二三四五六", 6, "  "),
            (std::vector<std::string>{"一二三", "  四五", "  六"}));
}

TEST(Csv, EveryListedRowForASpreadsheet) {
  ClosingReport r = demoLike();
  r.unmatched.push_back(
      {"stock", "no_master_row", "=HYPERLINK(\"x\"),1", 2.5, -2.5, std::string("W01"), 0, 1});
  r.unmatched.push_back({"member_points", "null_id", "", std::nullopt, 0});
  const std::string csv = renderCsv(r);
  ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF項目,範圍,編號,原因,數值,影響（期初 − 期末）\r\n"));
  const auto lines = linesOf(csv);
  ASSERT_EQ(lines.size(), 303u);
  EXPECT_EQ(lines[1],
            "會員儲值餘額,,VC000000,這張卡由 2 列持有（會員與副卡），每列都寫入同一筆儲值,"
            "4260.00,4260.00\r");
  EXPECT_EQ(lines[300],
            "會員儲值餘額,,VC000299,這張卡由 2 列持有（會員與副卡），每列都寫入同一筆儲值,"
            "4250.00,4250.00\r");
  // A text a spreadsheet would run as a formula is kept text; a comma or a quote is quoted.
  EXPECT_TRUE(lines[301].starts_with("期末庫存數量,W01,\"'=HYPERLINK(\"\"x\"\"),1\","))
      << lines[301];
  EXPECT_TRUE(lines[301].ends_with(",2.50,-2.50\r")) << lines[301];
  EXPECT_EQ(lines[302], "會員點數,,（空白）,編號空白：這筆期末值沒有寫回任何一列,,0.00\r");
}

}  // namespace
}  // namespace kestrane::report
