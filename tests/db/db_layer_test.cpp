// The database layer against real Firebird: connect sequence, the runner's text rules,
// commits, CP950, the prepared-statement cache, the read path, the trace, and the same
// statements over the loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "db/catalog.h"
#include "db/client_dataset.h"
#include "db/cp950.h"
#include "db/error.h"
#include "db/sql_query.h"
#include "db/transaction.h"
#include "tests/support/store_fixture.h"

namespace fs = std::filesystem;
using namespace kestrane;
using namespace kestrane::db;
using kestrane::test::StoreDbTest;
using kestrane::test::TempDir;

namespace {

std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

const std::string kDriverLine = "LibraryName=" KESTRANE_BIN_DIR "/libkestrane_fbdriver.so\n";

}  // namespace

// Each broken settings case fails at the first statement with the message the operator sees.
TEST(ConnectSequence, MessagesForBrokenSettings) {
  TempDir dir;
  const auto& d = dir.path();
  const std::string db = d + "/x.fdb";
  const std::string goodDrivers = "[Interbase]\nGetDriverFunc=getSQLDriverINTERBASE\n" +
                                  kDriverLine + "VendorLib=libfbclient.so.2\n";
  struct Case {
    std::string name, connections, drivers, expected;
  };
  const std::vector<Case> cases = {
      {"no DriverName", "[Halvern]\nDatabase=" + db + "\n", goodDrivers,
       "Missing DriverName property"},
      {"no section", "[Other]\nDriverName=Interbase\n", goodDrivers, "Missing DriverName property"},
      {"no Database although built in", "[Halvern]\nDriverName=Interbase\nUser_Name=SYSDBA\n",
       goodDrivers, "Missing Database property"},
      {"drivers section lacks VendorLib", "[Halvern]\nDriverName=Interbase\nDatabase=" + db + "\n",
       "[Interbase]\n" + kDriverLine, "SQLConnection1: DLL/Shared Library Name not Set"},
      {"missing driver library", "[Halvern]\nDriverName=Interbase\nDatabase=" + db + "\n",
       "[Interbase]\nLibraryName=libnodriver.so\nVendorLib=libfbclient.so.2\n",
       "Unable to Load libnodriver.so"},
      {"missing entry function", "[Halvern]\nDriverName=Interbase\nDatabase=" + db + "\n",
       "[Interbase]\nGetDriverFunc=getSQLDriverNONE\n" + kDriverLine +
           "VendorLib=libfbclient.so.2\n",
       "Unable to Find Procedure getSQLDriverNONE"},
      {"missing client library", "[Halvern]\nDriverName=Interbase\nDatabase=" + db + "\n",
       "[Interbase]\n" + kDriverLine + "VendorLib=libnoclient.so.9\n",
       "Unable to Load libnoclient.so.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(d + "/c.ini", c.connections);
    writeText(d + "/d.ini", c.drivers);
    SQLConnection conn({d + "/c.ini", d + "/d.ini"});
    ASSERT_TRUE(conn.params().find("Database").has_value());  // the built-in list has one
    SQLQuery query(conn);
    // The first line is the given text; a second one may say in Chinese where to look.
    const std::string message =
        messageOf([&] { ExecStatement(query, {"SELECT 1 FROM RDB$DATABASE"}); });
    EXPECT_EQ(message.substr(0, message.find('\n')), c.expected);
    EXPECT_FALSE(conn.connected());
  }
}

TEST(ConnectSequence, MissingConnectionsFileThenNextActionTriesAgain) {
  TempDir dir;
  const std::string connections = dir.path() + "/dbxconnections.ini";
  const std::string drivers = dir.path() + "/dbxdrivers.ini";
  auto written = test::writeSettingsFiles(dir.path(), dir.path() + "/store.fdb");
  fs::rename(connections, dir.path() + "/later.ini");
  fs::copy_file(test::templateDatabase(), dir.path() + "/store.fdb");

  SQLConnection conn({connections, drivers});
  SQLQuery query(conn);
  EXPECT_EQ(messageOf([&] { ExecStatement(query, {"UPDATE PUB_PARAM SET BEGIN_DATE = 'x'"}); }),
            "Driver/Connection Registry File '" + connections + "' not found");
  // The built-in list is still in force before a connect succeeded.
  EXPECT_EQ(conn.params().value("RoleName"), "RoleName");

  fs::rename(dir.path() + "/later.ini", connections);
  ExecStatement(query, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('2004/01/01')"});
  EXPECT_TRUE(conn.connected());
  // The whole list was replaced by the section.
  EXPECT_EQ(conn.params().value("Database"), dir.path() + "/store.fdb");
}

// A Password in the connections file is taken only from a file its owner alone may read;
// without one, any mode does. The database is opened in every accepted case.
TEST(ConnectSequence, APasswordOnlyFromAFileOthersCannotRead) {
  TempDir dir;
  const std::string db = dir.path() + "/store.fdb";
  fs::copy_file(test::templateDatabase(), db);
  const SettingsFiles files = test::writeSettingsFiles(dir.path(), db);
  const std::string empty = [&] {
    std::ifstream in(files.connections);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::string withPassword = empty;
  withPassword.replace(withPassword.find("Password=\n"), 10, "Password=Pw-5q\n");
  struct Case {
    const char* name;
    const std::string& text;
    fs::perms mode;
    bool refused;
  };
  using P = fs::perms;
  const Case cases[] = {
      {"password, owner only", withPassword, P::owner_read | P::owner_write, false},
      {"password, owner read only", withPassword, P::owner_read, false},
      {"password, group may read", withPassword, P::owner_read | P::owner_write | P::group_read,
       true},
      {"password, anyone may read", withPassword,
       P::owner_read | P::owner_write | P::group_read | P::others_read, true},
      {"password, others may write", withPassword, P::owner_read | P::owner_write | P::others_write,
       true},
      {"empty password, anyone may read", empty,
       P::owner_read | P::owner_write | P::group_read | P::others_read, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(files.connections, c.text);
    fs::permissions(files.connections, c.mode);
    SQLConnection conn(files);
    SQLQuery query(conn);
    const std::string message = messageOf([&] {
      ExecStatement(query, {"UPDATE PUB_PARAM SET BEGIN_DATE = BEGIN_DATE WHERE 1 = 0"});
    });
    if (c.refused) {
      EXPECT_NE(message.find("'" + files.connections + "' (mode "), std::string::npos) << message;
      EXPECT_NE(message.find(") holds a Password"), std::string::npos) << message;
      EXPECT_FALSE(conn.connected());
      try {
        loadConnectionParams(files);
        ADD_FAILURE() << "the password was read";
      } catch (const DbError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::passwordFileOpen);
      }
    } else {
      EXPECT_EQ(message, "(no error)");
      EXPECT_TRUE(conn.connected());
    }
  }
}

class RunnerTest : public StoreDbTest {};

TEST_F(RunnerTest, LinesAreJoinedByCrLfAndTheBreakSeparatesWords) {
  exec(
      "INSERT INTO SALBK_SUB(PROD_ID, STOCK_ID, QTY, BILL_DATE) VALUES ('P1','W1',2,'2004/12/31')");
  OpenCatalog(*query, {"SELECT PROD_ID FROM SALBK_SUB", "WHERE BILL_DATE <= '2004/12/31'"});
  EXPECT_FALSE(query->Eof());
  EXPECT_EQ(query->FieldByName("PROD_ID").AsString(), "P1");
  ASSERT_EQ(trace.entries.size(), 1u);
  EXPECT_EQ(trace.entries[0].op, "query");
  EXPECT_EQ(trace.entries[0].sql,
            "SELECT PROD_ID FROM SALBK_SUB\r\nWHERE BILL_DATE <= '2004/12/31'\r\n");
  // The query stays open on its result until the next use closes it.
  EXPECT_TRUE(query->Active());
  ExecStatement(*query, {"DELETE FROM SALBK_SUB"});
  EXPECT_FALSE(query->Active());
}

TEST_F(RunnerTest, ColonInsideQuotesMakesNoParameter) {
  EXPECT_EQ(SQLQuery::ParamNames("UPDATE T SET A = ':X', B = \":Y\" WHERE C = :Z AND D = :Z"),
            (std::vector<std::string>{"Z", "Z"}));
  ExecStatement(*query, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('10:30')"});
  ExecWithParam(*query,
                {"UPDATE PUB_PARAM SET BEGIN_DATE = :BEGIN_DATE WHERE BEGIN_DATE = '10:30'"},
                "BEGIN_DATE", std::string("2005/01/01"));
  EXPECT_EQ(scalar("SELECT BEGIN_DATE FROM PUB_PARAM"), Value(std::string("2005/01/01")));
  EXPECT_EQ(messageOf([&] {
              ExecWithParam(*query, {"UPDATE PUB_PARAM SET BEGIN_DATE = 'a:b'"}, "B",
                            std::string("x"));
            }),
            "Parameter 'B' not found");
}

TEST_F(RunnerTest, FailingStatementLeavesEarlierOnesCommitted) {
  ExecStatement(*query, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('2004/01/01')"});
  const auto message = messageOf([&] { ExecStatement(*query, {"DELETE FROM NO_SUCH_TABLE"}); });
  EXPECT_EQ(message.rfind("dbExpress Error: ", 0), 0u) << message;
  EXPECT_NE(message.find("\nSQL Server Error: "), std::string::npos);
  EXPECT_NE(message.find("NO_SUCH_TABLE"), std::string::npos);
  // Seen from a second connection, the first statement is committed.
  SQLConnection other(files);
  SQLQuery otherQuery(other);
  OpenCatalog(otherQuery, {"SELECT COUNT(*) AS N FROM PUB_PARAM"});
  EXPECT_EQ(otherQuery.FieldByName("N").AsString(), "1");
}

TEST_F(RunnerTest, ChineseLabelTravelsAsCp950AndFitsVarchar10) {
  ExecStatement(*query, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('銷售門市')"});
  EXPECT_EQ(scalar("SELECT OCTET_LENGTH(BEGIN_DATE) FROM PUB_PARAM"), Value(std::int64_t{8}));
  OpenCatalog(*query, {"SELECT BEGIN_DATE FROM PUB_PARAM"});
  EXPECT_EQ(query->FieldByName("BEGIN_DATE").AsString(), "銷售門市");
}

TEST_F(RunnerTest, RepeatedTextIsPreparedOnceAndDropAfterCachedUpdateWorks) {
  exec("CREATE TABLE T_CACHE (ID VARCHAR(20), V DOUBLE PRECISION)");
  exec("INSERT INTO T_CACHE VALUES ('A', 0)");
  const long before = conn->connection().prepareCount();
  for (int i = 1; i <= 5; ++i)
    ExecWithParams(*query, {"UPDATE T_CACHE SET V = :V WHERE ID = :ID"},
                   {{"V", double(i)}, {"ID", std::string("A")}});
  EXPECT_EQ(conn->connection().prepareCount() - before, 1);
  EXPECT_EQ(scalar("SELECT V FROM T_CACHE"), Value(5.0));
  ExecWithParams(*query, {"UPDATE T_CACHE SET V = :V WHERE ID = :ID"},
                 {{"V", 6.0}, {"ID", std::string("A")}});
  ExecStatement(*query, {"DROP TABLE T_CACHE"});
  EXPECT_FALSE(relationExists("T_CACHE"));
}

// A text with parameters sent for the first time is prepared and executed in one call (one
// round trip to a server), in the same types as a prepared one's values: the server converts
// each to its column as it would for the prepared statement sent the second time.
TEST_F(RunnerTest, AStatementSentOnceIsNotPreparedAndStoresWhatAPreparedOneStores) {
  exec(
      "CREATE TABLE T_ONCE (SEQ INTEGER, I INTEGER, N NUMERIC(15,2), T VARCHAR(10), "
      "D DATE, F DOUBLE PRECISION)");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> values;  // I, N, T, D, F
  };
  const std::vector<Case> cases = {
      {"numbers as numbers",
       {{"I", std::int64_t{7}},
        {"N", 12.345},
        {"T", std::int64_t{42}},
        {"D", std::string("2004/12/31")},
        {"F", 0.1}}},
      {"numbers as text",
       {{"I", std::string("8")},
        {"N", std::string("-3.005")},
        {"T", std::string("期初")},
        {"D", std::string("2005-01-01")},
        {"F", std::string("1e3")}}},
      {"nulls", {{"I", Null{}}, {"N", Null{}}, {"T", Null{}}, {"D", Null{}}, {"F", Null{}}}},
  };
  const std::vector<std::string> insert = {
      "INSERT INTO T_ONCE (SEQ, I, N, T, D, F) VALUES (:SEQ, :I, :N, :T, :D, :F)"};
  const auto rowOf = [&](int seq) {
    query->Close();
    return ReadRows(*query, {"SELECT I, N, T, CAST(D AS VARCHAR(10)), F FROM T_ONCE WHERE SEQ = " +
                             std::to_string(seq)});
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    // A text of its own per case (the SEQ's literal is in it), sent twice.
    auto values = cases[k].values;
    values.emplace_back("SEQ", static_cast<std::int64_t>(2 * k + 1));
    const long before = conn->connection().prepareCount();
    const std::vector<std::string> own = {insert[0] + " /* case " + std::to_string(k) + " */"};
    ExecWithParams(*query, own, values);
    EXPECT_EQ(conn->connection().prepareCount() - before, 0);  // sent once: not prepared
    values.back().second = static_cast<std::int64_t>(2 * k + 2);
    ExecWithParams(*query, own, values);
    EXPECT_EQ(conn->connection().prepareCount() - before, 1);  // sent again: prepared, kept
    const auto once = rowOf(static_cast<int>(2 * k + 1));
    const auto prepared = rowOf(static_cast<int>(2 * k + 2));
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once, prepared);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_ONCE WHERE SEQ = 1 AND I = 7 AND N = 12.35 AND "
                   "T = '42' AND D = DATE '2004-12-31' AND F = 0.1"),
            Value(std::int64_t{1}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_ONCE WHERE SEQ = 3 AND I = 8 AND F = 1000 AND "
                   "OCTET_LENGTH(T) = 4 AND D = DATE '2005-01-01'"),
            Value(std::int64_t{1}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_ONCE WHERE SEQ = 5 AND I IS NULL AND N IS NULL AND "
                   "T IS NULL AND D IS NULL AND F IS NULL"),
            Value(std::int64_t{1}));
  // A value the column refuses is refused the same way the first time.
  const std::vector<std::string> bad = {"INSERT INTO T_ONCE (SEQ, I) VALUES (9, :I)"};
  const long before = conn->connection().prepareCount();
  EXPECT_THROW(ExecWithParams(*query, bad, {{"I", std::string("x")}}), DbError);
  EXPECT_THROW(ExecWithParams(*query, bad, {{"I", std::string("x")}}), DbError);
  EXPECT_EQ(conn->connection().prepareCount() - before, 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_ONCE WHERE SEQ = 9"), Value(std::int64_t{0}));
}

// Commit retaining: what the transaction made is committed (a table usable from then on, in the
// same transaction) and the transaction goes on; what follows commits or rolls back alone.
TEST_F(RunnerTest, CommitRetainingMakesATableUsableAndGoesOn) {
  {
    Transaction scope(*conn);
    ExecStatement(*query, {"CREATE TABLE T_KEPT (ID INTEGER)"});
    scope.commitRetaining();
    EXPECT_TRUE(conn->inTransaction());
    ExecStatement(*query, {"INSERT INTO T_KEPT VALUES (1)"});
    // Left without a commit: the insert goes, the table stays.
  }
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_TRUE(relationExists("T_KEPT"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_KEPT"), Value(std::int64_t{0}));
  {
    Transaction scope(*conn);
    ExecStatement(*query, {"INSERT INTO T_KEPT VALUES (2)"});
    scope.commitRetaining();
    ExecStatement(*query, {"INSERT INTO T_KEPT VALUES (3)"});
    scope.commit();
  }
  EXPECT_EQ(scalar("SELECT SUM(ID) FROM T_KEPT"), Value(std::int64_t{5}));
  // Joined to an outer transaction a scope retains nothing: the outer one alone commits.
  conn->startTransaction();
  {
    Transaction inner(*conn);
    ExecStatement(*query, {"INSERT INTO T_KEPT VALUES (4)"});
    inner.commitRetaining();
  }
  conn->rollback();
  EXPECT_EQ(scalar("SELECT SUM(ID) FROM T_KEPT"), Value(std::int64_t{5}));
}

// Texts are kept prepared by text, not only the last one; a statement that changes metadata
// lets go of all but the catalog reads, so a table a kept statement named can be dropped.
TEST_F(RunnerTest, StatementsStayPreparedByTextAndCatalogReadsAcrossDdl) {
  exec("CREATE TABLE T_CACHE (ID VARCHAR(20), V DOUBLE PRECISION)");
  const long before = conn->connection().prepareCount();
  for (int i = 1; i <= 3; ++i) {
    ExecWithParams(*query, {"INSERT INTO T_CACHE VALUES (:ID, :V)"},
                   {{"ID", std::string("A")}, {"V", double(i)}});
    ExecWithParams(*query, {"UPDATE T_CACHE SET V = V + :V"}, {{"V", 1.0}});
    EXPECT_FALSE(TableMissing(*query, "T_CACHE"));
  }
  EXPECT_EQ(conn->connection().prepareCount() - before, 3);
  ExecStatement(*query, {"DROP TABLE T_CACHE"});
  EXPECT_TRUE(TableMissing(*query, "T_CACHE"));
  EXPECT_EQ(conn->connection().prepareCount() - before, 3);  // the probe stayed prepared
  ExecStatement(*query, {"CREATE TABLE T_CACHE (ID VARCHAR(20), V DOUBLE PRECISION)"});
  ExecWithParams(*query, {"INSERT INTO T_CACHE VALUES (:ID, :V)"},
                 {{"ID", std::string("B")}, {"V", 9.0}});
  EXPECT_EQ(conn->connection().prepareCount() - before, 4);  // the insert was let go
  EXPECT_EQ(scalar("SELECT V FROM T_CACHE"), Value(9.0));
}

// Reads in one read-only transaction: a write inside it is refused; inside a transaction
// already open the scope reads there and ends nothing.
TEST_F(RunnerTest, ReadTransactionGroupsReadsAndRefusesWrites) {
  exec("INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('2004/01/01')");
  {
    ReadTransaction reads(*conn);
    EXPECT_TRUE(conn->inTransaction());
    OpenCatalog(*query, {"SELECT BEGIN_DATE FROM PUB_PARAM"});
    EXPECT_EQ(query->Fields(0).AsString(), "2004/01/01");
    EXPECT_THROW(ExecStatement(*query, {"DELETE FROM PUB_PARAM"}), DbError);
    OpenCatalog(*query, {"SELECT COUNT(*) FROM PUB_PARAM"});
  }
  // The read left open when the scope ended still reads.
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(query->Fields(0).AsString(), "1");
  query->Close();

  conn->startTransaction();
  ExecStatement(*query, {"DELETE FROM PUB_PARAM"});
  {
    ReadTransaction reads(*conn);
    OpenCatalog(*query, {"SELECT COUNT(*) FROM PUB_PARAM"});
    EXPECT_EQ(query->Fields(0).AsString(), "0");
  }
  EXPECT_TRUE(conn->inTransaction());
  query->Close();
  conn->rollback();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PUB_PARAM"), Value(std::int64_t{1}));
}

TEST_F(RunnerTest, RunTransactionCommitsOrRollsBackAsOne) {
  conn->startTransaction();
  ExecStatement(*query, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('a')"});
  ExecStatement(*query, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('b')"});
  conn->rollback();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PUB_PARAM"), Value(std::int64_t{0}));

  conn->startTransaction();
  ExecStatement(*query, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('c')"});
  EXPECT_THROW(ExecStatement(*query, {"INSERT INTO NO_SUCH_TABLE VALUES (1)"}), DbError);
  EXPECT_TRUE(conn->inTransaction());
  conn->commit();
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PUB_PARAM"), Value(std::int64_t{1}));
}

TEST_F(RunnerTest, ReadPathFetchesAllRowsAndDoublesRoundTripAsText) {
  exec("CREATE TABLE T_READ (ID VARCHAR(20), V DOUBLE PRECISION)");
  exec("INSERT INTO T_READ VALUES ('A', 0.1)");
  exec("INSERT INTO T_READ VALUES ('B', 123456789.12345678)");
  exec("INSERT INTO T_READ VALUES ('C', NULL)");
  cds->SetCommandText("SELECT ID, V FROM T_READ ORDER BY 1");
  cds->Open();
  ASSERT_EQ(cds->RecordCount(), 3);
  std::vector<std::string> texts;
  for (; !cds->Eof(); cds->Next()) texts.push_back(cds->Fields(1).AsString());
  EXPECT_EQ(std::stod(texts[0]), 0.1);
  EXPECT_EQ(std::stod(texts[1]), 123456789.12345678);
  EXPECT_EQ(texts[2], "");
  // The rows are in memory: the table can be dropped while the dataset is still open.
  exec("DROP TABLE T_READ");
  cds->First();
  EXPECT_EQ(cds->Fields(0).AsString(), "A");
  ASSERT_EQ(trace.entries.size(), 1u);
  EXPECT_EQ(trace.entries[0].op, "read");
}

TEST_F(RunnerTest, CatalogNamesComeBackUntrimmed) {
  OpenCatalog(*query, {"SELECT * FROM RDB$RELATIONS ", " WHERE RDB$RELATION_NAME = 'PUB_PARAM'"});
  const auto name = query->FieldByName("RDB$RELATION_NAME").AsString();
  EXPECT_EQ(name.substr(0, 9), "PUB_PARAM");
  EXPECT_GT(name.size(), 9u);
  EXPECT_EQ(name.find_first_not_of(' ', 9), std::string::npos);
}

TEST_F(RunnerTest, TraceFileHoldsOneJsonObjectPerText) {
  const std::string path = dir->path() + "/trace.jsonl";
  {
    JsonLinesTrace file(path);
    conn->setTrace(&file);
    ExecWithParam(*query, {"INSERT INTO PUB_PARAM(BEGIN_DATE)", "VALUES (:D)"}, "D",
                  std::string("期初"));
    conn->setTrace(&trace);
  }
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["op"], "exec");
  EXPECT_EQ(json["sql"], "INSERT INTO PUB_PARAM(BEGIN_DATE)\r\nVALUES (:D)\r\n");
  EXPECT_EQ(json["params"]["D"], "期初");
  EXPECT_TRUE(json["ms"].is_number());
  EXPECT_FALSE(std::getline(in, line));
}

// What a value that cannot be shown as it is looks like: escaped byte by byte, never
// converted into another character.
TEST(ShownText, EscapesWhatCannotBeShownAsItIs) {
  struct Case {
    std::string bytes, shown;
  };
  const std::vector<Case> server = {
      {"P0001", "P0001"},
      {"\xB0\xD3", "商"},                   // CP950 商
      {"\xE5\x95\x86", "\\xE5\\x95\\x86"},  // UTF-8 商 in a NONE database: no CP950
      {"\xA4\x51", "十"},
      {"\xA2\xCC", "\\xA2\\xCC"},  // the second code of 十
      {"\xF9\xF9"
       "42",
       "\\xF9\\xF942"},  // the second code of ═
      {"\xA2\xA4"
       "42",
       "═42"},
      {"\xFA\x40", "\\xFA\\x40"},  // a user-defined character (造字)
      {"A\x1B[2J\x7F", "A\\x1B[2J\\x7F"},
      {"\xB0", "\\xB0"},  // a lead byte alone at the end
  };
  for (const auto& c : server) EXPECT_EQ(shownBytes(c.bytes), c.shown) << c.shown;
  const std::vector<Case> texts = {
      {"北門店", "北門店"},
      {"a\tb\r\n", "a\\x09b\\x0D\\x0A"},
      {"\x1B]0;x\x07", "\\x1B]0;x\\x07"},
      {"\xC2\x9B"
       "31m",
       "\\xC2\\x9B31m"},           // a C1 control (CSI)
      {"\xB0\xD3", "\\xB0\\xD3"},  // no UTF-8
      {"\xE5\x95", "\\xE5\\x95"},  // cut short
  };
  for (const auto& c : texts) EXPECT_EQ(displayText(c.bytes), c.shown) << c.shown;
}

// A text read through the read path goes back to the server as the very bytes it was read
// as: the row it meets is the row it came from, whatever CP950 makes of the bytes.
TEST_F(RunnerTest, TextsReadAreBoundBackByteForByte) {
  exec("CREATE TABLE T_IDS (ID VARCHAR(20), V DOUBLE PRECISION)");
  const std::vector<std::string> ids = {"x'E59586'",   "x'B0D3'",     "x'A2CC'", "x'A451'",
                                        "x'F9F93432'", "x'A2A43432'", "x'FA40'", "'P1'"};
  for (const auto& id : ids) exec("INSERT INTO T_IDS VALUES (" + id + ", 0)");
  cds->SetCommandText("SELECT ID FROM T_IDS");
  cds->Open();
  ASSERT_EQ(cds->RecordCount(), static_cast<int>(ids.size()));
  double v = 0;
  for (; !cds->Eof(); cds->Next())
    ExecWithParams(*query, {"UPDATE T_IDS SET V = V + :V WHERE ID = :ID"},
                   {{"V", ++v}, {"ID", cds->Fields(0).AsServerValue()}});
  // Every row was met once, by its own update.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT V) FROM T_IDS WHERE V > 0"),
            Value(std::int64_t(ids.size())));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_IDS WHERE V NOT IN (1,2,3,4,5,6,7,8)"),
            Value(std::int64_t{0}));
  // The trace shows each id; one it cannot show as it is, escaped.
  const std::string path = dir->path() + "/trace.jsonl";
  {
    JsonLinesTrace file(path);
    conn->setTrace(&file);
    ExecWithParams(*query, {"UPDATE T_IDS SET V = 0 WHERE ID = :ID"}, {{"ID", Bytes{"\xFA\x40"}}});
    conn->setTrace(&trace);
  }
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(nlohmann::json::parse(line)["params"]["ID"], "\\xFA\\x40");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_IDS WHERE V = 0"), Value(std::int64_t{1}));
}

// The same statements through the client/server path give the same answers.
TEST_F(RunnerTest, SameStatementsOverTheLoopbackServer) {
  std::string whyNot;
  auto* server = test::LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;

  auto runOn = [](SQLConnection& c) {
    SQLQuery q(c);
    ExecStatement(q, {"INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('銷售門市')"});
    ExecWithParam(q, {"UPDATE PUB_PARAM SET BEGIN_DATE = :BEGIN_DATE "}, "BEGIN_DATE",
                  std::string("2005/01/01"));
    OpenCatalog(q, {"SELECT BEGIN_DATE, OCTET_LENGTH('銷售門市') AS L FROM PUB_PARAM"});
    return q.FieldByName("BEGIN_DATE").AsString() + "|" + q.FieldByName("L").AsString();
  };
  const std::string remoteDb = dir->path() + "/remote.fdb";
  fs::copy_file(test::templateDatabase(), remoteDb);
  fs::permissions(remoteDb, fs::perms::all);
  TempDir remoteSettings;
  SQLConnection remote(test::writeSettingsFiles(
      remoteSettings.path(), server->databaseString(remoteDb), server->password()));
  EXPECT_EQ(runOn(remote), "2005/01/01|8");
  EXPECT_EQ(runOn(*conn), "2005/01/01|8");

  TempDir wrong;
  SQLConnection refused(
      test::writeSettingsFiles(wrong.path(), server->databaseString(remoteDb), "not-the-password"));
  SQLQuery q(refused);
  const auto message = messageOf([&] { ExecStatement(q, {"DELETE FROM PUB_PARAM"}); });
  EXPECT_NE(message.find("SQL Server Error: "), std::string::npos) << message;
}
