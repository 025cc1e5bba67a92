// The store schema (DDL splitting, tables, columns, types, triggers) and the demo data
// generator (deterministic, scaled, dated around the year end, internally consistent).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "schema/store_schema.h"
#include "tests/support/store_fixture.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;
using schema::splitSqlScript;

// ------------------------------------------------------------------ the script splitter

struct SplitCase {
  // Becomes the suffix of the generated test name through the lambda at the end of the suite, so
  // it must be unique among the cases and hold only letters, digits and underscores.
  const char* name;
  const char* script;
  // The expected statements in script order, without their terminators and without the blank space
  // or comments that stood between them.
  std::vector<std::string> statements;
};

class SplitSqlScriptTest : public ::testing::TestWithParam<SplitCase> {};

// Compares the whole vector, so a missing, extra or reordered statement fails as much as a changed
// character inside one.
TEST_P(SplitSqlScriptTest, GivesSingleStatements) {
  EXPECT_EQ(splitSqlScript(GetParam().script), GetParam().statements);
}

// The cases pin down what counts as a terminator. A semicolon inside quotes or a comment does not
// end a statement, a comment between two words leaves one blank, and SET TERM changes the
// terminator without being returned itself. A last statement without terminator still counts, as
// COMMIT does in the last case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitSqlScriptTest,
    ::testing::Values(
        SplitCase{"Plain",
                  "CREATE TABLE A (X INTEGER);\n\nCREATE INDEX I ON A (X);\n",
                  {"CREATE TABLE A (X INTEGER)", "CREATE INDEX I ON A (X)"}},
        SplitCase{"Comments",
                  "/* head; */ CREATE TABLE A (X INTEGER); -- tail; \n-- only;\n",
                  {"CREATE TABLE A (X INTEGER)"}},
        SplitCase{"CommentSeparatesWords",
                  "SELECT 1 FROM/*x*/RDB$DATABASE;",
                  {"SELECT 1 FROM RDB$DATABASE"}},
        SplitCase{
            "TerminatorInQuotes",
            "INSERT INTO A VALUES ('a;b', 'it''s; -- no comment');\nSELECT \"x;y\" FROM A;",
            {"INSERT INTO A VALUES ('a;b', 'it''s; -- no comment')", "SELECT \"x;y\" FROM A"}},
        SplitCase{"SetTerm",
                  "SET TERM ^ ;\nCREATE TRIGGER T FOR A AS\nBEGIN\n  X = 1;\n  Y = 2;\nEND^\n"
                  "SET TERM ; ^\nCREATE INDEX I ON A (X);",
                  {"CREATE TRIGGER T FOR A AS\nBEGIN\n  X = 1;\n  Y = 2;\nEND",
                   "CREATE INDEX I ON A (X)"}},
        SplitCase{"LowerCaseSetTermAndLastStatementUnterminated",
                  "set term !! ;\nEXECUTE BLOCK AS BEGIN END!!\nset term ; !!\nCOMMIT",
                  {"EXECUTE BLOCK AS BEGIN END", "COMMIT"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the splitter's result for the real schema through checks that hold for each statement. The
// lower bound of 100 keeps the loop from passing on an empty or badly truncated list.
TEST(SchemaStatements, TheStoreScriptSplitsIntoRunnableStatements) {
  const auto statements = schema::schemaStatements();
  ASSERT_GT(statements.size(), 100u);
  for (const auto& s : statements) {
    // The runner would take ":name" for a parameter; isql commands must not reach the server.
    EXPECT_EQ(db::SQLQuery::ParamNames(s), std::vector<std::string>{}) << s;
    // A statement beginning with SET would be a SET TERM line that the splitter passed on instead
    // of acting on.
    EXPECT_NE(s.substr(0, 3), "SET") << s;
    // Trigger bodies keep their inner semicolons, because SET TERM gives them another terminator.
    // In any other statement a semicolon means that two statements were left joined.
    if (s.rfind("CREATE TRIGGER", 0) != 0) {
      EXPECT_EQ(s.find(';'), std::string::npos) << s;
    }
  }
}

// ------------------------------------------------------------------ tables and columns

// Every column that a statement of the carry-forward run names, by table.
const char* const kRunColumns = R"(
STORE_QTY: STOCK_ID PROD_ID BEFORE_QTY
SAL_SUB: PROD_ID STOCK_ID QTY GIVE_QTY BILL_DATE
SALBK_SUB: PROD_ID STOCK_ID QTY GIVE_QTY BILL_DATE
INSTORAGE_SUB: PROD_ID STOCK_ID QTY GIVE_QTY BILL_DATE N_AVG
INSTORAGEBK_SUB: PROD_ID STOCK_ID QTY GIVE_QTY BILL_DATE
MOVE_SUB: PROD_ID S_STOCKID T_STOCKID QTY BILL_DATE
CHGQTY_SUB: PROD_ID STOCK_ID E_QTY BILL_DATE
POS_SUB: PROD_ID STOCK_ID SAL_QTY SAL_DATE
POS_SUB_DET: D_PROD_ID STOCK_ID T_SALQTY SAL_DATE
TAKEITEM_SUB: PROD_ID STOCK_ID QTY BILL_DATE
TAKEITEMBK_SUB: PROD_ID STOCK_ID QTY BILL_DATE
END_WORK: PROD_ID STOCK_ID PASS_RQTY BILL_DATE
TRNOUT_SUB: PROD_ID STOCK_ID QTY BILL_DATE
TRNIN_SUB: PROD_ID STOCK_ID QTY BILL_DATE
SAL_SUB_DET: D_PROD_ID STOCK_ID T_SALQTY BILL_DATE
SALBK_SUB_DET: D_PROD_ID STOCK_ID T_SALQTY BILL_DATE
VOID_SUB: PROD_ID STOCK_ID QTY BILL_DATE
ASMPROD_SRCSUB: PROD_ID STOCK_ID QTY BILL_DATE
ASMPROD_TARSUB: PROD_ID STOCK_ID QTY BILL_DATE
POSCHANGE_SUB: PROD_ID STOCK_ID SAL_QTY SAL_DATE
PRODUCT: PROD_ID STD_COST AVG_COST FIRST_COST
PSALE_SUB: PROD_ID NEW_COST PINI_DATE PEND_DATE
PTSALE_SUB: PROD_ID NEW_COST INI_DATE END_DATE
PGPROMOTION_SUB: PROD_ID STD_COST PINI_DATE PEND_DATE
CHGPRICE_SUB: PROD_ID N_STD_COST CHGPRICE_DATE
MEMBER: MEMBER_ID BEFORE_POINT BEFORE_AMT CARD_ID BEFORE_ADDCASH BEFORE_CASH
POS_MASTER: MEMBER_ID SAL_DATE I_POINT U_POINT SAL_AMT PDCSHET IC_CARD
MEMPOINT_USED: MEMBER_ID SAL_DATE U_POINT
VIPCARD_SUB: MEMBER_ID SUBCARD_ID BEFORE_ADDCASH BEFORE_CASH
ADDCASH_SUB: SUBCARD_ID BILL_DATE ADD_CASH
PROVIDER: PROVIDER_ID BEFORE_NOTPAY BEFORE_ADVPAY
CUSTOMER: CUST_ID BEFORE_NOTREC BEFORE_ADVREC
PAY_MASTER: MASTERBILLID BILL_DATE PROVIDER_ID OVER_PAY TAKE_PRE
INSTORAGE_MASTER: MASTERBILLID BILL_DATE PROVIDER_ID SOURCEID SURPLUS
INSTORAGEBK_MASTER: BILL_DATE PROVIDER_ID SURPLUS
REC_MASTER: MASTERBILLID BILL_DATE CUST_ID OVER_PAY TAKE_PRE
SAL_MASTER: MASTERBILLID BILL_DATE CUST_ID SOURCEID SURPLUS
SALBK_MASTER: BILL_DATE CUST_ID SURPLUS
BUYBILL_MASTER: MASTERBILLID BILL_DATE
BUYBILL_SUB: MASTERBILLID
ORDER_MASTER: MASTERBILLID BILL_DATE
ORDER_SUB: MASTERBILLID
PAY_SUB: MASTERBILLID
PAY_PLUS: MASTERBILLID
REC_SUB: MASTERBILLID
REC_PLUS: MASTERBILLID
ASMBILL_MASTER: MASTERBILLID BILL_DATE
ASMBILL_SUB: MASTERBILLID
ADDCASH_MASTER: BILL_DATE
ASMPROD_MASTER: BILL_DATE
CHGQTY_MASTER: BILL_DATE
MOVE_MASTER: BILL_DATE
TAKEITEM_MASTER: BILL_DATE
TAKEITEMBK_MASTER: BILL_DATE
TRNIN_MASTER: BILL_DATE
TRNOUT_MASTER: BILL_DATE
VOID_MASTER: BILL_DATE
WORK_MASTER: BILL_DATE
WORK_SUB: BILL_DATE
POS_MASTERD: SAL_DATE
POS_SUBD: SAL_DATE
POSCHANGE_MASTER: SAL_DATE
X_DAYACC_MASTER: SAL_DATE
X_DAYACC_MASTER2: SAL_DATE
X_DAYACC_SUB: SAL_DATE
X_DAYACC_SUB2: SAL_DATE
X_DAYPOS_MASTER: SAL_DATE
X_DAYPOS_SUB: SAL_DATE
PUB_PARAM: BEGIN_DATE
)";

// Turns the text table above into a map from table name to its columns, in the order listed. A
// table listed on two lines would get the columns of both under one key.
std::map<std::string, std::vector<std::string>> runColumns() {
  std::map<std::string, std::vector<std::string>> tables;
  std::istringstream in(kRunColumns);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    // The raw string starts with a line break, so its first line is empty and is skipped here.
    if (colon == std::string::npos) continue;
    std::istringstream columns(line.substr(colon + 1));
    // Extraction splits at blanks, so the space after the colon does no harm. "PUB_PARAM:
    // BEGIN_DATE" gives one column under PUB_PARAM.
    for (std::string c; columns >> c;) tables[line.substr(0, colon)].push_back(c);
  }
  return tables;
}

// The type a column of the store has by its name: dates as text, warehouse ids
// VARCHAR(10), other ids VARCHAR(20), every quantity and amount DOUBLE PRECISION.
std::string expectedType(const std::string& column) {
  // The length test must come first: without it the subtraction would wrap around for a column
  // name shorter than the tail.
  auto endsWith = [&](const std::string& tail) {
    return column.size() >= tail.size() &&
           column.compare(column.size() - tail.size(), tail.size(), tail) == 0;
  };
  // The order of these tests matters. STOCK_ID also ends in "_ID" and would get VARCHAR(20) if the
  // general rule came before the warehouse rule.
  if (endsWith("_DATE")) return "VARCHAR(10)";
  if (column == "STOCK_ID" || column == "S_STOCKID" || column == "T_STOCKID") return "VARCHAR(10)";
  // MASTERBILLID and SOURCEID have no underscore before their ID, and IC_CARD has no ID at all, so
  // the suffix rule misses them and they are named one by one.
  if (endsWith("_ID") || column == "MASTERBILLID" || column == "SOURCEID" || column == "IC_CARD")
    return "VARCHAR(20)";
  // Whatever no rule above has matched counts as a quantity or amount, so a new text column in the
  // list needs a rule of its own.
  return "DOUBLE PRECISION";
}

std::string text(const db::Value& v) {
  return db::valueToText(v);
}

class StoreSchemaTest : public test::StoreDbTest {
 protected:
  // COUNT(*) arrives as a 64-bit integer. A query that yields another type or null makes std::get
  // throw, which fails the test.
  long count(const std::string& sql) {
    return static_cast<long>(std::get<std::int64_t>(scalar(sql)));
  }
};

TEST_F(StoreSchemaTest, EveryColumnTheRunNamesExistsWithItsType) {
  const auto tables = runColumns();
  // Guards the parsing: a lost line or a table listed twice changes the number of keys, and the
  // loops below would otherwise silently check less.
  ASSERT_EQ(tables.size(), 69u);
  for (const auto& [table, columns] : tables) {
    for (const auto& column : columns) {
      // Firebird keeps a column's type in its domain, so the query goes from the column in
      // RDB$RELATION_FIELDS through RDB$FIELD_SOURCE to the entry in RDB$FIELDS.
      const auto found = rows(
          "SELECT f.RDB$FIELD_TYPE, f.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS r "
          "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE "
          "WHERE r.RDB$RELATION_NAME = '" +
          table + "' AND r.RDB$FIELD_NAME = '" + column + "'");
      // Must stop the test rather than just record a failure, because the next lines read
      // found[0]. No row means that the table or column does not exist.
      ASSERT_EQ(found.size(), 1u) << table << "." << column;
      const long type = static_cast<long>(std::get<std::int64_t>(found[0][0]));
      const long length = static_cast<long>(std::get<std::int64_t>(found[0][1]));
      // In Firebird's system tables 37 is VARCHAR and 27 is DOUBLE PRECISION. RDB$FIELD_LENGTH
      // counts bytes, so the comparison with VARCHAR(10) or VARCHAR(20) holds as long as the
      // column uses one byte a character.
      const std::string actual = type == 37   ? "VARCHAR(" + std::to_string(length) + ")"
                                 : type == 27 ? "DOUBLE PRECISION"
                                              : "type " + std::to_string(type);
      EXPECT_EQ(actual, expectedType(column)) << table << "." << column;
    }
  }
}

// Later tests put duplicate and null ids into these tables to make run statements fail or
// to show how they treat them: the schema must accept such rows.
TEST_F(StoreSchemaTest, MasterIdsAcceptDuplicatesAndNulls) {
  const std::vector<std::string> inserts = {
      "INSERT INTO CUSTOMER (CUST_ID) VALUES ('C1')",
      "INSERT INTO CUSTOMER (CUST_ID) VALUES ('C1')",
      "INSERT INTO PROVIDER (PROVIDER_ID) VALUES ('V1')",
      "INSERT INTO PROVIDER (PROVIDER_ID) VALUES ('V1')",
      "INSERT INTO PROVIDER (PROVIDER_ID) VALUES (NULL)",
      "INSERT INTO PRODUCT (PROD_ID) VALUES ('P1')",
      "INSERT INTO PRODUCT (PROD_ID) VALUES ('P1')",
      "INSERT INTO PRODUCT (PROD_ID, STD_COST) VALUES (NULL, -1)",
      "INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES (NULL, NULL)",
      "INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ('M1', 'K1')",
      "INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ('M1', 'K1')",
      "INSERT INTO VIPCARD_SUB (MEMBER_ID, SUBCARD_ID) VALUES ('M1', 'K1')",
      "INSERT INTO VIPCARD_SUB (MEMBER_ID, SUBCARD_ID) VALUES ('M1', 'K1')",
      "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 1)",
      "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', NULL)",
      "INSERT INTO SAL_SUB (PROD_ID, STOCK_ID, QTY, BILL_DATE) VALUES (NULL, 'W1', 1, "
      "'2004/01/02')",
      "INSERT INTO MOVE_SUB (PROD_ID, S_STOCKID, T_STOCKID, QTY) VALUES ('P1', NULL, NULL, NULL)",
      "INSERT INTO PUB_PARAM (BEGIN_DATE) VALUES ('2004/01/01')",
      "INSERT INTO PUB_PARAM (BEGIN_DATE) VALUES ('2004/01/01')",
  };
  // Each insert is checked on its own, so one rejected row is reported with its text and the
  // remaining ones are still tried.
  for (const auto& sql : inserts) EXPECT_NO_THROW(exec(sql)) << sql;
}

TEST_F(StoreSchemaTest, HasUserTriggersAndSystemTriggersOfConstraints) {
  // System flag 0 leaves the triggers that the script itself creates, and the inactive flag 0
  // shows that they are switched on. TRIM removes the blank padding of system names, without which
  // the lookups below would miss.
  const auto user = rows(
      "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 "
      "AND RDB$TRIGGER_INACTIVE = 0 ORDER BY 1");
  std::set<std::string> names;
  for (const auto& r : user) names.insert(text(r[0]));
  for (const char* expected : {"SAL_SUB_STOCK", "POS_SUB_STOCK", "MOVE_SUB_STOCK",
                               "SAL_MASTER_DEL_LOG", "INSTORAGE_MASTER_DEL_LOG"})
    EXPECT_EQ(names.count(expected), 1u) << expected;
  for (const auto& name : names) EXPECT_NE(name.substr(0, 3), "RDB") << name;
  // The CHECK constraint and the cascading foreign key come with system triggers whose
  // names also pass the run's "not Like 'RDB%'" filter.
  EXPECT_GE(count("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG <> 0 "
                  "AND RDB$TRIGGER_NAME NOT LIKE 'RDB%'"),
            4);
}

TEST_F(StoreSchemaTest, TriggersKeepTheStockAndLogDeletedDocuments) {
  // W1 starts at 10 and W2 at null, so the movements below also show that a null NOW_QTY is
  // counted as 0.
  exec(
      "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY, NOW_QTY) VALUES ('W1', 'P1', 10, 10)");
  exec(
      "INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY, NOW_QTY) VALUES ('W2', 'P1', 0, "
      "NULL)");
  // The given quantity enters the stock too: 5 + 1 brings W1 from 10 to 16.
  exec("INSERT INTO INSTORAGE_SUB (PROD_ID, STOCK_ID, QTY, GIVE_QTY) VALUES ('P1', 'W1', 5, 1)");
  // A null GIVE_QTY counts as 0, so W1 goes from 16 to 13 instead of becoming null.
  exec("INSERT INTO SAL_SUB (PROD_ID, STOCK_ID, QTY, GIVE_QTY) VALUES ('P1', 'W1', 3, NULL)");
  // One move changes two rows: W1 falls from 13 to 9 and W2 rises from null to 4. The sale that
  // follows takes W2 to 3.
  exec("INSERT INTO MOVE_SUB (PROD_ID, S_STOCKID, T_STOCKID, QTY) VALUES ('P1', 'W1', 'W2', 4)");
  exec("INSERT INTO POS_SUB (PROD_ID, STOCK_ID, SAL_QTY) VALUES ('P1', 'W2', 1)");
  EXPECT_EQ(text(scalar("SELECT NOW_QTY FROM STORE_QTY WHERE STOCK_ID = 'W1'")), "9");
  EXPECT_EQ(text(scalar("SELECT NOW_QTY FROM STORE_QTY WHERE STOCK_ID = 'W2'")), "3");
  // Deleting a line must undo its booking: the 3 sold come back and W1 goes from 9 to 12.
  exec("DELETE FROM SAL_SUB");
  EXPECT_EQ(text(scalar("SELECT NOW_QTY FROM STORE_QTY WHERE STOCK_ID = 'W1'")), "12");

  exec("INSERT INTO SAL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('SA1', '2004/03/04')");
  exec("DELETE FROM SAL_MASTER");
  const auto log = rows("SELECT TABLE_NAME, MASTERBILLID, BILL_DATE FROM DOC_DELETE_LOG");
  // Stops the test if the delete was not logged exactly once, since log[0] is read next.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(text(log[0][0]) + " " + text(log[0][1]) + " " + text(log[0][2]),
            "SAL_MASTER SA1 2004/03/04");

  // Switched off, as the run does before its purge, they leave both alone.
  exec("ALTER TRIGGER SAL_MASTER_DEL_LOG INACTIVE");
  exec("ALTER TRIGGER POS_SUB_STOCK INACTIVE");
  exec("INSERT INTO SAL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('SA2', '2004/03/05')");
  exec("DELETE FROM SAL_MASTER");
  // With its trigger active this delete would give the 1 sold back and raise W2 to 4. It must stay
  // at 3.
  exec("DELETE FROM POS_SUB");
  // Still the one entry for SA1. The deletion of SA2 left no trace because its trigger is
  // inactive.
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOC_DELETE_LOG"), 1);
  EXPECT_EQ(text(scalar("SELECT NOW_QTY FROM STORE_QTY WHERE STOCK_ID = 'W2'")), "3");
}

TEST_F(StoreSchemaTest, CheckConstraintAndCascadeAreEnforced) {
  exec("INSERT INTO PROD_CLASS (CLASS_ID, DISC_RATE) VALUES ('A', 0.1)");
  exec("INSERT INTO PROD_CLASS_SUB (CLASS_ID, SUBCLASS_ID) VALUES ('A', '01')");
  // The rate 0.1 was accepted above and 2 must be refused, so the error comes from the CHECK
  // constraint and not from the form of the insert.
  EXPECT_THROW(exec("INSERT INTO PROD_CLASS (CLASS_ID, DISC_RATE) VALUES ('B', 2)"), Error);
  // The class row still has a subclass row pointing at it, so this succeeds only because the
  // foreign key cascades, and the subclass row goes with it.
  exec("DELETE FROM PROD_CLASS");
  EXPECT_EQ(count("SELECT COUNT(*) FROM PROD_CLASS_SUB"), 0);
}

// ------------------------------------------------------------------ the demo data

// Per user table: the row count and a sum of row hashes over every column, as text.
using Fingerprint = std::map<std::string, std::string>;

// Reads a whole result into memory through the connection's own cursor. The same row buffer serves
// each fetch, so it is copied into the result.
std::vector<std::vector<db::Value>> readAll(db::SQLConnection& connection, const std::string& sql) {
  auto cursor = connection.connection().open(sql, {});
  std::vector<std::vector<db::Value>> result;
  std::vector<db::Value> row;
  while (cursor->fetch(row)) result.push_back(row);
  return result;
}

// First collects the columns of each user table from the system tables, leaving out views, then
// has the server hash the rows. Two databases with equal content give equal maps, whatever order
// their rows are stored in.
Fingerprint fingerprint(db::SQLConnection& connection) {
  std::map<std::string, std::vector<std::string>> columns;
  for (const auto& r : readAll(connection,
                               "SELECT TRIM(r.RDB$RELATION_NAME), TRIM(f.RDB$FIELD_NAME) "
                               "FROM RDB$RELATIONS r JOIN RDB$RELATION_FIELDS f "
                               "ON f.RDB$RELATION_NAME = r.RDB$RELATION_NAME "
                               "WHERE r.RDB$SYSTEM_FLAG = 0 AND r.RDB$VIEW_BLR IS NULL "
                               "ORDER BY 1, f.RDB$FIELD_POSITION"))
    columns[db::valueToText(r[0])].push_back(db::valueToText(r[1]));
  Fingerprint result;
  for (const auto& [table, names] : columns) {
    std::string row;
    // COALESCE is needed because one null would turn the whole concatenation null and hide the
    // other columns. The '|' between columns keeps 'ab', 'c' apart from 'a', 'bc'.
    for (const auto& c : names)
      row +=
          (row.empty() ? "" : " || '|' || ") + ("COALESCE(CAST(" + c + " AS VARCHAR(100)), '~')");
    // A sum does not depend on row order, and unlike an exclusive-or it does not let two equal
    // rows cancel out. MOD keeps each term below 1000000007 in size, so the sum stays far from the
    // 64-bit limit.
    const auto r = readAll(
        connection, "SELECT COUNT(*), SUM(MOD(HASH(" + row + "), 1000000007)) FROM " + table);
    // The format is "count/sum". Readers of the row count cut at the slash, so the count has to
    // stay first.
    result[table] = db::valueToText(r[0][0]) + "/" + db::valueToText(r[0][1]);
  }
  return result;
}

class DemoDataTest : public test::StoreDbTest {
 protected:
  // Fills the fixture's fresh (empty) store database.
  void fill(int scale, int divisor, unsigned seed = 2004) {
    schema::DemoOptions options;
    options.scale = scale;
    options.divisor = divisor;
    options.seed = seed;
    // The starting values differ on purpose: if the progress callback is never called, the
    // equality check after the fill fails. Starting at -1 also lets a first report of 0 pass as an
    // increase.
    long last = -1, lastTotal = -2;
    schema::fillDemoData(*conn, options, [&](long done, long total) {
      EXPECT_GT(done, last);
      last = done;
      lastTotal = total;
    });
    EXPECT_EQ(last, lastTotal);
    // The final progress figure must equal the rows found in all user tables together, so the
    // generator has to count each row it inserts, and the database must be empty before the fill.
    EXPECT_EQ(last, totalRows());
  }
  // Another store database: a copy of the empty template, filled.
  Fingerprint other(int scale, int divisor, unsigned seed) {
    // Declared before the connection, so it is destroyed after it and the database file is no
    // longer open by then.
    test::TempDir dir;
    const std::string path = dir.path() + "/other.fdb";
    fs::copy_file(test::templateDatabase(), path);
    db::SQLConnection connection(test::writeSettingsFiles(dir.path(), path));
    schema::DemoOptions options;
    options.scale = scale;
    options.divisor = divisor;
    options.seed = seed;
    schema::fillDemoData(connection, options);
    return fingerprint(connection);
  }
  long count(const std::string& sql) {
    return static_cast<long>(std::get<std::int64_t>(scalar(sql)));
  }
  // Adds up the counts in front of the slash of each table's fingerprint.
  long totalRows() {
    long sum = 0;
    for (const auto& [table, print] : fingerprint(*conn))
      sum += std::stol(print.substr(0, print.find('/')));
    return sum;
  }
};

TEST_F(DemoDataTest, SameSeedAndScaleGiveTheSameContent) {
  test::TempDir dir;
  const std::string path = dir.path() + "/demo.fdb";
  schema::DemoOptions options;
  options.divisor = 40;
  // This path lets the library create the database file itself, whereas other() fills a copy of
  // the template. Equal fingerprints therefore show that both ways lead to the same content.
  schema::createDemoDatabase(path, options, test::writeSettingsFiles(dir.path(), path));
  Fingerprint created;
  {
    db::SQLConnection connection(test::writeSettingsFiles(dir.path(), path));
    created = fingerprint(connection);
  }
  // Scale and seed were left at their defaults for the created database, so this also fixes those
  // defaults at 1 and 2004.
  EXPECT_EQ(created, other(1, 40, 2004));

  // The fingerprint tells content apart: another seed gives other documents.
  const Fingerprint reseeded = other(1, 40, 7);
  EXPECT_NE(reseeded.at("POS_SUB"), created.at("POS_SUB"));
}

TEST_F(DemoDataTest, ScaleMultipliesTheCounts) {
  const Fingerprint one = other(1, 100, 2004);
  const Fingerprint two = other(2, 100, 2004);
  auto rowsOf = [](const Fingerprint& f, const std::string& table) {
    const auto& print = f.at(table);
    return std::stol(print.substr(0, print.find('/')));
  };
  // These tables must double exactly when the scale goes from 1 to 2.
  for (const char* table :
       {"STOCK", "PRODUCT", "MEMBER", "PROVIDER", "CUSTOMER", "POS_MASTER", "BUYBILL_MASTER",
        "ORDER_MASTER", "PAY_MASTER", "REC_MASTER", "ADDCASH_MASTER", "MEMPOINT_USED"})
    EXPECT_EQ(rowsOf(two, table), 2 * rowsOf(one, table)) << table;
  // Here only an approximate doubling is required: 100 rows at scale 1 may become 161 to 239 at
  // scale 2.
  for (const char* table : {"POS_SUB", "SAL_SUB", "INSTORAGE_SUB", "STORE_QTY"}) {
    const double ratio =
        static_cast<double>(rowsOf(two, table)) / static_cast<double>(rowsOf(one, table));
    EXPECT_GT(ratio, 1.6) << table;
    EXPECT_LT(ratio, 2.4) << table;
  }
}

TEST_F(DemoDataTest, DocumentsSpanTheYearAndTheNextJanuary) {
  fill(1, 20);
  // LIST joins the values of all rows with commas, so this checks the date and also that only one
  // row has one.
  EXPECT_EQ(text(scalar("SELECT LIST(BEGIN_DATE) FROM PUB_PARAM")), "2004/01/01");
  for (const char* table : {"POS_MASTER", "POS_SUB", "SAL_MASTER", "SAL_SUB", "INSTORAGE_MASTER",
                            "INSTORAGE_SUB", "ORDER_MASTER", "BUYBILL_MASTER", "ADDCASH_SUB",
                            "X_DAYPOS_MASTER", "PAY_MASTER", "REC_MASTER", "MOVE_SUB"}) {
    // Tables whose names begin with POS or X carry SAL_DATE, the others in this list BILL_DATE. A
    // table added to the list must fit this rule.
    const std::string date =
        std::string(table).rfind("POS", 0) == 0 || table[0] == 'X' ? "SAL_DATE" : "BILL_DATE";
    const std::string from = std::string(" FROM ") + table;
    // Dates are zero-padded year/month/day text, so comparing them as text gives their order in
    // time.
    EXPECT_GT(count("SELECT COUNT(*)" + from + " WHERE " + date + " <= '2004/12/31'"), 0) << table;
    EXPECT_GT(count("SELECT COUNT(*)" + from + " WHERE " + date + " > '2004/12/31'"), 0) << table;
    // Null is tested by itself because a comparison with null is neither true nor false, and such
    // a row would not be counted. The upper bound leaves room for dates after January.
    EXPECT_EQ(count("SELECT COUNT(*)" + from + " WHERE " + date + " IS NULL OR " + date +
                    " NOT SIMILAR TO '200[45]/[01][0-9]/[0-3][0-9]' OR " + date +
                    " < '2004/01/01' OR " + date + " > '2005/02/28'"),
              0)
        << table;
  }
  // Price periods around the year end: some contain it, some end just before it.
  EXPECT_GT(
      count("SELECT COUNT(*) FROM PSALE_SUB WHERE '2004/12/31' BETWEEN PINI_DATE AND PEND_DATE"),
      0);
  EXPECT_GT(count("SELECT COUNT(*) FROM PSALE_SUB WHERE PEND_DATE < '2004/12/31' AND PEND_DATE >= "
                  "'2004/12/01'"),
            0);
}

TEST_F(DemoDataTest, DocumentsAreLinkedAndStockFollowsTheMovements) {
  fill(1, 20);
  // Lines belong to an existing header.
  for (const char* pair :
       {"BUYBILL", "INSTORAGE", "SAL", "ORDER", "POS", "PAY", "REC", "ADDCASH", "MOVE"}) {
    const std::string master = std::string(pair) + "_MASTER", sub = std::string(pair) + "_SUB";
    // Without any lines the check for orphans below would pass with nothing to look at.
    EXPECT_GT(count("SELECT COUNT(*) FROM " + sub), 0) << sub;
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + sub + " s WHERE NOT EXISTS (SELECT 1 FROM " + master +
                    " m WHERE m.MASTERBILLID = s.MASTERBILLID)"),
              0)
        << sub;
  }
  // Most orders are named by a receipt or sale, not all.
  for (const auto& [order, later] : std::vector<std::pair<std::string, std::string>>{
           {"BUYBILL_MASTER", "INSTORAGE_MASTER"}, {"ORDER_MASTER", "SAL_MASTER"}}) {
    const long all = count("SELECT COUNT(*) FROM " + order);
    const long named = count("SELECT COUNT(*) FROM " + order +
                             " WHERE MASTERBILLID IN (SELECT SOURCEID FROM " + later + ")");
    // The share has to lie strictly between half and all: of 10 orders, 6 to 9 must be named. That
    // leaves both finished and open orders in the data.
    EXPECT_GT(named, all / 2) << order;
    EXPECT_LT(named, all) << order;
  }
  // Store sales of members, with card payments, on cards that the members' tables know.
  EXPECT_GT(
      count("SELECT COUNT(*) FROM POS_MASTER WHERE MEMBER_ID IN (SELECT MEMBER_ID FROM MEMBER)"),
      0);
  EXPECT_GT(count("SELECT COUNT(*) FROM POS_MASTER WHERE PDCSHET > 0"), 0);
  // The null filter inside the subquery is essential. With a null in the list, NOT IN is never
  // true, the count would be 0 and the check would pass without testing anything.
  EXPECT_EQ(count("SELECT COUNT(*) FROM POS_MASTER WHERE IC_CARD IS NOT NULL AND IC_CARD NOT IN "
                  "(SELECT CARD_ID FROM MEMBER WHERE CARD_ID IS NOT NULL UNION SELECT SUBCARD_ID "
                  "FROM VIPCARD_SUB)"),
            0);
  // Some cards are known only to VIPCARD_SUB, while the next check wants others that are also a
  // member's CARD_ID, so both situations occur.
  EXPECT_GT(count("SELECT COUNT(*) FROM VIPCARD_SUB WHERE SUBCARD_ID NOT IN "
                  "(SELECT CARD_ID FROM MEMBER WHERE CARD_ID IS NOT NULL)"),
            0);
  EXPECT_GT(
      count("SELECT COUNT(*) FROM VIPCARD_SUB WHERE SUBCARD_ID IN (SELECT CARD_ID FROM MEMBER)"),
      0);

  // The fill ran with the movement triggers on: NOW_QTY is the opening quantity plus every
  // booked movement of the pair.
  const std::string pairKnown =
      " WHERE EXISTS (SELECT 1 FROM STORE_QTY q WHERE q.STOCK_ID = t.%S AND q.PROD_ID = t.PROD_ID)";
  // Sums one kind of movement over the lines whose warehouse and product have a STORE_QTY row.
  // Lines of an unknown pair have no stock row to change and would spoil the comparison. The stock
  // column is a parameter because MOVE_SUB has two of them.
  auto movement = [&](const std::string& expr, const std::string& table, const std::string& stock) {
    // Works on a copy, since the replacement below would otherwise use up the %S placeholder for
    // the calls that follow.
    std::string where = pairKnown;
    where.replace(where.find("%S"), 2, stock);
    // COALESCE turns the null sum of an empty table into 0. A line with a null in the expression
    // drops out of the sum.
    return std::get<double>(
        scalar("SELECT COALESCE(SUM(" + expr + "), 0) FROM " + table + " t" + where));
  };
  // Receipts, sales returns and incoming moves add; receipt returns, both kinds of sale and
  // outgoing moves subtract. A move of 4 between two known pairs gives -4 and +4, so it cancels
  // out in this total.
  const double expected = movement("QTY + GIVE_QTY", "INSTORAGE_SUB", "STOCK_ID") -
                          movement("QTY + GIVE_QTY", "INSTORAGEBK_SUB", "STOCK_ID") -
                          movement("QTY + GIVE_QTY", "SAL_SUB", "STOCK_ID") +
                          movement("QTY + GIVE_QTY", "SALBK_SUB", "STOCK_ID") -
                          movement("SAL_QTY", "POS_SUB", "STOCK_ID") -
                          movement("QTY", "MOVE_SUB", "S_STOCKID") +
                          movement("QTY", "MOVE_SUB", "T_STOCKID");
  const double actual = std::get<double>(scalar("SELECT SUM(NOW_QTY - BEFORE_QTY) FROM STORE_QTY"));
  // Rules out the trivial match in which nothing was booked and both sides are 0.
  EXPECT_NE(expected, 0.0);
  // The two sides add the same numbers in a different order, so they are compared with the small
  // rounding tolerance of EXPECT_DOUBLE_EQ instead of exactly.
  EXPECT_DOUBLE_EQ(actual, expected);
}

}  // namespace
}  // namespace kestrane
