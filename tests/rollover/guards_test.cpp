// The guards before the purge: the closed-period guard, calendar dates, the confirmation of
// the CLI, and the pre-flight counts, on real databases.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window_text.h"
#include "cli/cli_text.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
#include "rollover/preflight.h"
#include "rollover/summary_text.h"
#include "tests/support/cli_runner.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

namespace fs = std::filesystem;
using test::periodEndOf;
using test::runCli;

// Every table's rows and the catalog (trigger states included), one line per part.
std::string digest(const std::string& database) {
  const std::string out = database + ".digest";
  const std::string command = std::string(KESTRANE_SOURCE_DIR) + "/scripts/db-digest --catalog " +
                              test::shellWord(database) + " >" + test::shellWord(out);
  if (std::system(command.c_str()) != 0) return "db-digest failed";
  return test::readFile(out);
}

// A small store carried to 2004/01/01, with documents of 2004 and one of 2005.
class CliGuardTest : public test::StoreDbTest {
 protected:
  void SetUp() override {
    StoreDbTest::SetUp();
    exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')");
    exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 5)");
    exec(
        "INSERT INTO SAL_MASTER (MASTERBILLID, BILL_DATE, CUST_ID, SURPLUS) "
        "VALUES ('S1', '2004/06/30', 'C1', 100)");
    exec(
        "INSERT INTO SAL_SUB (MASTERBILLID, BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
        "VALUES ('S1', '2004/06/30', 'P1', 'W1', 2, 0)");
    exec("INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE) VALUES ('P1', '2005/01/02')");
    exec("INSERT INTO CUSTOMER (CUST_ID) VALUES ('C1')");
    // The CLI opens the database itself: one process at a time per embedded file.
    cds.reset();
    query.reset();
    conn.reset();
  }

  test::CliResult cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {"--connections", files.connections, "--trace", dir->path() + "/trace.jsonl"});
    return runCli(test::kCli, dir->path(), arguments,
                  "KESTRANE_DRIVERS_FILE=" + test::shellWord(files.drivers));
  }
  std::string traced() const { return test::readFile(dir->path() + "/trace.jsonl"); }
};

TEST_F(CliGuardTest, APeriodAlreadyCarriedForwardIsRefusedAndNothingChanges) {
  const auto first = cli({"run", "--yes", "2004/12/31"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string before = digest(dbPath);
  ASSERT_NE(before.find("TMP_SUSPENDED_TRIGGERS"), std::string::npos) << before;

  for (const char* date : {"2004/12/31", "2004/06/30", "2003/12/31"}) {
    SCOPED_TRACE(date);
    const auto again = cli({"run", "--yes", date});
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_NE(again.err.find("目前的期初日期 2005/01/01"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("已經結轉過"), std::string::npos) << again.err;
    EXPECT_EQ(digest(dbPath), before);
  }
  // The next period is open.
  EXPECT_EQ(cli({"run", "--yes", "2005/01/01"}).exitCode, 0);
}

TEST_F(CliGuardTest, WhatIsNoCalendarDateIsRefusedBeforeAnyStatement) {
  // The fixed line, then why: a day the calendar lacks, a year out of range, a wrong form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2004/02/30", "2004/02/30 這一天不存在"},
      {"2004/13/01", "2004/13/01 這一天不存在"},
      {"0000/12/31", "0001/01/01 到 9998/12/31"},
      {"9999/12/31", "0001/01/01 到 9998/12/31"},
      {"2004/ 1/31", "yyyy/mm/dd 的格式"}};
  for (const auto& [date, why] : cases) {
    SCOPED_TRACE(date);
    const auto result = cli({"run", "--yes", date});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.starts_with("日期格式錯誤.!\n")) << result.err;
    EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
    EXPECT_EQ(traced(), "");
  }
}

TEST_F(CliGuardTest, WithoutATerminalTheRunNeedsYes) {
  const std::string before = digest(dbPath);
  const auto result = cli({"run", "2004/12/31"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.err.find("--yes"), std::string::npos) << result.err;
  // The summary is printed all the same: what would go, and from which database.
  EXPECT_NE(result.out.find(dbPath), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("銷貨單資料刪除：1 張，明細 1 筆"), std::string::npos) << result.out;
  EXPECT_EQ(digest(dbPath), before);
  EXPECT_EQ(traced().find("\"op\":\"exec\""), std::string::npos) << "only reads were sent";
}

// Data a snapshot cannot take stops the close before row 0, naming table, column and rows in
// words the store's staff can act on; nothing is sent but reads, and nothing changes.
TEST_F(CliGuardTest, DataTheSnapshotsCannotTakeIsRefusedBeforeRowZero) {
  struct Case {
    const char* name;
    std::vector<std::string> fixture, undo;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"an empty product id in a movement table",
       {"INSERT INTO SAL_SUB (MASTERBILLID, BILL_DATE, STOCK_ID, QTY, GIVE_QTY) "
        "VALUES ('S7', '2004/07/01', 'W1', 1, 0)"},
       {"DELETE FROM SAL_SUB WHERE MASTERBILLID = 'S7'"},
       {"SAL_SUB", "PROD_ID", "1 筆是空的", "S7", "WHERE PROD_ID IS NULL AND BILL_DATE"}},
      {"an empty warehouse id of a transfer",
       {"INSERT INTO MOVE_SUB (MASTERBILLID, BILL_DATE, PROD_ID, S_STOCKID, QTY) "
        "VALUES ('M1', '2004/07/01', 'P1', 'W1', 1)"},
       {"DELETE FROM MOVE_SUB"},
       {"MOVE_SUB", "T_STOCKID", "M1"}},
      {"two product ids equal but for a trailing blank",
       {"INSERT INTO PRODUCT (PROD_ID) VALUES ('P1')",
        "INSERT INTO PRODUCT (PROD_ID) VALUES ('P1 ')"},
       {"DELETE FROM PRODUCT"},
       {"PRODUCT", "PROD_ID", "「P1」", "「P1 」", "結尾的空白"}},
      {"a vendor without an id",
       {"INSERT INTO PROVIDER (PROVIDER_NAME) VALUES ('無編號')"},
       {"DELETE FROM PROVIDER"},
       {"PROVIDER", "PROVIDER_ID", "1 筆是空的"}},
  };
  auto sql = [&](const std::string& statement) {
    db::SQLConnection connection(files);
    db::SQLQuery q(connection);
    db::ExecStatement(q, {statement});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& statement : c.fixture) sql(statement);
    const std::string before = digest(dbPath);
    const auto result = cli({"run", "--yes", "2004/12/31"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("結轉沒有開始，資料庫沒有任何變更"), std::string::npos) << result.err;
    for (const auto& piece : c.said)
      EXPECT_NE(result.err.find(piece), std::string::npos) << piece << "\n" << result.err;
    EXPECT_EQ(digest(dbPath), before);
    EXPECT_EQ(traced().find("\"op\":\"exec\""), std::string::npos) << "only reads were sent";
    for (const auto& statement : c.undo) sql(statement);
  }
  // An empty id dated after the period end is not carried: the close goes on.
  sql("INSERT INTO SAL_SUB (MASTERBILLID, BILL_DATE, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('S8', '2005/01/02', 'W1', 1, 0)");
  const auto result = cli({"run", "--yes", "2004/12/31"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// A store whose forced writes are off is named in the summary: a stopped run could corrupt it.
TEST_F(CliGuardTest, TheSummaryWarnsWhileForcedWritesAreOff) {
  const char* warning = "強制寫入（Forced Writes）是關閉的";
  const auto async = cli({"run", "2004/12/31"});  // the fixture's databases are made async
  EXPECT_NE(async.out.find(warning), std::string::npos) << async.out;
  const std::string sync = ". " +
                           test::shellWord(std::string(KESTRANE_SOURCE_DIR) + "/scripts/lock-env") +
                           "; gfix -user SYSDBA -write sync " + test::shellWord(dbPath);
  ASSERT_EQ(std::system(("bash -c " + test::shellWord(sync)).c_str()), 0);
  const auto synced = cli({"run", "2004/12/31"});
  EXPECT_NE(synced.out.find("銷貨單資料刪除"), std::string::npos) << synced.out;
  EXPECT_EQ(synced.out.find(warning), std::string::npos) << synced.out;
}

TEST(KestraneCliUsage, UsageErrorsExitTwoAndVersionAnswers) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"run"}, 2},        {{"--bogus", "run", "2004/12/31"}, 2},
      {{"frobnicate"}, 2}, {{}, 2},
      {{"--version"}, 0},  {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    const auto result = runCli(test::kCli, dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
  EXPECT_EQ(runCli(test::kCli, dir.path(), {"--version"}).out,
            std::string("kestrane-cli ") + KESTRANE_VERSION + "\n");
  EXPECT_NE(runCli(test::kCli, dir.path(), {"--help"}).out.find("3 被保護條件拒絕"),
            std::string::npos);
}

class PreFlightTest : public test::StoreDbTest {
 protected:
  long tableCount(const std::string& table) {
    return static_cast<long>(std::get<std::int64_t>(scalar("SELECT COUNT(*) FROM " + table)));
  }
};

// The counts the summary shows are what the purge then deletes, group by group, for every
// kind of condition: by date, by date and source, and the orphan lines after their master.
TEST_F(PreFlightTest, CountsAreWhatThePurgeDeletes) {
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')");
  // Purchase orders: one received (deleted), one not (kept), one after the period end.
  exec(
      "INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE, SOURCEID) VALUES ('I1', "
      "'2004/03/01', 'B1')");
  exec("INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('B1', '2004/02/01')");
  exec("INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('B2', '2004/02/01')");
  exec("INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('B3', NULL)");
  for (const char* id : {"B1", "B1", "B2", "B3", "B9"})
    exec(std::string("INSERT INTO BUYBILL_SUB (MASTERBILLID) VALUES ('") + id + "')");
  // Payments: one in, one out; lines of both and an orphan.
  exec("INSERT INTO PAY_MASTER (MASTERBILLID, BILL_DATE) VALUES ('Y1', '2004/12/31')");
  exec("INSERT INTO PAY_MASTER (MASTERBILLID, BILL_DATE) VALUES ('Y2', '2005/01/01')");
  for (const char* id : {"Y1", "Y2", "Y7"})
    exec(std::string("INSERT INTO PAY_SUB (MASTERBILLID) VALUES ('") + id + "')");
  exec("INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE) VALUES ('P1', '2004/12/31')");
  // A line the stock snapshot takes has its product and warehouse.
  exec(
      "INSERT INTO POS_SUB (MASTERBILLID, SAL_DATE, PROD_ID, STOCK_ID) VALUES ('P1', "
      "'2004/12/31', 'A1', 'W1')");
  exec("INSERT INTO POS_SUB (MASTERBILLID, SAL_DATE) VALUES ('P2', '2005/01/01')");

  const PeriodEnd end = periodEndOf("2004/12/31");
  const PreFlight preFlight = gatherPreFlight(*query, end);
  ASSERT_FALSE(preFlight.refusal);

  const std::vector<std::string> tables = {"BUYBILL_MASTER", "BUYBILL_SUB", "INSTORAGE_MASTER",
                                           "PAY_MASTER",     "PAY_SUB",     "POS_MASTER",
                                           "POS_SUB"};
  std::vector<long> before;
  for (const auto& t : tables) before.push_back(tableCount(t));
  long headers = 0, lines = 0;
  for (int group = 1; group <= kPurgeGroups; ++group) purgeGroup(*query, end, group);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const long deleted = before[i] - tableCount(tables[i]);
    (tables[i].find("_MASTER") != std::string::npos ? headers : lines) += deleted;
  }
  EXPECT_EQ(preFlight.totalHeaders, headers);
  EXPECT_EQ(preFlight.totalLines, lines);
  EXPECT_EQ(preFlight.groups[0].headers, 1);  // B1 only
  EXPECT_EQ(preFlight.groups[0].lines, 3);    // B1's two and the orphan B9
  EXPECT_EQ(preFlight.groups[8].lines, 2);    // Y1's and the orphan Y7
  EXPECT_EQ(headers, 4);                      // B1, I1, Y1, P1
}

// Each guard of the pre-flight refuses with its kind, and its words come from the facts the
// pre-flight kept (a closed period, a period record that cannot be trusted, bad data).
TEST_F(PreFlightTest, EachGuardRefusesWithItsKind) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::optional<RefusalKind> kind;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"sound", {"INSERT INTO PUB_PARAM (BEGIN_DATE) VALUES ('2004/01/01')"}, std::nullopt, ""},
      {"no period record", {}, RefusalKind::periodRecord, "PUB_PARAM 沒有任何資料列"},
      {"a start that is no date",
       {"INSERT INTO PUB_PARAM (BEGIN_DATE) VALUES ('2004/13/45')"},
       RefusalKind::periodRecord,
       "第 1 筆 BEGIN_DATE = '2004/13/45'"},
      {"closed already",
       {"INSERT INTO PUB_PARAM (BEGIN_DATE) VALUES ('2005/01/01')"},
       RefusalKind::periodClosed,
       "期末日期 2004/12/31 早於目前的期初日期 2005/01/01"},
      {"a line without its product",
       {"INSERT INTO PUB_PARAM (BEGIN_DATE) VALUES ('2004/01/01')",
        "INSERT INTO POS_SUB (MASTERBILLID, SAL_DATE, STOCK_ID) VALUES ('P1', '2004/12/31', "
        "'W1')"},
       RefusalKind::badData,
       "資料庫裡有結轉無法處理的資料"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM PUB_PARAM");
    exec("DELETE FROM POS_SUB");
    for (const auto& row : c.rows) exec(row);
    const PreFlight p = gatherPreFlight(*query, periodEndOf("2004/12/31"));
    EXPECT_EQ(p.refusal, c.kind);
    EXPECT_EQ(p.periodClosed(), c.kind == RefusalKind::periodClosed);
    const std::string text = refusalText(p);
    if (!c.kind) {
      EXPECT_EQ(text, "");
      EXPECT_GT(p.groups.size(), 0u) << "a run that may go on is counted";
    } else {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      EXPECT_TRUE(p.groups.empty()) << "a refused run is not counted";
    }
  }
}

TEST_F(PreFlightTest, StockWithoutAStoreQtyRowAndOtherConnectionsAreShown) {
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')");
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S2', NULL)");
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 5)");
  // Transfers into W2, which has no STORE_QTY row for P1; and a pair that nets to zero.
  exec(
      "INSERT INTO MOVE_SUB (BILL_DATE, PROD_ID, S_STOCKID, T_STOCKID, QTY) "
      "VALUES ('2004/05/01', 'P1', 'W1', 'W2', 3)");
  exec(
      "INSERT INTO MOVE_SUB (BILL_DATE, PROD_ID, S_STOCKID, T_STOCKID, QTY) "
      "VALUES ('2004/05/01', 'P2', 'W3', 'W3', 4)");
  db::SQLConnection other(files);
  other.connection();

  const PreFlight p = gatherPreFlight(*query, periodEndOf("2004/12/31"));
  EXPECT_EQ(p.periodStart, std::optional<std::string>("2004/01/01"));
  EXPECT_EQ(p.database, dbPath);
  EXPECT_EQ(p.stockPairsNotCarried, 1);
  EXPECT_DOUBLE_EQ(p.stockQtyNotCarried, 3);
  ASSERT_EQ(p.otherAttachments.size(), 1u);
  EXPECT_EQ(p.otherAttachments[0].user, "SYSDBA");
  // This very program attached again: the tool's own, no till.
  EXPECT_TRUE(p.otherAttachments[0].admitted);
  const HowTo how{"[backup]", "[archive]", "[restore]"};
  std::string text = describePreFlight(p, how);
  EXPECT_NE(text.find("另有本工具"), std::string::npos) << text;
  EXPECT_NE(text.find("有 1 組倉庫／商品有期末庫存"), std::string::npos) << text;
  // A store program keeps the close from starting, and is named.
  PreFlight withTill = p;
  withTill.otherAttachments[0].admitted = false;
  withTill.otherAttachments[0].program = "C:\\POS\\pos.exe";
  text = describePreFlight(withTill, how);
  EXPECT_NE(text.find("還有 1 個程式連著這個資料庫"), std::string::npos) << text;
  EXPECT_NE(text.find("C:\\POS\\pos.exe（SYSDBA，本機"), std::string::npos) << text;
  for (const char* backupLine : {"最新備份", "找不到備份檔"})
    EXPECT_EQ(text.find(backupLine), std::string::npos) << "the caller adds the backup line";
}

// Every step the summary asks for is said the way the front end reading it does it: a window
// button in the window, a command on a terminal, never the other's.
TEST(PreFlightWords, EachFrontEndIsToldItsOwnWayToDoWhatIsAsked) {
  PreFlight p(periodEndOf("2004/12/31"));
  p.database = "/data/POSDATA.FDB";
  p.periodStart = "2004/01/01";
  OtherAttachment till;
  till.user = "SYSDBA";
  till.program = "C:\\POS\\pos.exe";
  p.otherAttachments = {till};  // a till, not admitted
  p.gateUp = true;
  p.newestBackup = BackupSeen{};
  p.archive = ArchiveSeen{ArchiveSeen::State::unverified, "/arch/POSDATA200412.FDB", "2005/01/03"};
  struct Case {
    HowTo how;
    std::vector<std::string> says;
    std::string never;
  };
  const Case cases[] = {
      {app::windowHowTo(),
       {"按「1.資料備份」", "按「2.資料寫入新檔」", "按「6.Trigger 復原」"},
       "kestrane-cli"},
      {cli::terminalHowTo("2004/12/31"),
       {"執行 kestrane-cli backup", "執行 kestrane-cli archive 2004/12/31",
        "執行 kestrane-cli restore-triggers"},
       "按「"},
  };
  for (const Case& c : cases) {
    const std::string text = describePreFlight(p, c.how);
    for (const auto& piece : c.says)
      EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    EXPECT_EQ(text.find(c.never), std::string::npos) << text;
  }
}

TEST(ClosedPeriod, RefusesOnlyAPeriodEndBeforeTheCurrentStart) {
  struct Case {
    std::optional<std::string> start;
    const char* end;
    bool refused;
  };
  const Case cases[] = {
      {std::nullopt, "2004/12/31", false},  // never carried forward
      {"2005/01/01", "2004/12/31", true},   // the period just closed
      {"2005/01/01", "2004/06/30", true},
      {"2005/01/01", "2005/01/01", false},  // the first day of the open period
      {"2005/01/01", "2005/12/31", false},
  };
  for (const Case& c : cases) {
    const auto refusal = closedPeriodRefusal(c.start, periodEndOf(c.end));
    EXPECT_EQ(refusal.has_value(), c.refused) << c.end;
    if (refusal) EXPECT_NE(refusal->find(*c.start), std::string::npos);
  }
}

// The data check's refusal is said from its findings alone: each finding on its line, the
// document numbers of a dated table (an empty one shown as such), the SELECT that finds the
// rest, and the ids held twice beyond those shown.
TEST(BadData, TheRefusalNamesEachFindingAndWhatToDo) {
  EXPECT_FALSE(badDataRefusal(BadData{.periodEnd = "2004/12/31"}).has_value());
  BadData found{.periodEnd = "2004/12/31"};
  found.empty = {
      {.table = "SAL_SUB",
       .column = "PROD_ID",
       .rows = 2,
       .dateColumn = "BILL_DATE",
       .documents = {"S7", std::nullopt},
       .find = "SELECT * FROM SAL_SUB WHERE PROD_ID IS NULL AND BILL_DATE <= '2004/12/31'"},
      {.table = "INV_SUB",
       .column = "STOCK_ID",
       .rows = 3,
       .dateColumn = "BILL_DATE",
       .documents = {},
       .find = "SELECT * FROM INV_SUB WHERE STOCK_ID IS NULL AND BILL_DATE <= '2004/12/31'"},
      {.table = "PROVIDER",
       .column = "PROVIDER_ID",
       .rows = 1,
       .dateColumn = "",
       .documents = {},
       .find = "SELECT * FROM PROVIDER WHERE PROVIDER_ID IS NULL"},
  };
  found.duplicated = {{.table = "PRODUCT",
                       .column = "PROD_ID",
                       .groups = 7,
                       .rows = 15,
                       .shown = {{{"P1", "P1 "}, 3}, {{"P2"}, 2}}}};
  EXPECT_EQ(
      badDataRefusal(found),
      "資料庫裡有結轉無法處理的資料，結轉沒有開始，資料庫沒有任何變更：\n"
      "．資料表 SAL_SUB 的欄位 PROD_ID 有 2 筆是空的（BILL_DATE 在 2004/12/31 以前，單號 "
      "S7、（空白））。找出它們：SELECT * FROM SAL_SUB WHERE PROD_ID IS NULL AND BILL_DATE "
      "<= '2004/12/31'\n"
      "．資料表 INV_SUB 的欄位 STOCK_ID 有 3 筆是空的（BILL_DATE 在 2004/12/31 以前）。"
      "找出它們：SELECT * FROM INV_SUB WHERE STOCK_ID IS NULL AND BILL_DATE <= "
      "'2004/12/31'\n"
      "．資料表 PROVIDER 的欄位 PROVIDER_ID 有 1 筆是空的。找出它們：SELECT * FROM "
      "PROVIDER WHERE PROVIDER_ID IS NULL\n"
      "．資料表 PRODUCT 的欄位 PROD_ID 有 7 個編號重複（共 15 筆）：「P1」3 筆（「P1」、"
      "「P1 」只差在結尾的空白，資料庫視為同一個編號）；「P2」2 筆；……。每個編號只能有一筆。\n"
      "請在門市系統（POS／後台）補上空白的編號，並合併或刪除重複的資料，再重新結轉；"
      "不確定怎麼改時，請把這段訊息交給資訊人員。");
}

}  // namespace
}  // namespace kestrane::rollover
