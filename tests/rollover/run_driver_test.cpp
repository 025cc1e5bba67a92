// The run driver: the date check, the step table's marks, the run transaction, the follow-up
// program; and kestrane-cli, which drives the same run without a window.
#include "rollover/run_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.h"
#include "tests/support/cli_runner.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

namespace fs = std::filesystem;

// Every progress call, in order.
class RecordingProgress : public ProgressObserver {
 public:
  void setMaximum(int maximum) override { events.push_back("max " + std::to_string(maximum)); }
  void setPosition(int position) override { events.push_back("pos " + std::to_string(position)); }
  void tickItem(int item) override { events.push_back("tick " + std::to_string(item)); }
  std::vector<std::string> events;
};

// The step table's visible protocol: the bar's maximum, then for rows 0 to 46 the position and,
// except for rows 31, 45 and 46, the tick of the item of the same number.
std::vector<std::string> MarksUpTo(int lastRow) {
  std::vector<std::string> events{"max 46"};
  for (int row = 0; row <= lastRow; ++row) {
    events.push_back("pos " + std::to_string(row));
    if (row != 31 && row != 45 && row != 46) events.push_back("tick " + std::to_string(row));
  }
  return events;
}

class RunDriverTest : public test::StoreDbTest {
 protected:
  void SetUp() override {
    StoreDbTest::SetUp();
    context = std::make_unique<RunContext>(
        RunContext{*query, *cds, suspendedTriggers, "/opt/kestrane/",
                   [this](const std::string& commandLine) { started.push_back(commandLine); }});
  }

  void run(const std::string& periodEnd) {
    runCarryForward(*context, progress, test::periodEndOf(periodEnd));
  }

  std::vector<std::string> suspendedTriggers;
  std::vector<std::string> started;  // command lines the run would have started
  RecordingProgress progress;
  std::unique_ptr<RunContext> context;
};

TEST(ChecklistItems, HoldsTheFortySixRowsInOrder) {
  ASSERT_EQ(kChecklistItems.size(), 46u);
  EXPECT_STREQ(kChecklistItems[0], "期末庫存彙整");
  EXPECT_STREQ(kChecklistItems[10], "採購單資料刪除");
  EXPECT_STREQ(kChecklistItems[31], "工令單資料刪除");
  EXPECT_STREQ(kChecklistItems[44], "結轉完成");
  EXPECT_STREQ(kChecklistItems[45], "期初帳款開帳");
}

TEST_F(RunDriverTest, FullRunWalksEveryRowAndStartsTheFollowUpProgram) {
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('01', '2004/01/01')");
  run("2004/12/31");
  EXPECT_EQ(progress.events, MarksUpTo(46));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], "/opt/kestrane/Pellworth.exe 2004/12/31");
  EXPECT_FALSE(conn->inTransaction());
}

TEST_F(RunDriverTest, FailureInTheFirstPhaseStopsAtRowZero) {
  // A table the stock view reads.
  exec("DROP TABLE POSCHANGE_SUB");
  try {
    run("2004/12/31");
    FAIL() << "the run went through without POSCHANGE_SUB";
  } catch (const db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("POSCHANGE_SUB"), std::string::npos) << e.what();
  }
  EXPECT_EQ(progress.events, MarksUpTo(0));
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(conn->inTransaction());
}

// ---- kestrane-cli ----

using test::CliResult;
using test::kCli;
using test::readFile;
using test::runCli;
using test::shellWord;

TEST(KestraneCli, BadDateIsRefusedBeforeAnyDatabaseAccess) {
  test::TempDir dir;
  // A connections file that does not exist: any attempt to connect would fail on it.
  for (const char* date : {"2004", "    /  /  ", "2004/12/3 "}) {
    auto result =
        runCli(kCli, dir.path(), {"--connections", dir.path() + "/none.ini", "run", date});
    EXPECT_EQ(result.exitCode, 2) << date;
    // The fixed line first, then what was expected.
    EXPECT_TRUE(result.err.starts_with("日期格式錯誤.!\n")) << result.err;
    EXPECT_NE(result.err.find("yyyy/mm/dd"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << date;
  }
}

TEST(KestraneCli, ErrorIsShownAsTheErrorBoxWouldAndExitsOne) {
  test::TempDir dir;
  const std::string missing = dir.path() + "/none.ini";
  auto result = runCli(kCli, dir.path(), {"--connections", missing, "run", "2004/12/31"});
  EXPECT_EQ(result.exitCode, 1);
  // The pre-flight is the first to connect: the run never reaches row 0.
  // A sentence naming the file and what to do, then the driver's text as it is.
  EXPECT_TRUE(result.err.starts_with("找不到連線設定檔 " + missing)) << result.err;
  EXPECT_NE(
      result.err.find("\n技術細節：Driver/Connection Registry File '" + missing + "' not found."),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("KESTRANE_CONNECTIONS_FILE"), std::string::npos) << result.err;
}

// The CLI is the same run: it sends what the library sends, shows every row and starts the
// follow-up program from its own folder.
TEST_F(RunDriverTest, CliRunSendsWhatTheLibrarySendsAndStartsTheFollowUpProgram) {
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('S1', 'P1', 5)");
  exec(
      "INSERT INTO SAL_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/06/01', 'P1', 'S1', 2, 0)");
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('01', '2004/01/01')");
  // One process at a time per embedded database: the CLI gets a copy of its own.
  cds.reset();
  query.reset();
  conn.reset();
  const std::string cliDb = dir->path() + "/cli.fdb";
  fs::copy_file(dbPath, cliDb);
  fs::create_directories(dir->path() + "/cli");
  const auto cliFiles = test::writeSettingsFiles(dir->path() + "/cli", cliDb);
  const std::string bin = dir->path() + "/bin";
  fs::create_directories(bin);
  fs::copy_file(kCli, bin + "/kestrane-cli");
  fs::copy_file(KESTRANE_BIN_DIR "/Pellworth.exe", bin + "/Pellworth.exe");

  const std::string traceFile = dir->path() + "/trace.jsonl";
  auto result = runCli(
      bin + "/kestrane-cli", dir->path(),
      {"--connections", cliFiles.connections, "--trace", traceFile, "run", "--yes", "2004/12/31"},
      "KESTRANE_DRIVERS_FILE=" + shellWord(cliFiles.drivers));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 50u) << result.err;
  EXPECT_EQ(lines.front(), "步驟 0/46 期末庫存彙整");
  // From row 10 on, each line names the work running, not the item the list ticks.
  EXPECT_EQ(lines[10], "步驟 10/46 觸發程序關閉中");
  EXPECT_EQ(lines[11], "步驟 11/46 採購單資料刪除");
  EXPECT_EQ(lines[31], "步驟 31/46 批次盤點檔清除（沒有要刪除的資料）");
  EXPECT_EQ(lines[32], "步驟 32/46 工令單資料刪除");
  EXPECT_EQ(lines[36], "步驟 36/46 組合加工單資料刪除、拆解加工單資料刪除、儲值加值單資料刪除");
  EXPECT_EQ(lines[44], "步驟 44/46 開帳日期設置");
  EXPECT_EQ(lines[45], "步驟 45/46 結轉完成");
  EXPECT_EQ(lines[46], "步驟 46/46 啟動後續程式 Pellworth.exe");
  // Piped, the lines are plain text: no escape sequence, no carriage return.
  EXPECT_EQ(result.err.find_first_of("\x1b\r"), std::string::npos);
  EXPECT_EQ(lines[47], "結轉完成：新的期初日期為 2005/01/01。");
  EXPECT_NE(lines[48].find("門市仍暫停連線"), std::string::npos) << lines[48];
  EXPECT_NE(lines[49].find("觸發程序仍為關閉"), std::string::npos) << lines[49];
  EXPECT_NE(result.out.find("期末日期：2004/12/31"), std::string::npos) << result.out;

  // The same run through the library on the original database.
  conn = std::make_unique<db::SQLConnection>(files);
  conn->setTrace(&trace);
  query = std::make_unique<db::SQLQuery>(*conn);
  cds = std::make_unique<db::ClientDataSet>(*conn);
  context = std::make_unique<RunContext>(
      RunContext{*query, *cds, suspendedTriggers, "/opt/kestrane/",
                 [this](const std::string& commandLine) { started.push_back(commandLine); }});
  run("2004/12/31");
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& entry : trace.entries) expected.emplace_back(entry.op, entry.sql);
  std::vector<std::pair<std::string, std::string>> traced;
  std::istringstream traceLines(readFile(traceFile));
  for (std::string line; std::getline(traceLines, line);) {
    const auto entry = nlohmann::json::parse(line);
    traced.emplace_back(entry.at("op").get<std::string>(), entry.at("sql").get<std::string>());
  }
  EXPECT_GT(expected.size(), 100u);
  // Besides the run the CLI only reads (the pre-flight before it, the closing report's figures
  // inside it, the triggers left off after it: a SELECT, or single-row SELECTs read together in
  // one block), keeps its claim's record in TMP_CLOSE_LOCK and raises the gate that keeps the
  // tills out (TMP_CLOSE_GATE…). The library's run is there, in order.
  std::size_t matched = 0;
  for (const auto& entry : traced) {
    if (matched < expected.size() && entry == expected[matched]) {
      ++matched;
      continue;
    }
    EXPECT_TRUE((entry.first == "query" && (entry.second.starts_with("SELECT ") ||
                                            entry.second.starts_with("EXECUTE BLOCK RETURNS ("))) ||
                entry.second.find("TMP_CLOSE_LOCK") != std::string::npos ||
                entry.second.find("TMP_CLOSE_GATE") != std::string::npos)
        << entry.second;
  }
  EXPECT_EQ(matched, expected.size()) << "the library's run is not in the CLI's trace";

  // The stand-in writes what it was given to Pellworth.log beside itself.
  std::string log;
  for (int i = 0; i < 100 && log.empty(); ++i) {
    log = readFile(bin + "/Pellworth.log");
    if (log.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(log, "2004/12/31\n");
}

}  // namespace
}  // namespace kestrane::rollover
