// Rows 11 to 44 run in one transaction: a failure anywhere there leaves every document, opening
// balance and the period start as they were, and a later run completes as if nothing had
// happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "db/cp950.h"
#include "db/error.h"
#include "rollover/phases.h"
#include "rollover/progress.h"
#include "rollover/run_driver.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

namespace fs = std::filesystem;

// Every table the purge deletes from, in statement order.
// clang-format off
const std::vector<std::string> kDocumentTables = {
    "BUYBILL_MASTER",   "BUYBILL_SUB",      "INSTORAGE_MASTER", "INSTORAGE_SUB",
    "INSTORAGEBK_MASTER", "INSTORAGEBK_SUB", "MOVE_MASTER",     "MOVE_SUB",
    "CHGQTY_MASTER",    "CHGQTY_SUB",       "TRNOUT_MASTER",    "TRNOUT_SUB",
    "TRNIN_MASTER",     "TRNIN_SUB",        "VOID_MASTER",      "VOID_SUB",
    "PAY_MASTER",       "PAY_SUB",          "PAY_PLUS",         "REC_MASTER",
    "REC_SUB",          "REC_PLUS",         "ORDER_MASTER",     "ORDER_SUB",
    "SAL_MASTER",       "SAL_SUB",          "SAL_SUB_DET",      "SALBK_MASTER",
    "SALBK_SUB",        "SALBK_SUB_DET",    "POS_MASTER",       "POS_SUB",
    "POS_SUB_DET",      "POS_MASTERD",      "POS_SUBD",         "POSCHANGE_MASTER",
    "POSCHANGE_SUB",    "X_DAYPOS_MASTER",  "X_DAYPOS_SUB",     "X_DAYACC_MASTER",
    "X_DAYACC_SUB",     "X_DAYACC_MASTER2", "X_DAYACC_SUB2",    "WORK_MASTER",
    "WORK_SUB",         "TAKEITEM_MASTER",  "TAKEITEM_SUB",     "END_WORK",
    "TAKEITEMBK_MASTER", "TAKEITEMBK_SUB",  "ASMBILL_MASTER",   "ASMBILL_SUB",
    "ASMPROD_MASTER",   "ASMPROD_SRCSUB",   "ASMPROD_TARSUB",   "ADDCASH_SUB",
    "ADDCASH_MASTER"};
// clang-format on
// The tables that carry opening balances and the period start, and what else a run may touch.
const std::vector<std::string> kBalanceTables = {"STORE_QTY", "PRODUCT",       "PROVIDER",
                                                 "CUSTOMER",  "MEMBER",        "VIPCARD_SUB",
                                                 "PUB_PARAM", "MEMPOINT_USED", "DOC_DELETE_LOG"};
const std::vector<std::string> kScratchTables = {"TMP_STORE_QTY", "TMP_PRODUCT", "TMP_MEMBER",
                                                 "TMP_MEMBER2",   "TMP_MEMBER3", "TMP_PROVIDER",
                                                 "TMP_CUST"};

using Rows = std::vector<std::vector<db::Value>>;

Rows Select(db::SQLConnection& conn, const std::string& sql) {
  Rows result;
  auto cursor = conn.connection().open(db::utf8ToCp950(sql), {});
  std::vector<db::Value> row;
  while (cursor->fetch(row)) result.push_back(row);
  return result;
}

void Exec(db::SQLConnection& conn, const std::string& sql) {
  conn.connection().execute(db::utf8ToCp950(sql), {});
}

// Table name -> all its rows as text (every column, NULL marked), sorted; a missing table is
// one row "<missing>".
using Dump = std::map<std::string, std::vector<std::string>>;

Dump DumpTables(db::SQLConnection& conn, const std::vector<std::string>& tables) {
  Dump dump;
  for (const auto& table : tables) {
    auto& lines = dump[table];
    if (Select(conn, "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'")
            .empty()) {
      lines.push_back("<missing>");
      continue;
    }
    for (const auto& row : Select(conn, "SELECT * FROM " + table)) {
      std::string line;
      for (const auto& v : row) line += (db::isNull(v) ? "<null>" : db::valueToText(v)) + "\t";
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
  }
  return dump;
}

// User triggers and whether they are inactive.
std::vector<std::string> TriggerStates(db::SQLConnection& conn) {
  std::vector<std::string> states;
  for (const auto& row : Select(conn,
                                "SELECT TRIM(RDB$TRIGGER_NAME), RDB$TRIGGER_INACTIVE FROM "
                                "RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                                "ORDER BY 1"))
    states.push_back(db::valueToText(row[0]) + "=" + db::valueToText(row[1]));
  return states;
}

// A small store: masters with opening balances, and in every document table a row dated early
// in the year, one on the period end and one after it. Document k of every table has the id
// Dk, so lines belong to their masters and receipts and sales name the orders of their id.
void LoadStore(db::SQLConnection& conn) {
  for (const char* sql : {
           "INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')",
           "INSERT INTO PRODUCT (PROD_ID, STD_COST, AVG_COST, FIRST_COST) VALUES ('P1', 2, 2.5, 2)",
           "INSERT INTO PRODUCT (PROD_ID, STD_COST, AVG_COST, FIRST_COST) VALUES ('P2', 4, 4, 4)",
           "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY, NOW_QTY) VALUES ('W1', 'P1', 10, "
           "0)",
           "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY, NOW_QTY) VALUES ('W2', 'P1', 3, "
           "0)",
           "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY, NOW_QTY) VALUES ('W1', 'P2', 7, "
           "0)",
           "INSERT INTO PROVIDER (PROVIDER_ID, BEFORE_NOTPAY, BEFORE_ADVPAY) VALUES ('V1', 11, 12)",
           "INSERT INTO PROVIDER (PROVIDER_ID, BEFORE_NOTPAY, BEFORE_ADVPAY) VALUES ('V2', 13, 14)",
           "INSERT INTO CUSTOMER (CUST_ID, BEFORE_NOTREC, BEFORE_ADVREC) VALUES ('C1', 21, 22)",
           "INSERT INTO CUSTOMER (CUST_ID, BEFORE_NOTREC, BEFORE_ADVREC) VALUES ('C2', 23, 24)",
           "INSERT INTO MEMBER (MEMBER_ID, CARD_ID, BEFORE_POINT, BEFORE_AMT, BEFORE_ADDCASH, "
           "BEFORE_CASH) VALUES ('M1', 'K1', 31, 32, 33, 34)",
           "INSERT INTO MEMBER (MEMBER_ID, CARD_ID, BEFORE_POINT, BEFORE_AMT, BEFORE_ADDCASH, "
           "BEFORE_CASH) VALUES ('M2', NULL, 35, 36, 37, 38)",
           "INSERT INTO VIPCARD_SUB (MEMBER_ID, SUBCARD_ID, BEFORE_ADDCASH, BEFORE_CASH) "
           "VALUES ('M1', 'K2', 41, 42)",
           "INSERT INTO MEMPOINT_USED (MEMBER_ID, SAL_DATE, U_POINT) VALUES ('M1', '2004/05/05', "
           "3)",
       })
    Exec(conn, sql);

  const std::map<std::string, std::string> fixed = {
      {"PROD_ID", "P1"},     {"D_PROD_ID", "P2"}, {"STOCK_ID", "W1"}, {"S_STOCKID", "W1"},
      {"T_STOCKID", "W2"},   {"MEMBER_ID", "M1"}, {"IC_CARD", "K1"},  {"SUBCARD_ID", "K2"},
      {"PROVIDER_ID", "V1"}, {"CUST_ID", "C1"}};
  const std::vector<std::string> dates = {"2004/01/15", "2004/12/31", "2005/01/01"};
  int value = 1;
  for (const auto& table : kDocumentTables) {
    const Rows columns = Select(
        conn,
        "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS RF JOIN "
        "RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = '" +
            table + "' ORDER BY RF.RDB$FIELD_POSITION");
    for (std::size_t k = 0; k < dates.size(); ++k) {
      std::string names, values;
      for (const auto& column : columns) {
        const std::string name = std::get<std::string>(column[0]);
        const auto type = std::get<std::int64_t>(column[1]);
        std::string v;
        if (name == "MASTERBILLID" || name == "SOURCEID")
          v = "'D" + std::to_string(k + 1) + "'";
        else if (name == "BILL_DATE" || name == "SAL_DATE")
          v = "'" + dates[k] + "'";
        else if (fixed.count(name))
          v = "'" + fixed.at(name) + "'";
        else if (type == 27)  // DOUBLE PRECISION: quantities and amounts
          v = std::to_string(value++) + ".25";
        else
          continue;
        names += (names.empty() ? "" : ", ") + name;
        values += (values.empty() ? "" : ", ") + v;
      }
      Exec(conn, "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
    }
  }
}

class RecordingProgress : public ProgressObserver {
 public:
  void setMaximum(int) override {}
  void setPosition(int position) override { lastPosition = position; }
  void tickItem(int item) override { lastTick = item; }
  int lastPosition = -1;
  int lastTick = -1;
};

// One store database with its own connection, as the window or the CLI holds it.
struct Store {
  Store(const std::string& folder, const std::string& path) {
    fs::copy_file(test::templateDatabase(), path);
    conn = std::make_unique<db::SQLConnection>(test::writeSettingsFiles(folder, path));
    query = std::make_unique<db::SQLQuery>(*conn);
    cds = std::make_unique<db::ClientDataSet>(*conn);
  }
  ~Store() {
    cds.reset();
    query.reset();
    conn.reset();
  }

  void run(const std::string& periodEnd, RecordingProgress& progress) {
    RunContext context{*query, *cds, suspended, "/nowhere/",
                       [this](const std::string& commandLine) { started.push_back(commandLine); }};
    runCarryForward(context, progress, test::periodEndOf(periodEnd));
  }

  std::unique_ptr<db::SQLConnection> conn;
  std::unique_ptr<db::SQLQuery> query;
  std::unique_ptr<db::ClientDataSet> cds;
  std::vector<std::string> suspended;
  std::vector<std::string> started;
};

Dump Everything(db::SQLConnection& conn) {
  std::vector<std::string> tables = kDocumentTables;
  tables.insert(tables.end(), kBalanceTables.begin(), kBalanceTables.end());
  tables.insert(tables.end(), kScratchTables.begin(), kScratchTables.end());
  Dump dump = DumpTables(conn, tables);
  dump["<triggers>"] = TriggerStates(conn);
  return dump;
}

struct FailureCase {
  std::string name;
  std::string periodEnd;
  std::vector<std::string> inject;  // real SQL, before the run
  int failingRow;
  std::string messagePart;
  std::vector<std::string> repair;  // undoes the injection
  std::string rerunPeriodEnd;       // empty: the failure cannot be undone, no re-run
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<FailureCase> FailureCases() {
  return {
      // Statement 2 meets a missing table after statement 1 has deleted purchase orders.
      {"Row11MissingTable", "2004/12/31", {"DROP TABLE BUYBILL_SUB"}, 11, "BUYBILL_SUB", {}, ""},
      // A trigger whose name begins with RDB is not switched off by the run: it refuses the
      // delete of store redemptions after fourteen groups of documents are gone.
      {"Row25RefusedDelete",
       "2004/12/31",
       {"CREATE EXCEPTION INJECTED_FAILURE 'refused by the test'",
        "CREATE TRIGGER RDB_REFUSE FOR POS_MASTERD ACTIVE BEFORE DELETE POSITION 0 AS "
        "BEGIN EXCEPTION INJECTED_FAILURE; END"},
       25,
       "refused by the test",
       {"DROP TRIGGER RDB_REFUSE"},
       "2004/12/31"},
      // Two customers share one id: TMP_CUST gets two rows for it and the write-back fails.
      {"Row40DuplicateScratchRow",
       "2004/12/31",
       {"INSERT INTO CUSTOMER (CUST_ID, CUST_NAME) VALUES ('C1', 'DUPLICATE')"},
       40,
       "multiple rows in singleton select",
       {"DELETE FROM CUSTOMER WHERE CUST_NAME = 'DUPLICATE'"},
       "2004/12/31"},
      {"Row44RefusedPeriodStart",
       "2004/12/31",
       {"ALTER TABLE PUB_PARAM ADD CONSTRAINT INJECTED_CHECK CHECK (BEGIN_DATE <> '2005/01/01')"},
       44,
       "INJECTED_CHECK",
       {"ALTER TABLE PUB_PARAM DROP CONSTRAINT INJECTED_CHECK"},
       "2004/12/31"},
  };
}

class RunTransactionTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    store = std::make_unique<Store>(dir.path(), dir.path() + "/store.fdb");
    LoadStore(*store->conn);
  }
  void TearDown() override { store.reset(); }

  test::TempDir dir;
  std::unique_ptr<Store> store;
};

TEST_P(RunTransactionTest, AFailureLeavesDocumentsAndBalancesAsTheyWere) {
  const FailureCase& c = GetParam();
  for (const auto& sql : c.inject) Exec(*store->conn, sql);
  std::vector<std::string> tables = kDocumentTables;
  tables.insert(tables.end(), kBalanceTables.begin(), kBalanceTables.end());
  const Dump before = DumpTables(*store->conn, tables);

  RecordingProgress progress;
  try {
    store->run(c.periodEnd, progress);
    FAIL() << "the run completed";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
  }

  // The bar and the checklist show the row whose work failed.
  EXPECT_EQ(progress.lastPosition, c.failingRow);
  EXPECT_EQ(progress.lastTick, c.failingRow);
  EXPECT_FALSE(store->conn->inTransaction());
  EXPECT_TRUE(store->started.empty());

  EXPECT_EQ(DumpTables(*store->conn, tables), before);

  // What was committed before row 11 stays: the scratch tables, and the user triggers off.
  for (const auto& [table, lines] : DumpTables(*store->conn, kScratchTables))
    EXPECT_NE(lines, std::vector<std::string>{"<missing>"}) << table;
  ASSERT_FALSE(store->suspended.empty());
  for (const auto& state : TriggerStates(*store->conn)) {
    if (state.rfind("RDB", 0) != 0) {
      EXPECT_EQ(state.substr(state.size() - 2), "=1") << state;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Injected, RunTransactionTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return info.param.name; });

class RerunTest : public RunTransactionTest {};

TEST_P(RerunTest, ARunAfterTheRepairEndsAsAnUndisturbedRun) {
  const FailureCase& c = GetParam();
  for (const auto& sql : c.inject) Exec(*store->conn, sql);
  RecordingProgress failed;
  EXPECT_THROW(store->run(c.periodEnd, failed), Error);
  for (const auto& sql : c.repair) Exec(*store->conn, sql);
  RecordingProgress progress;
  store->run(c.rerunPeriodEnd, progress);
  EXPECT_EQ(progress.lastPosition, 46);

  test::TempDir otherDir;
  Store undisturbed(otherDir.path(), otherDir.path() + "/store.fdb");
  LoadStore(*undisturbed.conn);
  RecordingProgress other;
  undisturbed.run(c.rerunPeriodEnd, other);

  const Dump expected = Everything(*undisturbed.conn);
  const Dump actual = Everything(*store->conn);
  for (const auto& [table, lines] : expected) EXPECT_EQ(actual.at(table), lines) << table;
  EXPECT_EQ(store->started, undisturbed.started);
}

std::vector<FailureCase> UndoableCases() {
  std::vector<FailureCase> cases;
  for (const auto& c : FailureCases())
    if (!c.rerunPeriodEnd.empty()) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Injected, RerunTest, ::testing::ValuesIn(UndoableCases()),
                         [](const auto& info) { return info.param.name; });

// The triggers switched off in row 10 are committed off before the transaction begins, so none
// fires on the purge: the audit trigger logs nothing, the stock triggers leave NOW_QTY alone,
// and a trigger that refuses every delete does not stop the run.
class SuspendedTriggersTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(SuspendedTriggersTest, NoTriggerFiresOnThePurge) {
  Store store(dir.path(), dir.path() + "/store.fdb");
  LoadStore(*store.conn);
  Exec(*store.conn, "CREATE EXCEPTION INJECTED_FAILURE 'a trigger fired'");
  Exec(*store.conn,
       "CREATE TRIGGER TRG_REFUSE_DELETE FOR POS_MASTER ACTIVE BEFORE DELETE POSITION 0 AS "
       "BEGIN EXCEPTION INJECTED_FAILURE; END");
  const std::string stock = "SELECT STOCK_ID, PROD_ID, NOW_QTY FROM STORE_QTY ORDER BY 1, 2";
  const Rows stockBefore = Select(*store.conn, stock);

  RecordingProgress progress;
  ASSERT_NO_THROW(store.run("2004/12/31", progress));
  EXPECT_EQ(progress.lastPosition, 46);

  EXPECT_TRUE(Select(*store.conn, "SELECT * FROM DOC_DELETE_LOG").empty());
  EXPECT_EQ(Select(*store.conn, "SELECT * FROM POS_MASTER").size(), 1u);  // the 2005 one
  EXPECT_EQ(Select(*store.conn, "SELECT * FROM SAL_SUB").size(), 1u);
  // Only BEFORE_QTY is rewritten; NOW_QTY is as the inserts left it.
  EXPECT_EQ(Select(*store.conn, stock), stockBefore);
}

}  // namespace
}  // namespace kestrane::rollover
