// Opening balances, the new period start and the follow-up program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/error.h"
#include "db/statement_block.h"
#include "platform/platform.h"
#include "rollover/phases.h"
#include "rollover/refusal.h"
#include "rollover/run_driver.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

namespace fs = std::filesystem;

// Checks the last stage of a period-end run: closing figures in the TMP_ scratch tables are copied
// into BEFORE_ columns, PUB_PARAM receives the day after the period end, and a follow-up program
// is started with that period end. The narrower tests create the scratch tables by hand, fill them
// and then call the write-back phases, which select from those tables and so need them to exist.
// They compare either the traced statements or the resulting rows, rendered as text. The
// second-run test instead drives the whole carry-forward from source documents and records the
// follow-up command line rather than starting anything.
class OpeningTest : public test::StoreDbTest {
 protected:
  // The scratch tables as the snapshot phases leave them, with only the columns read here.
  void createScratchTables() {
    // The two-column key guarantees at most one scratch row per stock and product, so the subquery
    // in the STORE_QTY update can't return several rows.
    exec(
        "CREATE TABLE TMP_STORE_QTY (STOCK_ID VARCHAR(10) NOT NULL, PROD_ID VARCHAR(20) NOT "
        "NULL, NOW_QTY DOUBLE PRECISION, PRIMARY KEY (STOCK_ID, PROD_ID))");
    exec(
        "CREATE TABLE TMP_PRODUCT (PROD_ID VARCHAR(20) NOT NULL PRIMARY KEY, "
        "NEAR_AVGCOST DOUBLE PRECISION)");
    exec(
        "CREATE TABLE TMP_PROVIDER (PROVIDER_ID VARCHAR(20) NOT NULL PRIMARY KEY, "
        "ADVPAY DOUBLE PRECISION, NOTPAY DOUBLE PRECISION)");
    // There is no key here, so one CUST_ID can occur twice. The duplicate-row test depends on
    // that.
    exec(
        "CREATE TABLE TMP_CUST (CUST_ID VARCHAR(20), ADVREC DOUBLE PRECISION, "
        "NOTREC DOUBLE PRECISION)");
    exec("CREATE TABLE TMP_MEMBER (MEMBER_ID VARCHAR(20), END_POINT DOUBLE PRECISION)");
    exec("CREATE TABLE TMP_MEMBER2 (MEMBER_ID VARCHAR(20), END_AMT DOUBLE PRECISION)");
    // SUBCARD_ID may be NULL, and the stored-value case inserts such a row to see how it affects
    // the IN filter.
    exec("CREATE TABLE TMP_MEMBER3 (SUBCARD_ID VARCHAR(20), END_CASH DOUBLE PRECISION)");
  }

  // The calls follow the order of the expected statement list, and newPeriodStart has to stay last
  // because the statement test reads the date parameter from the final trace entry.
  void writeBack(const std::string& periodEnd) {
    openingStock(*query);
    openingCost(*query);
    openingPartners(*query);
    openingPoints(*query);
    openingAmounts(*query);
    openingStoredValue(*query);
    newPeriodStart(*query, test::periodEndOf(periodEnd));
  }

  // One row per line, columns as text joined by "|" (NULL shown as "null"), in query order.
  std::vector<std::string> table(const std::string& sql) {
    // Rows keep the order the query gives them, so a query that returns several rows needs an
    // ORDER BY for a stable comparison.
    std::vector<std::string> lines;
    for (const auto& row : rows(sql)) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        // The separator goes in front of every column but the first, so the values 'P1' and 3.25
        // become "P1|3.25" with no trailing bar.
        if (i) line += "|";
        line += db::isNull(row[i]) ? "null" : db::valueToText(row[i]);
      }
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(OpeningTest, SendsTheTenWriteBacksAndThePeriodStart) {
  createScratchTables();
  // Drops whatever was traced before this point, so that the comparison covers only the write-back
  // statements.
  trace.entries.clear();
  writeBack("2004/12/31");

  const std::vector<std::string> expected = {
      "UPDATE STORE_QTY SET BEFORE_QTY = (SELECT NOW_QTY FROM TMP_STORE_QTY WHERE STOCK_ID = "
      "STORE_QTY.STOCK_ID AND PROD_ID = STORE_QTY.PROD_ID) \r\n",
      "UPDATE PRODUCT SET FIRST_COST = (SELECT NEAR_AVGCOST FROM TMP_PRODUCT WHERE PROD_ID = "
      "PRODUCT.PROD_ID) \r\n",
      "UPDATE PROVIDER SET BEFORE_NOTPAY = (SELECT NOTPAY FROM TMP_PROVIDER WHERE PROVIDER_ID = "
      "PROVIDER.PROVIDER_ID) \r\n",
      "UPDATE PROVIDER SET BEFORE_ADVPAY = (SELECT ADVPAY FROM TMP_PROVIDER WHERE PROVIDER_ID = "
      "PROVIDER.PROVIDER_ID) \r\n",
      "UPDATE CUSTOMER SET BEFORE_NOTREC = (SELECT NOTREC FROM TMP_CUST WHERE CUST_ID = "
      "CUSTOMER.CUST_ID) \r\n",
      "UPDATE CUSTOMER SET BEFORE_ADVREC = (SELECT ADVREC FROM TMP_CUST WHERE CUST_ID = "
      "CUSTOMER.CUST_ID) \r\n",
      "UPDATE MEMBER SET BEFORE_POINT = (SELECT END_POINT FROM TMP_MEMBER WHERE MEMBER_ID = "
      "MEMBER.MEMBER_ID) \r\n",
      "UPDATE MEMBER SET BEFORE_AMT = (SELECT END_AMT FROM TMP_MEMBER2 WHERE MEMBER_ID = "
      "MEMBER.MEMBER_ID) \r\n",
      "UPDATE MEMBER SET BEFORE_CASH = (SELECT END_CASH FROM TMP_MEMBER3 WHERE SUBCARD_ID = "
      "MEMBER.CARD_ID) \r\n WHERE CARD_ID IN (SELECT SUBCARD_ID FROM TMP_MEMBER3) \r\n",
      "UPDATE VIPCARD_SUB SET BEFORE_CASH = (SELECT END_CASH FROM TMP_MEMBER3 WHERE SUBCARD_ID = "
      "VIPCARD_SUB.SUBCARD_ID) \r\n WHERE SUBCARD_ID IN (SELECT SUBCARD_ID FROM TMP_MEMBER3) \r\n",
      "UPDATE PUB_PARAM SET BEGIN_DATE = :BEGIN_DATE \r\n",
  };
  // Blocks of statements sent together, as the statements they ran.
  std::vector<std::string> sent;
  for (const auto& e : trace.entries) {
    EXPECT_EQ(e.op, "exec");
    const auto together = db::statementsRunBy(e.sql);
    // An empty list from statementsRunBy is taken to mean that the entry is a single statement, so
    // its own text is kept. Otherwise only the inner statements are added, which makes the check
    // independent of how they are grouped for sending.
    if (together.empty()) sent.push_back(e.sql);
    sent.insert(sent.end(), together.begin(), together.end());
    // Comparing addresses finds the last entry, which works because the loop variable is a
    // reference into the vector. That entry alone may carry parameters.
    if (&e != &trace.entries.back()) EXPECT_TRUE(e.params.empty());
  }
  EXPECT_EQ(sent, expected);
  // Bound as text, not as a date.
  const auto& params = trace.entries.back().params;
  // Stops the test here if the count is wrong, since the next checks index the first parameter.
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].first, "BEGIN_DATE");
  // The period end 2004/12/31 plus one day crosses the year boundary and gives 2005/01/01.
  EXPECT_EQ(params[0].second, db::Value(std::string("2005/01/01")));
}

// One scenario: setup statements run after the scratch tables exist, then the write-back for
// periodEnd, then each query is compared with its rows.
struct WriteBackCase {
  std::string name;
  std::string periodEnd;
  std::vector<std::string> setup;
  std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // query -> rows
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. Failures then show the case name instead of a dump of the object.
void PrintTo(const WriteBackCase& c, std::ostream* os) {
  *os << c.name;
}

// In the first case W1/P1 takes 12, while W1/P2 goes from 7 to NULL: the scratch row W2/P2 shares
// only the product, and the lookup compares both columns. Provider figures 30 and 40 differ so
// that swapped columns would show. In the card case M2 with K1 gets 30. M1 has a NULL card and
// keeps 50; M3 with K9 keeps 52, because an IN list holding K1 and NULL yields unknown for K9,
// which doesn't select the row. The date cases cover a leap day and a month change.
std::vector<WriteBackCase> WriteBackCases() {
  return {
      // Target rows without a scratch row (added after the snapshot) get NULL.
      {"RowsAddedAfterTheSnapshotGetNull",
       "2004/12/31",
       {"INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 5)",
        "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P2', 7)",
        "INSERT INTO TMP_STORE_QTY VALUES ('W1', 'P1', 12)",
        "INSERT INTO TMP_STORE_QTY VALUES ('W2', 'P2', 99)",
        "INSERT INTO PRODUCT (PROD_ID, FIRST_COST) VALUES ('P1', 1.5)",
        "INSERT INTO PRODUCT (PROD_ID, FIRST_COST) VALUES ('P2', 2.5)",
        "INSERT INTO TMP_PRODUCT VALUES ('P1', 3.25)",
        "INSERT INTO PROVIDER (PROVIDER_ID, BEFORE_NOTPAY, BEFORE_ADVPAY) VALUES ('V1', 1, 2)",
        "INSERT INTO PROVIDER (PROVIDER_ID, BEFORE_NOTPAY, BEFORE_ADVPAY) VALUES ('V2', 1, 2)",
        "INSERT INTO TMP_PROVIDER VALUES ('V1', 30, 40)",
        "INSERT INTO CUSTOMER (CUST_ID, BEFORE_NOTREC, BEFORE_ADVREC) VALUES ('C1', 1, 2)",
        "INSERT INTO CUSTOMER (CUST_ID, BEFORE_NOTREC, BEFORE_ADVREC) VALUES ('C2', 1, 2)",
        "INSERT INTO TMP_CUST VALUES ('C1', 50, 60)",
        "INSERT INTO MEMBER (MEMBER_ID, BEFORE_POINT, BEFORE_AMT) VALUES ('M1', 1, 2)",
        "INSERT INTO MEMBER (MEMBER_ID, BEFORE_POINT, BEFORE_AMT) VALUES ('M2', 1, 2)",
        "INSERT INTO TMP_MEMBER VALUES ('M1', 70)", "INSERT INTO TMP_MEMBER2 VALUES ('M1', 80)"},
       {{"SELECT STOCK_ID, PROD_ID, BEFORE_QTY FROM STORE_QTY ORDER BY 1, 2",
         {"W1|P1|12", "W1|P2|null"}},
        {"SELECT PROD_ID, FIRST_COST FROM PRODUCT ORDER BY 1", {"P1|3.25", "P2|null"}},
        {"SELECT PROVIDER_ID, BEFORE_ADVPAY, BEFORE_NOTPAY FROM PROVIDER ORDER BY 1",
         {"V1|30|40", "V2|null|null"}},
        {"SELECT CUST_ID, BEFORE_ADVREC, BEFORE_NOTREC FROM CUSTOMER ORDER BY 1",
         {"C1|50|60", "C2|null|null"}},
        {"SELECT MEMBER_ID, BEFORE_POINT, BEFORE_AMT FROM MEMBER ORDER BY 1",
         {"M1|70|80", "M2|null|null"}}}},

      // Stored value goes only to cards the snapshot knows; points and amounts to everyone.
      {"AMemberWithoutACardKeepsItsStoredValue",
       "2004/12/31",
       {"INSERT INTO MEMBER (MEMBER_ID, CARD_ID, BEFORE_POINT, BEFORE_AMT, BEFORE_CASH) "
        "VALUES ('M1', NULL, 1, 2, 50)",
        "INSERT INTO MEMBER (MEMBER_ID, CARD_ID, BEFORE_CASH) VALUES ('M2', 'K1', 51)",
        "INSERT INTO MEMBER (MEMBER_ID, CARD_ID, BEFORE_CASH) VALUES ('M3', 'K9', 52)",
        "INSERT INTO VIPCARD_SUB (SUBCARD_ID, BEFORE_CASH) VALUES ('K1', 61)",
        "INSERT INTO VIPCARD_SUB (SUBCARD_ID, BEFORE_CASH) VALUES ('K9', 62)",
        "INSERT INTO VIPCARD_SUB (SUBCARD_ID, BEFORE_CASH) VALUES (NULL, 63)",
        "INSERT INTO TMP_MEMBER VALUES ('M1', 10)", "INSERT INTO TMP_MEMBER2 VALUES ('M1', 20)",
        "INSERT INTO TMP_MEMBER3 VALUES ('K1', 30)", "INSERT INTO TMP_MEMBER3 VALUES (NULL, 31)"},
       {{"SELECT MEMBER_ID, BEFORE_POINT, BEFORE_AMT, BEFORE_CASH FROM MEMBER ORDER BY 1",
         {"M1|10|20|50", "M2|null|null|30", "M3|null|null|52"}},
        {"SELECT SUBCARD_ID, BEFORE_CASH FROM VIPCARD_SUB ORDER BY 2",
         {"K1|30", "K9|62", "null|63"}}}},

      {"EveryPubParamRowGetsTheDate",
       "2023/12/31",
       {"INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2023/01/01')",
        "INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S2', NULL)"},
       {{"SELECT STORE_ID, BEGIN_DATE FROM PUB_PARAM ORDER BY 1",
         {"S1|2024/01/01", "S2|2024/01/01"}}}},
      {"AnEmptyPubParamStaysEmpty", "2023/12/31", {}, {{"SELECT * FROM PUB_PARAM", {}}}},
      {"LeapDay",
       "2024/02/28",
       {"INSERT INTO PUB_PARAM (STORE_ID) VALUES ('S1')"},
       {{"SELECT BEGIN_DATE FROM PUB_PARAM", {"2024/02/29"}}}},
      {"EndOfAMonth",
       "2023/01/31",
       {"INSERT INTO PUB_PARAM (STORE_ID) VALUES ('S1')"},
       {{"SELECT BEGIN_DATE FROM PUB_PARAM", {"2023/02/01"}}}},
  };
}

// TEST_P needs both the fixture and the parameter interface. Deriving a separate class leaves the
// plain OpeningTest usable with TEST_F.
class WriteBackCaseTest : public OpeningTest,
                          public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(WriteBackCaseTest, GivesTheseRows) {
  createScratchTables();
  // Setup comes after table creation because many of its inserts go into scratch tables, and
  // before the write-back that reads them.
  for (const auto& sql : GetParam().setup) exec(sql);
  writeBack(GetParam().periodEnd);
  // The query text is added to a failure because one case can hold several queries.
  for (const auto& [sql, expected] : GetParam().expected) EXPECT_EQ(table(sql), expected) << sql;
}

// The name function uses the case name as the test suffix, so names must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EdgeCases, WriteBackCaseTest, ::testing::ValuesIn(WriteBackCases()),
                         [](const auto& info) { return info.param.name; });

// C1 has two scratch rows, so its scalar subquery has no single value and the server raises an
// error. C2 has exactly one match, with NOTREC 3, yet it also keeps its old 6: a failing UPDATE
// changes no row at all, not just the offending one.
TEST_F(OpeningTest, ADuplicateScratchRowRejectsTheWholeStatement) {
  createScratchTables();
  exec("INSERT INTO CUSTOMER (CUST_ID, BEFORE_NOTREC) VALUES ('C1', 5)");
  exec("INSERT INTO CUSTOMER (CUST_ID, BEFORE_NOTREC) VALUES ('C2', 6)");
  exec("INSERT INTO TMP_CUST VALUES ('C1', 1, 1)");
  exec("INSERT INTO TMP_CUST VALUES ('C1', 2, 2)");
  exec("INSERT INTO TMP_CUST VALUES ('C2', 3, 3)");
  EXPECT_THROW(openingPartners(*query), db::DbError);
  EXPECT_EQ(table("SELECT CUST_ID, BEFORE_NOTREC FROM CUSTOMER ORDER BY 1"),
            (std::vector<std::string>{"C1|5", "C2|6"}));
}

TEST(FollowUp, CommandLineIsTheFolderTheProgramAndThePeriodEnd) {
  // The folder is passed with its trailing slash, and the date is the period end itself, not the
  // start of the new period.
  EXPECT_EQ(followUpCommandLine("/opt/kestrane/", test::periodEndOf("2023/12/31")),
            "/opt/kestrane/Pellworth.exe 2023/12/31");
}

// The real stand-in, started the way the run starts it, receives the period end.
TEST(FollowUp, TheStartedProgramReceivesThePeriodEnd) {
  const fs::path built = fs::path(KESTRANE_BIN_DIR) / "Pellworth.exe";
  // An ASSERT ends the test at once with the name of the build target, rather than letting the
  // copy below fail less clearly.
  ASSERT_TRUE(fs::exists(built)) << built << " is not built (target pellworth)";
  test::TempDir dir;
  // Running a copy in a fresh temporary folder means no earlier log is there, so any content read
  // below was written by this start.
  fs::copy_file(built, fs::path(dir.path()) / "Pellworth.exe");
  const fs::path log = fs::path(dir.path()) / "Pellworth.log";

  platform::startProgram(followUpCommandLine(dir.path() + "/", test::periodEndOf("2023/01/31")));

  std::string content;
  // The log is polled because the program runs on its own and may write after startProgram
  // returns. Up to 100 tries with 50 ms pauses allow roughly five seconds. A log that doesn't
  // exist yet reads as empty and leads to another try; the first non-empty read ends the loop.
  for (int i = 0; i < 100 && content.empty(); ++i) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    content = s.str();
    if (content.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(content, "2023/01/31\n");
}

// The whole run twice with one period end: the second would find the documents gone and open
// vendor and customer balances at 0. Inside its run transaction it finds the period closed and
// rolls back: the balances stay as the first run wrote them.
class SecondRunTest : public OpeningTest {
 protected:
  // The run requires a progress observer, so this one satisfies the interface and ignores each
  // call.
  class NoProgress : public ProgressObserver {
   public:
    void setMaximum(int) override {}
    void setPosition(int) override {}
    void tickItem(int) override {}
  };

  void run(const std::string& periodEnd) {
    // The last member of the context replaces the program start with a lambda that stores the
    // command line. No process is launched, so the folder "/nowhere/" needn't exist.
    RunContext context{*query, *cds, suspended, "/nowhere/",
                       [this](const std::string& commandLine) { started.push_back(commandLine); }};
    NoProgress progress;
    runCarryForward(context, progress, test::periodEndOf(periodEnd));
  }

  std::vector<std::string> suspended;
  // Collects command lines over both runs of the test, so a single entry at the end shows that the
  // refused run started nothing.
  std::vector<std::string> started;
};

TEST_F(SecondRunTest, SecondRunAfterACompletedRun) {
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')");
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 10)");
  exec("INSERT INTO PRODUCT (PROD_ID, STD_COST, AVG_COST) VALUES ('P1', 2, 2)");
  // Five units received inside the period raise the opening 10 of W1/P1 to 15.
  exec(
      "INSERT INTO INSTORAGE_SUB (MASTERBILLID, BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('GR1', '2004/03/01', 'P1', 'W1', 5, 0)");
  exec("INSERT INTO PROVIDER (PROVIDER_ID) VALUES ('V1')");
  // Leaves a vendor advance of 100 - 30 = 70.
  exec(
      "INSERT INTO PAY_MASTER (MASTERBILLID, BILL_DATE, PROVIDER_ID, OVER_PAY, TAKE_PRE) "
      "VALUES ('PY1', '2004/05/01', 'V1', 100, 30)");
  exec(
      "INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE, PROVIDER_ID, SURPLUS) "
      "VALUES ('GR1', '2004/03/01', 'V1', 200)");
  // Dated after the period end, so its 999 must stay out of the vendor balance and the document
  // must survive the run.
  exec(
      "INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE, PROVIDER_ID, SURPLUS) "
      "VALUES ('GR9', '2005/01/05', 'V1', 999)");
  exec("INSERT INTO CUSTOMER (CUST_ID) VALUES ('C1')");
  exec(
      "INSERT INTO REC_MASTER (MASTERBILLID, BILL_DATE, CUST_ID, OVER_PAY, TAKE_PRE) "
      "VALUES ('RC1', '2004/05/01', 'C1', 50, 0)");
  exec(
      "INSERT INTO SAL_MASTER (MASTERBILLID, BILL_DATE, CUST_ID, SURPLUS) "
      "VALUES ('SL1', '2004/06/01', 'C1', 80)");

  const std::vector<std::string> balances = {
      "SELECT PROVIDER_ID, BEFORE_ADVPAY, BEFORE_NOTPAY FROM PROVIDER",
      "SELECT CUST_ID, BEFORE_ADVREC, BEFORE_NOTREC FROM CUSTOMER",
      "SELECT STOCK_ID, PROD_ID, BEFORE_QTY FROM STORE_QTY",
      "SELECT STORE_ID, BEGIN_DATE FROM PUB_PARAM",
  };
  // Joins the rows of the four queries into one list, so that the state after each run can be
  // compared in a single step. Each table holds one row here, which is why the queries do without
  // an ORDER BY.
  auto opening = [&] {
    std::vector<std::string> all;
    for (const auto& sql : balances)
      for (const auto& line : table(sql)) all.push_back(line);
    return all;
  };

  run("2004/12/31");
  // V1 has 70 in advance and 200 unpaid from GR1, C1 has 50 - 0 = 50 in advance and 80 unreceived,
  // the stock is 10 + 5 = 15, and the new period starts the day after the end.
  EXPECT_EQ(opening(),
            (std::vector<std::string>{"V1|70|200", "C1|50|80", "W1|P1|15", "S1|2005/01/01"}));
  EXPECT_THROW(run("2004/12/31"), Refusal);
  EXPECT_EQ(opening(),
            (std::vector<std::string>{"V1|70|200", "C1|50|80", "W1|P1|15", "S1|2005/01/01"}));
  // GR1 lies inside the closed period and is gone, while GR9 belongs to the new one and remains.
  EXPECT_EQ(table("SELECT MASTERBILLID FROM INSTORAGE_MASTER"), std::vector<std::string>{"GR9"});
  EXPECT_EQ(started, (std::vector<std::string>{"/nowhere/Pellworth.exe 2004/12/31"}));
}

}  // namespace
}  // namespace kestrane::rollover
