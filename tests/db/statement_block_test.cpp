// Statements sent together in blocks: a statement repeated per row, and single-row reads. Each
// keeps its own text, runs in order, converts its values as the statement alone would, and
// gives the same results embedded and through the loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "tests/support/store_fixture.h"
#include "tests/support/values.h"

namespace kestrane::db {
namespace {

namespace fs = std::filesystem;
using test::Rows;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string kUpdate = "UPDATE T_REP SET V = :V, N = N + 1 WHERE ID = :ID";
const std::vector<BlockParam> kParams = {{"V", "TYPE OF COLUMN T_REP.V"},
                                         {"ID", "TYPE OF COLUMN T_REP.ID"}};

class StatementBlockTest : public test::StoreDbTest {
 protected:
  // Three ids; row i sets V = i on id "ABC"[i % 3]: every row counted in N, the last one's
  // value kept in V.
  void repeatAcrossBlocks(SQLConnection& c, RecordingTrace& recorded, int count) {
    SQLQuery q(c);
    c.setTrace(nullptr);
    ExecStatement(q, {"CREATE TABLE T_REP (ID VARCHAR(20) NOT NULL PRIMARY KEY, "
                      "V DOUBLE PRECISION, N INTEGER)"});
    for (const char* id : {"A", "B", "C"})
      ExecStatement(q, {std::string("INSERT INTO T_REP VALUES ('") + id + "', 0, 0)"});
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < count; ++i)
      rows.push_back({Value(double(i)), Value(std::string(1, "ABC"[i % 3]))});
    c.setTrace(&recorded);
    const long before = c.connection().prepareCount();
    Transaction transaction(c);
    ExecEachRow(q, {kUpdate}, kParams, rows);
    transaction.commit();
    const long prepared = c.connection().prepareCount() - before;

    std::vector<std::vector<Value>> read = ReadRows(q, {"SELECT ID, V, N FROM T_REP ORDER BY ID"});
    const auto last = [&](int k) { return double(count - 1 - (count - 1 - k + 3) % 3); };
    EXPECT_EQ(read, (Rows{{test::S("A"), Value(last(0)), Value(std::int64_t{(count + 2) / 3})},
                          {test::S("B"), Value(last(1)), Value(std::int64_t{(count + 1) / 3})},
                          {test::S("C"), Value(last(2)), Value(std::int64_t{count / 3})}}));
    // Every full block has one text; the rest is one more block.
    std::size_t updates = 0;
    std::map<std::string, int> texts;
    for (const auto& e : recorded.entries) {
      if (e.op != "exec") continue;
      EXPECT_LE(e.sql.size(), kMaxBlockText);
      // The statement's text once, run for each of the block's rows.
      EXPECT_EQ(occurrences(e.sql, "\r\n" + kUpdate + "\r\n;\r\n"), 1u);
      const auto bound = e.sql.find("WHILE (BLOCK_ROW <= ");
      ASSERT_NE(bound, std::string::npos);
      const std::size_t rows = std::stoul(e.sql.substr(bound + 20));
      // Read back, the block is the statement once per row.
      EXPECT_EQ(statementsRunBy(e.sql), std::vector<std::string>(rows, kUpdate + "\r\n"));
      EXPECT_EQ(e.params.size(), 2 * rows);
      EXPECT_EQ(e.params.front().first, "V_1");
      EXPECT_EQ(e.params.back().first, "ID_" + std::to_string(rows));
      updates += rows;
      ++texts[e.sql];
    }
    EXPECT_EQ(updates, static_cast<std::size_t>(count));
    EXPECT_GE(recorded.entries.size(), 3u);
    EXPECT_EQ(texts.size(), 2u);
    // The full blocks' text is prepared once, when it is sent the second time; the first full
    // block and the last one (a text sent once) are prepared and executed in one call.
    EXPECT_GE(texts.begin()->second + std::next(texts.begin())->second, 3);
    EXPECT_EQ(prepared, 1);
    c.setTrace(nullptr);
  }
};

TEST_F(StatementBlockTest, ARepeatedStatementRunsOncePerRowInOrderAcrossBlocks) {
  repeatAcrossBlocks(*conn, trace, 2000);
}

TEST_F(StatementBlockTest, TheSameThroughTheLoopbackServer) {
  std::string whyNot;
  auto* server = test::LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  const std::string remoteDb = dir->path() + "/remote.fdb";
  fs::copy_file(test::templateDatabase(), remoteDb);
  fs::permissions(remoteDb, fs::perms::all);
  test::TempDir settings;
  SQLConnection remote(test::writeSettingsFiles(settings.path(), server->databaseString(remoteDb),
                                                server->password()));
  RecordingTrace recorded;
  repeatAcrossBlocks(remote, recorded, 1700);

  SQLQuery q(remote);
  EXPECT_EQ(
      ReadSingleRows(q, {"SELECT COUNT(*) FROM T_REP", "SELECT SUM(N) FROM T_REP"}, {"BIGINT"}),
      (Rows{{Value(std::int64_t{3})}, {Value(std::int64_t{1700})}}));
}

// What a value becomes, or the error code it fails with, when the statement runs alone and
// when it runs in a block: the same in every case.
TEST_F(StatementBlockTest, ValuesConvertAsTheStatementsOwnParametersWould) {
  exec(
      "CREATE TABLE T_REP (ID VARCHAR(20) NOT NULL PRIMARY KEY, V DOUBLE PRECISION, "
      "N INTEGER)");
  struct Case {
    const char* label;
    Value v;
    Value id;
  };
  const Case cases[] = {
      {"double", Value(2.5), test::S("A")},
      {"integer into a double column", Value(std::int64_t{7}), test::S("A")},
      {"null", Value(Null{}), test::S("A")},
      {"number as text", test::S("12.75"), test::S("A")},
      {"text that is no number", test::S("abc"), test::S("A")},
      {"id longer than the column", Value(1.0), test::S("A23456789012345678901")},
      {"id longer only by blanks", Value(3.0), test::S("A                       ")},
      {"id of no row", Value(4.0), test::S("Z")},
  };
  auto outcome = [&](const std::function<void()>& update) {
    exec("DELETE FROM T_REP");
    exec("INSERT INTO T_REP VALUES ('A', 0, 0)");
    try {
      update();
    } catch (const DbError& e) {
      return "error " + std::to_string(e.errorCode());
    }
    const Value v = scalar("SELECT V FROM T_REP");
    return isNull(v) ? std::string("null") : valueToText(v);
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    const std::string alone = outcome([&] {
      ExecWithParams(*query, {kUpdate}, {{"V", k.v}, {"ID", k.id}});
    });
    const std::string inBlock = outcome([&] {
      ExecEachRow(*query, {kUpdate}, kParams, {{k.v, k.id}});
    });
    EXPECT_EQ(inBlock, alone);
  }
  // The cases above do reach both outcomes.
  EXPECT_EQ(outcome([&] {
              ExecEachRow(*query, {kUpdate}, kParams, {{Value(2.5), test::S("A")}});
            }),
            "2.5");
  EXPECT_EQ(
      outcome([&] {
        ExecEachRow(*query, {kUpdate}, kParams, {{Value(1.0), test::S("A23456789012345678901")}});
      }).rfind("error ", 0),
      0u);
}

TEST_F(StatementBlockTest, ParametersMustBeThoseOfTheText) {
  auto messageOf = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(messageOf([&] { ExecEachRow(*query, {kUpdate}, {kParams[0]}, {{Value(1.0)}}); }),
            "No value for parameter 'ID'");
  EXPECT_EQ(messageOf([&] {
              ExecEachRow(*query, {kUpdate}, {kParams[0], kParams[1], {"W", "INTEGER"}},
                          {{Value(1.0), test::S("A"), Value(std::int64_t{1})}});
            }),
            "Parameter 'W' not found");
  EXPECT_EQ(messageOf([&] { ExecEachRow(*query, {kUpdate}, kParams, {{Value(1.0)}}); }),
            "A row has 1 values for 2 parameters");
  // No rows: nothing is sent.
  ExecEachRow(*query, {kUpdate}, kParams, {});
  EXPECT_TRUE(trace.entries.empty());
}

TEST_F(StatementBlockTest, SingleRowReadsComeBackInOrderWithTheirTextsUnchanged) {
  exec("INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('2004/01/01')");
  exec("INSERT INTO PUB_PARAM(BEGIN_DATE) VALUES ('2005/01/01')");
  // Enough texts for two blocks: each text is kept whole in one of them.
  std::vector<std::string> selects;
  std::vector<std::vector<Value>> expected;
  for (int i = 0; i < 400; ++i) {
    selects.push_back("SELECT COUNT(*), MAX(BEGIN_DATE) FROM PUB_PARAM WHERE BEGIN_DATE > '" +
                      std::to_string(2003 + i % 3) + "/06/30' AND " + std::to_string(i) + " = " +
                      std::to_string(i) + " /* " + std::string(100, '-') + " */");
    const std::int64_t n = i % 3 == 0 ? 2 : i % 3 == 1 ? 1 : 0;
    expected.push_back({Value(n), n ? test::S("2005/01/01") : Value(Null{})});
  }
  selects.push_back("SELECT 1, BEGIN_DATE FROM PUB_PARAM WHERE 1 = 0");  // no row: nulls
  expected.push_back({Value(Null{}), Value(Null{})});
  EXPECT_EQ(ReadSingleRows(*query, selects, {"BIGINT", "VARCHAR(10)"}), expected);
  ASSERT_GE(trace.entries.size(), 2u);
  std::size_t found = 0;
  for (const auto& e : trace.entries) {
    EXPECT_EQ(e.op, "query");
    EXPECT_LE(e.sql.size(), kMaxBlockText);
    for (const auto& s : selects) found += occurrences(e.sql, "\r\n" + s + "\r\nINTO :C1, :C2;");
  }
  EXPECT_EQ(found, selects.size());

  EXPECT_THROW(ReadSingleRows(*query, {"SELECT BEGIN_DATE FROM PUB_PARAM"}, {"VARCHAR(10)"}),
               DbError);
}

// Reads of many rows sent together give each read the rows it gives alone: its own columns,
// in its order, ids as the store holds them (bytes that are no CP950 text included), types
// shared between reads of different shapes. A read that fails fails the block.
TEST_F(StatementBlockTest, ReadsOfManyRowsTogetherGiveEachReadWhatItGivesAlone) {
  exec("CREATE TABLE T_MANY (K1 VARCHAR(10), K2 VARCHAR(20), V DOUBLE PRECISION)");
  for (const char* values : {"'W1', x'A451B0D3', 1.5", "'W1', 'P2', NULL", "'W2', x'FF41', -0.1",
                             "NULL, 'P4', 7", "'W2', 'P5', 1e300"})
    exec(std::string("INSERT INTO T_MANY VALUES (") + values + ")");
  const std::string k1 = "TYPE OF COLUMN T_MANY.K1", k2 = "TYPE OF COLUMN T_MANY.K2";
  const std::vector<ManyRowRead> reads = {
      {"SELECT K1, K2, V FROM T_MANY ORDER BY K2", {k1, k2, "DOUBLE PRECISION"}},
      {"SELECT K1, COUNT(*), SUM(V) FROM T_MANY GROUP BY K1", {k1, "BIGINT", "DOUBLE PRECISION"}},
      {"SELECT K2, K1 FROM T_MANY WHERE V > 1 ORDER BY 1 DESC", {k2, k1}},
      {"SELECT K1 FROM T_MANY WHERE 1 = 0", {k1}},
      {"SELECT COUNT(*), MAX(V), MIN(V) FROM T_MANY",
       {"BIGINT", "DOUBLE PRECISION", "DOUBLE PRECISION"}},
  };
  const auto together = ReadManyRows(*query, reads);
  ASSERT_EQ(trace.entries.size(), 1u);
  for (const auto& r : reads)
    EXPECT_EQ(occurrences(trace.entries[0].sql, "\r\nFOR " + r.select + "\r\nINTO :"), 1u);
  ASSERT_EQ(together.size(), reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i)
    EXPECT_EQ(together[i], ReadStoredRows(*query, {reads[i].select})) << reads[i].select;
  EXPECT_EQ(together[0].size(), 5u);
  EXPECT_TRUE(together[3].empty());

  EXPECT_THROW(ReadManyRows(*query, {reads[0], {"SELECT X FROM T_NONE", {"BIGINT"}}}), DbError);
  EXPECT_TRUE(ReadManyRows(*query, {}).empty());
}

// Tables joined by commas use relation numbers (contexts) that the words of the text do not
// show: a block of such reads is too complex for the server, and is sent again in halves.
TEST_F(StatementBlockTest, ABlockTooComplexForTheServerIsSentAgainInHalves) {
  std::string read = "SELECT COUNT(*) FROM RDB$DATABASE T0";
  for (int i = 1; i < 30; ++i) read += ", RDB$DATABASE T" + std::to_string(i);
  const std::vector<std::string> selects(40, read);
  EXPECT_EQ(ReadSingleRows(*query, selects, {"BIGINT"}),
            std::vector<std::vector<Value>>(40, {Value(std::int64_t{1})}));
  std::vector<std::size_t> perBlock;
  for (const auto& e : trace.entries) perBlock.push_back(occurrences(e.sql, read));
  // Blocks of 40, 20 and 10 fail; then blocks of 5 read all 40.
  EXPECT_EQ(perBlock, (std::vector<std::size_t>{40, 20, 10, 5, 5, 5, 5, 5, 5, 5, 5}));

  // A repeated statement the same way: the failed blocks change nothing, every row runs once.
  exec("CREATE TABLE T_REP (ID VARCHAR(20) NOT NULL PRIMARY KEY, V DOUBLE PRECISION, N INTEGER)");
  exec("INSERT INTO T_REP VALUES ('A', 0, 0)");
  ExecEachRow(*query, {"UPDATE T_REP SET N = N + (" + read + ") WHERE ID = :ID"}, {kParams[1]},
              std::vector<std::vector<Value>>(40, {test::S("A")}));
  EXPECT_EQ(scalar("SELECT N FROM T_REP"), Value(std::int64_t{40}));
}
// Statements sent together: in order, in one block, DML as it is and metadata changes through
// EXECUTE STATEMENT; the trace's block reads back as the same texts. A statement that fails
// is named by its place, and nothing of the block stays.
TEST_F(StatementBlockTest, StatementsSentTogetherRunInOrderAndAFailureNamesItsStatement) {
  exec("CREATE TABLE T_TOG (ID INTEGER NOT NULL, NOTE VARCHAR(20))");
  const std::vector<std::vector<std::string>> statements = {
      {"INSERT INTO T_TOG VALUES (1, 'it''s')"},
      {"UPDATE T_TOG SET ID = ID + 10 ", " WHERE NOTE = 'it''s'"},
      {"CREATE INDEX IX_T_TOG ON T_TOG (NOTE)"},
      {"INSERT INTO T_TOG SELECT ID + 1, NOTE FROM T_TOG"},
  };
  trace.entries.clear();
  {
    Transaction transaction(*conn);
    ExecTogether(*query, statements);
    transaction.commit();
  }
  ASSERT_EQ(trace.entries.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& lines : statements) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    texts.push_back(text);
  }
  EXPECT_EQ(statementsOfBlock(trace.entries[0].sql), texts);
  EXPECT_EQ(rows("SELECT ID, NOTE FROM T_TOG ORDER BY ID"),
            (Rows{{Value(std::int64_t{11}), test::S("it's")},
                  {Value(std::int64_t{12}), test::S("it's")}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IX_T_TOG'"),
            Value(std::int64_t{1}));

  struct Case {
    std::vector<std::vector<std::string>> statements;
    std::size_t failing;
  };
  const std::vector<Case> cases = {
      {{{"DELETE FROM T_TOG WHERE ID = 11"}, {"DELETE FROM NO_SUCH_TABLE"}}, 1},
      {{{"DELETE FROM T_TOG WHERE NO_SUCH_COLUMN = 1"}, {"DELETE FROM T_TOG"}}, 0},
      {{{"DELETE FROM T_TOG WHERE ID = 11"},
        {"DELETE FROM T_TOG WHERE ID = 12"},
        {"INSERT INTO T_TOG (ID) VALUES (NULL)"}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    std::size_t told = 99;
    EXPECT_THROW(ExecTogether(*query, c.statements,
                              [&](std::size_t index, const DbError&) { told = index; }),
                 DbError);
    EXPECT_EQ(told, c.failing);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM T_TOG"), Value(std::int64_t{2}));
  }
  EXPECT_TRUE(statementsOfBlock("DELETE FROM T_TOG\r\n").empty());
}

// Rows of a wide input message (long text in a character set of up to 4 bytes a character:
// 1.6 MB declared for the block's 200 rows) run as one block, each row once: only the text
// bounds a block.
TEST_F(StatementBlockTest, WideRowsRunInOneBlock) {
  exec("CREATE TABLE T_WIDE (ID INTEGER NOT NULL, S VARCHAR(2000) CHARACTER SET UTF8)");
  const std::string insert = "INSERT INTO T_WIDE (ID, S) VALUES (:ID, :S)";
  std::vector<std::vector<Value>> values;
  for (int i = 0; i < 200; ++i)
    values.push_back({Value(std::int64_t{i}), Value(std::string(1500, char('a' + i % 26)))});
  ExecEachRow(*query, {insert}, {{"ID", "INTEGER"}, {"S", "VARCHAR(2000) CHARACTER SET UTF8"}},
              values);
  EXPECT_EQ(
      rows("SELECT COUNT(*), SUM(CHAR_LENGTH(S)), COUNT(DISTINCT S) FROM T_WIDE"),
      (Rows{{Value(std::int64_t{200}), Value(std::int64_t{300000}), Value(std::int64_t{26})}}));
  ASSERT_EQ(trace.entries.size(), 1u);
  EXPECT_EQ(statementsRunBy(trace.entries[0].sql).size(), 200u);
}

}  // namespace
}  // namespace kestrane::db
