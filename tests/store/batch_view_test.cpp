// What a terminal shows of a batch, at the level of its lines: at 80 columns with names up to
// 20 cells nothing is wider than the terminal and the store lines stand under each other; the
// estimate comes from the stores that closed, never from a failed one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "store/batch_view.h"

namespace kestrane::store {
namespace {

// A store the pre-flight found ready, with its counts; Firebird 4 and a forced-writes warning
// make the row as wide as a row gets.
StoreCheck readyStore(const std::string& name, long headers, long lines) {
  StoreCheck check;
  check.store.name = name;
  check.state = Readiness::ready;
  rollover::PreFlight preFlight(*rollover::PeriodEnd::parse("2004/12/31"));
  preFlight.periodStart = "2004/01/01";
  preFlight.totalHeaders = headers;
  preFlight.totalLines = lines;
  preFlight.forcedWritesOff = true;
  preFlight.newestBackup = rollover::BackupSeen{};  // none found
  preFlight.server = {"LI-V4.0.5.3140 Firebird 4.0", 13, 0};
  check.preFlight = std::move(preFlight);
  return check;
}

// Names of 4 to 20 cells (Chinese takes two), one of 21 that must be cut, one of plain letters.
const std::vector<std::string> kNames = {"台北店",
                                         "高雄左營新光三越門市",
                                         "Taoyuan-Station-1",
                                         "新竹巨城B1美食街店A",
                                         "台中大遠百十二樓特賣會場",
                                         "X"};

TEST(BatchView, NoLineIsWiderThanAnEightyColumnTerminal) {
  for (const int columns : {80, 79, 60}) {
    SCOPED_TRACE(columns);
    std::vector<StoreCheck> checks;
    for (const auto& name : kNames) checks.push_back(readyStore(name, 1234567, 98765432));
    const auto table = checkTableLines(checks, columns);
    ASSERT_EQ(table.size(), checks.size() + 1);
    for (const auto& line : table) EXPECT_LE(platform::displayWidth(line), columns) << line;
    // The header is one line and every store's name up to 20 cells is there in full.
    EXPECT_TRUE(table[0].starts_with("門市")) << table[0];
    for (std::size_t k = 0; columns >= 79 && k < kNames.size(); ++k) {
      if (platform::displayWidth(kNames[k]) > 20) continue;
      EXPECT_NE(table[k + 1].find(kNames[k]), std::string::npos) << table[k + 1];
    }

    LiveState state;
    state.clock = "23:59:59";
    state.nameWidth = 24;
    for (std::size_t k = 0; k < kNames.size(); ++k)
      state.running.push_back({kNames[k], "結轉", static_cast<int>(k * 9), 3725.0});
    state.done = 123;
    state.failed = 45;
    state.waiting = 678;
    state.percent = 100;
    state.elapsed = 36000;
    state.remaining = 35999;
    state.stopping = true;
    for (const auto& line : liveLines(state, columns))
      EXPECT_LE(platform::displayWidth(line), columns) << line;
  }
}

TEST(BatchView, StoreLinesAlignByDisplayWidth) {
  LiveState state;
  state.clock = "01:02:03";
  for (const auto& name : kNames) {
    state.running.push_back({name, "結轉", 12, 61});
    state.nameWidth = std::max(state.nameWidth, platform::displayWidth(name));
  }
  const auto lines = liveLines(state, 0);
  ASSERT_EQ(lines.size(), kNames.size() + 1);
  // The step stands at the same column on every store line, whatever the name's script.
  for (std::size_t k = 0; k < kNames.size(); ++k) {
    const auto at = lines[k].find("結轉");
    ASSERT_NE(at, std::string::npos) << lines[k];
    EXPECT_EQ(platform::displayWidth(lines[k].substr(0, at)), 2 + 20 + 2) << lines[k];
    EXPECT_NE(lines[k].find("12/46"), std::string::npos) << lines[k];
    EXPECT_NE(lines[k].find("01:01"), std::string::npos) << lines[k];
  }
  // The total line: clock, percent, elapsed, and no estimate before a store closed.
  EXPECT_TRUE(lines.back().starts_with("01:02:03  0%  已用 00:00  預計還要 估算中"))
      << lines.back();
}

TEST(BatchView, TheEstimateComesFromClosedStoresOnly) {
  // Three stores of the same size, two at a time.
  const std::vector<StoreCheck> checks = {
      readyStore("一", 4000, 5000), readyStore("二", 4000, 5000), readyStore("三", 4000, 5000)};
  BatchEstimate estimate(checks, 2);
  EXPECT_EQ(estimate.percent(), 0);
  estimate.started(0, 0);
  estimate.started(1, 0);
  estimate.position(1, 23);
  EXPECT_EQ(estimate.percent(), 16);  // half of one store of three
  // The only store ended failed after 5 s: no pace is known, and no 00:00 is made up.
  estimate.ended(0, false, 5);
  EXPECT_FALSE(estimate.remaining(5).has_value());
  EXPECT_EQ(estimate.percent(), 50);  // one of three ended, half of another
  // The second closed in 20 s: the third, started at 20 s, needs about as long.
  estimate.ended(1, true, 20);
  estimate.started(2, 20);
  ASSERT_TRUE(estimate.remaining(25).has_value());
  EXPECT_DOUBLE_EQ(*estimate.remaining(25), 15);
  EXPECT_DOUBLE_EQ(*estimate.remaining(60), 0);  // late, never negative
  estimate.ended(2, true, 20);
  EXPECT_EQ(estimate.percent(), 100);
  EXPECT_DOUBLE_EQ(*estimate.remaining(60), 0);
}

// Notes under the table keep to the terminal, indented, and lose nothing but the blanks at the
// breaks.
TEST(BatchView, NotesBreakToTheTerminal) {
  const std::vector<std::string> notes = {
      "找不到這個資料庫的備份（/srv/data/高雄左營新光三越門市/POSDATA.FDB，開帳日期 2004/01/01 "
      "之後）：建議先備份這個資料庫，再開始結轉。",
      "dbExpress Error: Firebird error 335544421\nSQL Server Error: connection rejected by "
      "remote interface, and a long English line that has blanks to break at nicely enough",
      "/a/path/without/any/blank/that/is/much/longer/than/the/terminal/is/wide/so/it/breaks/"
      "anywhere/POSDATA.FDB",
      "短"};
  for (const auto& note : notes) {
    SCOPED_TRACE(note);
    std::string rejoined, unbroken;
    for (const auto& line : noteLines(note, 79)) {
      EXPECT_LE(platform::displayWidth(line), 79) << line;
      ASSERT_TRUE(line.starts_with("    ")) << line;
      rejoined += line.substr(4);
    }
    for (char c : note)
      if (c != ' ' && c != '\n') unbroken += c;
    std::erase(rejoined, ' ');
    EXPECT_EQ(rejoined, unbroken);
  }
  EXPECT_EQ(noteLines("一行\n兩行", 0, 2), (std::vector<std::string>{"  一行", "  兩行"}));
}

TEST(BatchView, ClockText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "00:00"}, {59.4, "00:59"}, {65, "01:05"}, {3599, "59:59"}, {3725, "1:02:05"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clockText(seconds), text) << seconds;
}

}  // namespace
}  // namespace kestrane::store
