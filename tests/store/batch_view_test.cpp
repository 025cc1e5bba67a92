// What a terminal shows of a batch, at the level of its lines: at 80 columns with names up to
// 20 cells nothing is wider than the terminal and the store lines stand under each other; the
// estimate comes from the stores that closed, never from a failed one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "report/chain_summary.h"
#include "store/batch_log.h"
#include "store/batch_view.h"
#include "tests/support/store_fixture.h"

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

// The chain's page from the logs of several batches, in the order they ran: each store once,
// with its latest state; a later batch that found a store closed, or never began it, keeps what
// the batch that closed it did; a killed batch counts with what its log says; a preview and
// another period end do not count.
TEST(ChainPage, EachStoreOnceWithItsLatestState) {
  test::TempDir dir;
  const std::string batches = dir.path() + "/batches";
  const auto write = [&](const std::string& run, const std::vector<std::string>& lines) {
    std::filesystem::create_directories(batches + "/" + run);
    std::ofstream log(batches + "/" + run + "/batch-log.jsonl");
    for (const auto& line : lines) log << line << "\n";
  };
  const auto started = [](const char* end, bool preview) {
    return std::string(R"({"run":"r","time":"t0","event":"batch_started","storesFile":"s.ini",)") +
           R"("periodEnd":")" + end + R"(","preview":)" + (preview ? "true" : "false") +
           R"(,"jobs":2,"stores":["A","B","C"]})";
  };
  const auto ended = [](const char* store, const char* state, const std::string& figures) {
    return std::string(R"({"run":"r","time":"t1","event":"ended","store":")") + store +
           R"(","state":")" + state + R"(","message":"m )" + store + R"(","figures":{)" + figures +
           "}}";
  };
  // 1: A closed (its report, triggers left off), B failed, C unreachable; 68 s on the wall.
  write(
      "20050101-010000_20041231",
      {started("2004/12/31", false),
       ended(
           "A", "closed",
           R"("seconds":60,"report":"a.html","triggerNames":["T1","T2"],"backupFile":"/b/a.gbk")"),
       ended("B", "failed", R"("seconds":50)"),
       R"({"run":"r","time":"t1","event":"checked","store":"C","state":"unreachable","message":"down"})",
       R"({"run":"r","time":"t2","event":"batch_ended","seconds":68,"stores":[]})"});
  // A preview and another period end in between: not part of the page.
  write("20050101-015000_20041231_preview",
        {started("2004/12/31", true), ended("B", "previewed", "")});
  write("20050101-015500_20051231", {started("2005/12/31", false), ended("B", "closed", "")});
  // 2, killed: A found closed, B closed, C never began; its log ends there.
  write(
      "20050101-020000_20041231",
      {started("2004/12/31", false),
       R"({"run":"r","time":"t1","event":"checked","store":"A","state":"already_closed","message":""})",
       ended("B", "closed", R"("seconds":40,"report":"b.html","archiveFile":"/a/b.FDB")"),
       R"({"run":"r","time":"t1","event":"checked","store":"C","state":"not_checked","message":""})",
       R"({"run":"r","time":"t3","event":"ended","sto)"});
  const report::ChainSummary page = chainOfPeriod(batches, "2004/12/31");
  EXPECT_EQ(page.runs,
            (std::vector<std::string>{"20050101-010000_20041231", "20050101-020000_20041231"}));
  ASSERT_EQ(page.stores.size(), 3u);
  struct Expected {
    const char* name;
    const char* outcome;
    const char* report;
  };
  const Expected expected[] = {{"A", "closed", "20050101-010000_20041231/a.html"},
                               {"B", "closed", "20050101-020000_20041231/b.html"},
                               {"C", "unreachable", ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(page.stores[i].name, expected[i].name);
    EXPECT_EQ(report::outcomeKey(page.stores[i].outcome), expected[i].outcome);
    EXPECT_EQ(page.stores[i].report, expected[i].report);
  }
  EXPECT_EQ(page.stores[0].triggersLeftOff, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(page.stores[0].backupFile, "/b/a.gbk");
  EXPECT_EQ(page.stores[1].archiveFile, "/a/b.FDB");
  EXPECT_EQ(page.stores[2].message, "down");
  EXPECT_DOUBLE_EQ(page.wallSeconds, 68);  // the killed batch never said its time

  // The page's total is the time on the wall, not the stores' added up (100 s, 1:40).
  const std::string html = report::renderChainHtml(page);
  const auto total = html.find("<tr class=\"total\">");
  ASSERT_NE(total, std::string::npos);
  const std::string row = html.substr(total, html.find("</tr>", total) - total);
  EXPECT_NE(row.find("1:08"), std::string::npos) << row;
  EXPECT_EQ(row.find("1:40"), std::string::npos) << row;
}

}  // namespace
}  // namespace kestrane::store
