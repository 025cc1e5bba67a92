// The Firebird driver library on its own, loaded and entered as the connection does: errors
// with their code and SQLSTATE, the types values are read in, blobs (also a damaged one),
// transactions and statements ended on every path, and CommitRetain.
#include <dlfcn.h>
#include <ibase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/driver.h"
#include "db/error.h"
#include "tests/support/store_fixture.h"

namespace kestrane::db {
namespace {

using Rows = std::vector<std::vector<Value>>;

driver::Driver& firebirdDriver() {
  static driver::Driver* loaded = [] {
    void* library = dlopen(KESTRANE_BIN_DIR "/libkestrane_fbdriver.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) throw Error(dlerror());
    auto entry = reinterpret_cast<driver::GetDriverFunc>(dlsym(library, "getSQLDriverINTERBASE"));
    if (!entry) throw Error("no getSQLDriverINTERBASE");
    char message[512] = {};
    driver::Driver* d = entry("libfbclient.so.2", message, sizeof message);
    if (!d) throw Error(message);
    return d;
  }();
  return *loaded;
}

Rows readAll(driver::Connection& connection, const std::string& sql,
             const std::vector<Value>& params = {}) {
  auto cursor = connection.open(sql, params);
  Rows rows;
  for (std::vector<Value> row; cursor->fetch(row);) rows.push_back(row);
  return rows;
}

DbError dbErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const DbError& e) {
    return e;
  }
  return DbError("(no error)");
}

class FbDriverTest : public ::testing::Test {
 protected:
  driver::ConnectOptions options() const {
    driver::ConnectOptions o;
    o.database = dir.path() + "/driver.fdb";
    o.user = "SYSDBA";
    o.forcedWrites = false;
    return o;
  }
  std::unique_ptr<driver::Connection> create() {
    return firebirdDriver().createDatabase(options());
  }
  std::unique_ptr<driver::Connection> connect(bool commitRetain = false) {
    auto o = options();
    o.commitRetain = commitRetain;
    return firebirdDriver().connect(o);
  }

  test::TempDir dir;
};

// A store's folder named in Chinese: the database is made and found again under that very
// name, whatever the locale the process started with.
TEST_F(FbDriverTest, APathInChineseIsTheFileOfThatName) {
  const std::string folder = dir.path() + "/門市資料";
  std::filesystem::create_directory(folder);
  auto o = options();
  o.database = folder + "/台北店.FDB";
  firebirdDriver().createDatabase(o)->execute("CREATE TABLE T_HERE (ID INTEGER)", {});
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(o.database)));
  auto again = firebirdDriver().connect(o);
  EXPECT_EQ(
      readAll(*again, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T_HERE'"),
      (Rows{{std::int64_t{1}}}));
}

TEST_F(FbDriverTest, ErrorsCarryTheFirstCodeTheSqlStateAndTheServerText) {
  auto c = create();
  c->execute("CREATE TABLE T_KEY (ID INTEGER NOT NULL PRIMARY KEY)", {});
  c->execute("INSERT INTO T_KEY VALUES (1)", {});
  struct Case {
    const char* label;
    bool query;
    const char* sql;
    long code;
    const char* sqlState;
    const char* text;
  };
  const Case cases[] = {
      {"syntax", false, "DELETE FROMM T_KEY", isc_dsql_error, "42000", "Token unknown"},
      {"syntax in a query", true, "SELEC 1 FROM RDB$DATABASE", isc_dsql_error, "42000",
       "Token unknown"},
      {"unknown table", true, "SELECT * FROM NO_SUCH_TABLE", isc_dsql_error, "42S02",
       "NO_SUCH_TABLE"},
      {"unique key", false, "INSERT INTO T_KEY VALUES (1)", isc_unique_key_violation, "23000",
       "violation of PRIMARY or UNIQUE KEY"},
      {"division by zero while fetching", true, "SELECT 1 / 0 FROM RDB$DATABASE", isc_arith_except,
       "22012", "Integer divide by zero"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    const auto e = dbErrorOf([&] {
      if (k.query)
        readAll(*c, k.sql);
      else
        c->execute(k.sql, {});
    });
    EXPECT_EQ(e.errorCode(), k.code);
    EXPECT_EQ(e.sqlState(), k.sqlState);
    const std::string head =
        "dbExpress Error: Firebird error " + std::to_string(k.code) + "\nSQL Server Error: ";
    const std::string message = e.what();
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    EXPECT_NE(message.find(k.text), std::string::npos) << message;
  }
  // The failed statements took nothing with them.
  EXPECT_EQ(readAll(*c, "SELECT COUNT(*) FROM T_KEY"), (Rows{{std::int64_t{1}}}));
}

TEST_F(FbDriverTest, ValuesAreReadInTheToolsTypes) {
  auto c = create();
  struct Case {
    const char* expression;
    Value expected;
  };
  const Case cases[] = {
      {"CAST(7 AS SMALLINT)", std::int64_t{7}},
      {"CAST(-7 AS INTEGER)", std::int64_t{-7}},
      {"CAST(9000000000 AS BIGINT)", std::int64_t{9000000000}},
      {"CAST(1.25 AS NUMERIC(9,2))", 1.25},
      {"CAST(-12345.6789 AS DECIMAL(18,4))", -12345.6789},
      {"CAST(1.5 AS FLOAT)", 1.5},
      {"CAST(0.1 AS DOUBLE PRECISION)", 0.1},
      {"DATE '2004-12-31'", std::string("2004-12-31")},
      {"TIME '10:30:00'", std::string("10:30:00.0000")},
      {"TIMESTAMP '2004-12-31 10:30:00'", std::string("31-DEC-2004 10:30:00.0000")},
      {"CAST('ab' AS CHAR(4))", std::string("ab  ")},
      {"CAST('ab' AS VARCHAR(4))", std::string("ab")},
      // CP950 bytes of 門市 over a connection with no character set: unchanged.
      {"CAST(x'AAF9A5AB' AS VARCHAR(4))", std::string("\xAA\xF9\xA5\xAB")},
      {"CAST('abc' AS BLOB SUB_TYPE TEXT)", std::string("abc")},
      {"TRUE", std::int64_t{1}},
      {"CAST(NULL AS INTEGER)", Null{}},
      {"CAST(NULL AS VARCHAR(3))", Null{}},
      {"CAST(NULL AS BLOB)", Null{}},
      {"NULL", Null{}},  // a column of no type: null, the one type read as nothing
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expression);
    EXPECT_EQ(readAll(*c, std::string("SELECT ") + k.expression + " FROM RDB$DATABASE"),
              (Rows{{k.expected}}));
  }
}

// The row layout is worked out once per cursor: every row of a result with nulls here and
// there, and texts of several lengths, still reads right.
TEST_F(FbDriverTest, EveryRowOfAMixedResultReadsRight) {
  auto c = create();
  c->execute("CREATE TABLE T_MIX (ID INTEGER, NAME VARCHAR(8), CODE CHAR(3), V NUMERIC(9,2))", {});
  const Rows rows = {
      {std::int64_t{1}, std::string("a"), std::string("x  "), 1.5},
      {std::int64_t{2}, Null{}, std::string("xyz"), Null{}},
      {std::int64_t{3}, std::string("abcdefgh"), Null{}, -2.25},
  };
  for (const auto& row : rows) c->execute("INSERT INTO T_MIX VALUES (?, ?, ?, ?)", row);
  EXPECT_EQ(readAll(*c, "SELECT ID, NAME, CODE, V FROM T_MIX ORDER BY ID"), rows);
  EXPECT_EQ(readAll(*c, "SELECT NAME FROM T_MIX WHERE ID = ?", {std::int64_t{3}}),
            (Rows{{std::string("abcdefgh")}}));
}

TEST_F(FbDriverTest, TrimCharDropsTheBlanksOfCharColumnsOnly) {
  create().reset();
  auto o = options();
  o.trimChar = true;
  auto c = firebirdDriver().connect(o);
  EXPECT_EQ(
      readAll(*c, "SELECT CAST('ab' AS CHAR(4)), CAST('ab ' AS VARCHAR(4)) FROM RDB$DATABASE"),
      (Rows{{std::string("ab"), std::string("ab ")}}));
}

std::string blobBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// A blob longer than one read and than one page comes back whole, an empty one empty.
TEST_F(FbDriverTest, BlobsComeBackWhole) {
  auto c = create();
  c->execute("CREATE TABLE T_BLOB (ID INTEGER, B BLOB SUB_TYPE 0)", {});
  const std::string big = blobBytes(30000);
  c->execute("INSERT INTO T_BLOB VALUES (1, ?)", {big});
  c->execute("INSERT INTO T_BLOB VALUES (2, '')", {});
  c->execute("INSERT INTO T_BLOB VALUES (3, NULL)", {});
  EXPECT_EQ(readAll(*c, "SELECT B FROM T_BLOB ORDER BY ID"),
            (Rows{{big}, {std::string()}, {Null{}}}));
}

// Firebird 3 page layout: the type byte opens every page; a blob page keeps its sequence
// number within the blob at byte 20.
constexpr size_t kPageSize = 8192;
constexpr unsigned char kBlobPage = 8;
constexpr unsigned char kDataPage = 5;

// Marks every blob page but the first of each blob as a data page; returns how many.
int damageBlobPages(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> page(kPageSize);
  int damaged = 0;
  for (std::streamoff at = 0; file.seekg(at), file.read(page.data(), kPageSize); at += kPageSize) {
    std::uint32_t sequence;
    std::memcpy(&sequence, page.data() + 20, sizeof sequence);
    if (static_cast<unsigned char>(page[0]) != kBlobPage || sequence == 0) continue;
    file.seekp(at);
    file.put(static_cast<char>(kDataPage));
    ++damaged;
  }
  return damaged;
}

// The blob opens (its first page is sound) and the read fails part-way: the fetch fails with
// the server's error instead of handing back the part read so far.
TEST_F(FbDriverTest, ABlobReadThatFailsIsAnErrorNotShortData) {
  {
    auto c = create();
    c->execute("CREATE TABLE T_BLOB (ID INTEGER, B BLOB SUB_TYPE 0)", {});
    c->execute("INSERT INTO T_BLOB VALUES (1, ?)", {blobBytes(30000)});
  }
  ASSERT_GT(damageBlobPages(options().database), 0);

  auto c = connect();
  EXPECT_EQ(readAll(*c, "SELECT ID, OCTET_LENGTH(B) FROM T_BLOB"),
            (Rows{{std::int64_t{1}, std::int64_t{30000}}}));
  auto cursor = c->open("SELECT B FROM T_BLOB", {});
  std::vector<Value> row;
  const auto e = dbErrorOf([&] { cursor->fetch(row); });
  EXPECT_EQ(e.errorCode(), isc_db_corrupt);
  EXPECT_NE(std::string(e.what()).find("wrong page type"), std::string::npos) << e.what();
  cursor.reset();
  // The connection goes on: the failed read left nothing open.
  EXPECT_EQ(readAll(*c,
                    "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = "
                    "CURRENT_CONNECTION"),
            (Rows{{std::int64_t{1}}}));
}

// A cursor that reads blobs on demand reads one only when asked: a damaged blob that no one
// asks for costs nothing, one asked for fails as above, a null blob is simply null.
TEST_F(FbDriverTest, BlobsOnDemandAreReadOnlyWhenAskedFor) {
  {
    auto c = create();
    c->execute("CREATE TABLE T_BLOB (ID INTEGER, B BLOB SUB_TYPE 0)", {});
    c->execute("INSERT INTO T_BLOB VALUES (1, ?)", {blobBytes(30000)});
    c->execute("INSERT INTO T_BLOB VALUES (2, ?)", {std::string("short")});
    c->execute("INSERT INTO T_BLOB VALUES (3, NULL)", {});
  }
  ASSERT_GT(damageBlobPages(options().database), 0);
  auto c = connect();
  auto cursor = c->open("SELECT ID, B FROM T_BLOB ORDER BY ID", {}, driver::Blobs::onDemand);
  std::vector<Value> row;
  ASSERT_TRUE(cursor->fetch(row));
  EXPECT_EQ(row, (std::vector<Value>{std::int64_t{1}, Null{}}));
  EXPECT_FALSE(cursor->blobPending(0));
  EXPECT_TRUE(cursor->blobPending(1));
  ASSERT_TRUE(cursor->fetch(row));  // the damaged blob was never read
  EXPECT_TRUE(cursor->blobPending(1));
  EXPECT_EQ(cursor->readBlob(1), "short");
  EXPECT_FALSE(cursor->blobPending(1));
  ASSERT_TRUE(cursor->fetch(row));
  EXPECT_FALSE(cursor->blobPending(1));
  EXPECT_EQ(row[1], Value(Null{}));
  EXPECT_FALSE(cursor->fetch(row));

  auto again = c->open("SELECT B FROM T_BLOB WHERE ID = 1", {}, driver::Blobs::onDemand);
  ASSERT_TRUE(again->fetch(row));
  EXPECT_EQ(dbErrorOf([&] { again->readBlob(0); }).errorCode(), isc_db_corrupt);
}

// Whatever fails, no transaction stays open, and the statements still prepared are those the
// cache keeps by text: none whose prepare failed.
TEST_F(FbDriverTest, FailuresLeaveNoTransactionOrStatementBehind) {
  auto c = create();
  c->execute("CREATE TABLE T_ONE (ID INTEGER NOT NULL PRIMARY KEY)", {});
  c->execute("INSERT INTO T_ONE VALUES (1)", {});
  EXPECT_THROW(c->execute("INSERT INTO T_ONE VALUES (1)", {}), DbError);
  EXPECT_THROW(c->execute("INSERT INTO T_ONE VALUES (?)", {}), Error);  // a value short
  EXPECT_THROW(c->open("SELECT * FROM NO_SUCH_TABLE", {}), DbError);
  EXPECT_THROW(readAll(*c, "SELECT 1 / 0 FROM T_ONE"), DbError);
  {
    auto unfinished = c->open("SELECT ID FROM T_ONE", {});
    std::vector<Value> row;
    ASSERT_TRUE(unfinished->fetch(row));
  }
  EXPECT_EQ(readAll(*c,
                    "SELECT COUNT(*) FROM MON$TRANSACTIONS T "
                    "WHERE T.MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
            (Rows{{std::int64_t{1}}}));
  // Statements that have run (one prepared and never run is not listed).
  const std::string statements =
      "SELECT CAST(S.MON$SQL_TEXT AS VARCHAR(200)) FROM MON$STATEMENTS S "
      "WHERE S.MON$ATTACHMENT_ID = CURRENT_CONNECTION ORDER BY 1";
  EXPECT_EQ(readAll(*c, statements),
            (Rows{{std::string("SELECT 1 / 0 FROM T_ONE")},
                  {statements},
                  {std::string("SELECT COUNT(*) FROM MON$TRANSACTIONS T WHERE T.MON$ATTACHMENT_ID "
                               "= CURRENT_CONNECTION")},
                  {std::string("SELECT ID FROM T_ONE")}}));
}

// Reads of the system tables outside a transaction share one kept transaction: they still see
// every commit at once (of this attachment and of others), hold nothing a DROP needs, and the
// monitoring tables are read fresh each time.
TEST_F(FbDriverTest, CatalogReadsSeeEveryCommitAndHoldNothingADropNeeds) {
  auto c = create();
  auto other = connect();
  const std::string probe = "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?";
  auto tables = [&](const std::string& name) { return readAll(*c, probe, {Value(name)}); };
  const Rows none{{std::int64_t{0}}}, one{{std::int64_t{1}}};
  EXPECT_EQ(tables("T_CAT"), none);
  c->execute("CREATE TABLE T_CAT (ID INTEGER)", {});
  EXPECT_EQ(tables("T_CAT"), one);
  c->execute("INSERT INTO T_CAT VALUES (1)", {});
  EXPECT_EQ(readAll(*c, "SELECT COUNT(*) FROM T_CAT"), one);
  c->execute("DROP TABLE T_CAT", {});
  EXPECT_EQ(tables("T_CAT"), none);
  other->execute("CREATE TABLE T_OTHER (ID INTEGER)", {});
  EXPECT_EQ(tables("T_OTHER"), one);

  const std::string attached = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0";
  const Rows before = readAll(*c, attached);
  other.reset();
  EXPECT_NE(readAll(*c, attached), before);
}

TEST_F(FbDriverTest, ARunTransactionNeverCommittedRollsBackWhenTheConnectionGoes) {
  {
    auto c = create();
    c->execute("CREATE TABLE T_RUN (ID INTEGER)", {});
    c->startTransaction();
    c->execute("INSERT INTO T_RUN VALUES (1)", {});
  }
  EXPECT_EQ(readAll(*connect(), "SELECT COUNT(*) FROM T_RUN"), (Rows{{std::int64_t{0}}}));
}

// An attachment the server ended: the error says so by its kind, every later call fails at once
// with the same kind, and letting go of the run transaction, a held one and the connection sends
// nothing more (a server may never answer on such a link again); the server rolled back.
TEST_F(FbDriverTest, AnAttachmentTheServerEndedIsLetGoOfWithoutAWord) {
  {
    auto setup = create();
    setup->execute("CREATE TABLE T_GONE (ID INTEGER)", {});
  }
  auto victim = connect();
  auto held = victim->hold(-1);
  victim->startTransaction();
  victim->execute("INSERT INTO T_GONE VALUES (1)", {});
  auto other = connect();
  other->execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION", {});

  const auto kindOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const DbError& e) {
      return e.kind();
    }
    return ErrorKind::other;
  };
  EXPECT_EQ(kindOf([&] { victim->execute("INSERT INTO T_GONE VALUES (2)", {}); }),
            ErrorKind::attachmentEnded);
  for (const auto& later : std::vector<std::function<void()>>{
           [&] { victim->execute("INSERT INTO T_GONE VALUES (3)", {}); },
           [&] { victim->open("SELECT COUNT(*) FROM T_GONE", {}, driver::Blobs::withRow); },
           [&] { victim->startReadTransaction(); }, [&] { victim->hold(-1); }})
    EXPECT_EQ(kindOf(later), ErrorKind::attachmentEnded);
  victim->rollback();
  EXPECT_FALSE(victim->inTransaction());
  held.reset();
  victim.reset();
  EXPECT_EQ(readAll(*other, "SELECT COUNT(*) FROM T_GONE"), (Rows{{std::int64_t{0}}}));
}

TEST_F(FbDriverTest, ACursorOutlivingItsConnectionReadsAsFinished) {
  auto c = create();
  c->execute("CREATE TABLE T_TWO (ID INTEGER)", {});
  c->execute("INSERT INTO T_TWO SELECT 1 FROM RDB$DATABASE UNION ALL SELECT 2 FROM RDB$DATABASE",
             {});
  auto cursor = c->open("SELECT ID FROM T_TWO", {});
  std::vector<Value> row;
  ASSERT_TRUE(cursor->fetch(row));
  c.reset();
  EXPECT_FALSE(cursor->fetch(row));
  EXPECT_EQ(cursor->columns(), std::vector<std::string>{"ID"});
}

// CommitRetain: a cursor reading in the run transaction goes on after the commit; without
// it, the commit ends that cursor's result. Either way the commit holds.
TEST_F(FbDriverTest, CommitRetainKeepsRunTransactionCursorsReading) {
  create()->execute("CREATE TABLE T_TWO (ID INTEGER)", {});
  for (bool retain : {false, true}) {
    SCOPED_TRACE(retain ? "CommitRetain=True" : "CommitRetain=False");
    auto c = connect(retain);
    c->execute("DELETE FROM T_TWO", {});
    c->startTransaction();
    c->execute("INSERT INTO T_TWO VALUES (1)", {});
    c->execute("INSERT INTO T_TWO VALUES (2)", {});
    auto cursor = c->open("SELECT ID FROM T_TWO ORDER BY ID", {});
    std::vector<Value> row;
    ASSERT_TRUE(cursor->fetch(row));
    c->commit();
    EXPECT_FALSE(c->inTransaction());
    if (retain) {
      ASSERT_TRUE(cursor->fetch(row));
      EXPECT_EQ(row, std::vector<Value>{std::int64_t{2}});
      EXPECT_FALSE(cursor->fetch(row));
    } else {
      EXPECT_THROW(cursor->fetch(row), DbError);
    }
    cursor.reset();
    EXPECT_EQ(readAll(*connect(), "SELECT COUNT(*) FROM T_TWO"), (Rows{{std::int64_t{2}}}));
  }
}

}  // namespace
}  // namespace kestrane::db
