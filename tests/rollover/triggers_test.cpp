// Trigger suspension (row 10) and restore: what is listed, what is sent, what the catalog
// says afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/statement_block.h"
#include "rollover/phases.h"
#include "rollover/summary_text.h"
#include "tests/support/store_fixture.h"
#include "tests/support/values.h"

namespace kestrane::rollover {
namespace {

const std::string kCatalogRead =
    "SELECT * FROM RDB$TRIGGERS \r\n WHERE RDB$TRIGGER_NAME not Like 'RDB%' \r\n";

const std::string kKeptCreate =
    "CREATE TABLE TMP_SUSPENDED_TRIGGERS (SEQ INTEGER NOT NULL, TRIGGER_NAME VARCHAR(93) NOT "
    "NULL)\r\n";
const std::string kKeptInsert =
    "INSERT INTO TMP_SUSPENDED_TRIGGERS (SEQ, TRIGGER_NAME) VALUES (:SEQ, :TRIGGER_NAME)\r\n";

// What the suspension sends to keep a list of n names, in a database without the kept table.
std::vector<std::string> keptListTexts(std::size_t n) {
  std::vector<std::string> texts = {"query " + test::Probe("TMP_SUSPENDED_TRIGGERS"),
                                    "exec " + kKeptCreate,
                                    "exec DELETE FROM TMP_SUSPENDED_TRIGGERS\r\n"};
  for (std::size_t i = 0; i < n; ++i) texts.push_back("exec " + kKeptInsert);
  return texts;
}

std::string trimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class TriggersTest : public test::StoreDbTest {
 protected:
  void SetUp() override {
    StoreDbTest::SetUp();
    // Each test decides which user triggers exist; the schema's own are dropped.
    for (const auto& name : userTriggerNames()) exec("DROP TRIGGER " + delimited(name));
    exec("CREATE TABLE TRG_HOST (ID INTEGER)");
    // Firebird makes system triggers (CHECK_n) for CHECK constraints and cascading foreign
    // keys; the suspension must leave them alone.
    exec("CREATE TABLE TRG_PARENT (ID INTEGER NOT NULL PRIMARY KEY)");
    exec(
        "CREATE TABLE TRG_CHILD (ID INTEGER CHECK (ID >= 0), PARENT_ID INTEGER "
        "REFERENCES TRG_PARENT (ID) ON DELETE CASCADE)");
    ASSERT_GT(systemCheckTriggers(), 0);
    trace.entries.clear();
  }

  static std::string delimited(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  }

  // `sqlName` as it is written in DDL (plain or delimited).
  void createTrigger(const std::string& sqlName, bool active = true) {
    exec("CREATE TRIGGER " + sqlName + " FOR TRG_HOST " + (active ? "ACTIVE" : "INACTIVE") +
         " BEFORE INSERT POSITION 0 AS BEGIN NEW.ID = COALESCE(NEW.ID, 0) + 1; END");
  }

  std::vector<std::string> userTriggerNames() {
    std::vector<std::string> names;
    for (const auto& row : rows("SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE "
                                "COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
      names.push_back(trimRight(std::get<std::string>(row[0])));
    return names;
  }

  long long systemCheckTriggers() {
    return std::get<std::int64_t>(
        scalar("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME NOT LIKE 'RDB%' "
               "AND RDB$SYSTEM_FLAG <> 0"));
  }

  // Trimmed name -> inactive?
  std::map<std::string, bool> inactive() {
    std::map<std::string, bool> states;
    for (const auto& row : rows("SELECT RDB$TRIGGER_NAME, RDB$TRIGGER_INACTIVE FROM "
                                "RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
      states[trimRight(std::get<std::string>(row[0]))] = std::get<std::int64_t>(row[1]) != 0;
    return states;
  }

  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    // A block of statements sent together or repeated, as the statements it ran.
    for (const auto& e : trace.entries) {
      const auto together = db::statementsRunBy(e.sql);
      if (together.empty()) texts.push_back(e.op + " " + e.sql);
      for (const auto& text : together) texts.push_back(e.op + " " + text);
    }
    trace.entries.clear();
    return texts;
  }

  static std::vector<std::string> sorted(std::vector<std::string> names) {
    for (auto& n : names) n = trimRight(n);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> suspended;
};

TEST_F(TriggersTest, WithoutUserTriggersOnlyTheCatalogIsRead) {
  suspended = {"LEFT FROM AN EARLIER RUN"};
  suspendTriggers(*query, suspended);
  EXPECT_TRUE(suspended.empty());
  std::vector<std::string> expected{"query " + kCatalogRead};
  for (const auto& text : keptListTexts(0)) expected.push_back(text);
  EXPECT_EQ(sent(), expected);

  // The empty list sends no ALTER; the kept list it then reads is empty too.
  EXPECT_EQ(restoreTriggers(*query, suspended), 0u);
  for (const auto& text : sent()) EXPECT_EQ(text.find("ALTER"), std::string::npos) << text;
}

TEST_F(TriggersTest, GoldenTextsAndStates) {
  createTrigger("TRG_A");
  createTrigger("TRG_B");

  suspendTriggers(*query, suspended);
  ASSERT_EQ(sorted(suspended), (std::vector<std::string>{"TRG_A", "TRG_B"}));
  // Entries are kept as read: padded with blanks, not trimmed.
  for (const auto& entry : suspended) {
    EXPECT_GT(entry.size(), trimRight(entry).size());
    EXPECT_EQ(entry.find_first_not_of(' ', trimRight(entry).size()), std::string::npos);
  }
  std::vector<std::string> expected{"query " + kCatalogRead};
  for (const auto& text : keptListTexts(2)) expected.push_back(text);
  for (const auto& entry : suspended)
    expected.push_back("exec ALTER TRIGGER \"" + trimRight(entry) + "\" INACTIVE\r\n");
  EXPECT_EQ(sent(), expected);
  // The kept list holds the names in the order they are switched, trimmed.
  const auto keptRows = rows("SELECT SEQ, TRIGGER_NAME FROM TMP_SUSPENDED_TRIGGERS ORDER BY SEQ");
  ASSERT_EQ(keptRows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(std::get<std::string>(keptRows[i][1]), trimRight(suspended[i]));
  EXPECT_EQ(inactive(), (std::map<std::string, bool>{{"TRG_A", true}, {"TRG_B", true}}));

  restoreTriggers(*query, suspended);
  expected.clear();
  for (const auto& entry : suspended)
    expected.push_back("exec ALTER TRIGGER \"" + trimRight(entry) + "\" ACTIVE\r\n");
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(inactive(), (std::map<std::string, bool>{{"TRG_A", false}, {"TRG_B", false}}));
}

TEST_F(TriggersTest, SystemAndRdbPrefixedTriggersAreLeftAlone) {
  createTrigger("TRG_A");
  createTrigger("RDB_KEEP");

  suspendTriggers(*query, suspended);
  EXPECT_EQ(sorted(suspended), std::vector<std::string>{"TRG_A"});
  EXPECT_EQ(inactive(), (std::map<std::string, bool>{{"RDB_KEEP", false}, {"TRG_A", true}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG <> 0 AND "
                   "RDB$TRIGGER_INACTIVE <> 0"),
            db::Value(std::int64_t{0}));
}

TEST_F(TriggersTest, ATriggerInactiveBeforeTheRunIsActiveAfterTheRestore) {
  createTrigger("TRG_OFF", /*active=*/false);
  suspendTriggers(*query, suspended);
  EXPECT_EQ(sorted(suspended), std::vector<std::string>{"TRG_OFF"});
  restoreTriggers(*query, suspended);
  EXPECT_EQ(inactive(), (std::map<std::string, bool>{{"TRG_OFF", false}}));
}

TEST_F(TriggersTest, RestoringTwiceSendsTheSameStatementsAndKeepsTheList) {
  createTrigger("TRG_A");
  createTrigger("TRG_B");
  suspendTriggers(*query, suspended);
  const auto list = suspended;
  sent();

  restoreTriggers(*query, suspended);
  const auto first = sent();
  restoreTriggers(*query, suspended);
  EXPECT_EQ(sent(), first);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(suspended, list);
}

TEST_F(TriggersTest, SecondRunListsTheSwitchedTriggersAgainWithNewOnes) {
  createTrigger("TRG_A");
  suspendTriggers(*query, suspended);
  createTrigger("TRG_NEW");
  suspendTriggers(*query, suspended);
  EXPECT_EQ(sorted(suspended), (std::vector<std::string>{"TRG_A", "TRG_NEW"}));
  EXPECT_EQ(inactive(), (std::map<std::string, bool>{{"TRG_A", true}, {"TRG_NEW", true}}));

  restoreTriggers(*query, suspended);
  EXPECT_EQ(inactive(), (std::map<std::string, bool>{{"TRG_A", false}, {"TRG_NEW", false}}));
}

TEST_F(TriggersTest, AFailingAlterStopsTheRestoreAtThatEntry) {
  createTrigger("TRG_A");
  createTrigger("TRG_B");
  createTrigger("TRG_C");
  suspendTriggers(*query, suspended);
  ASSERT_EQ(suspended.size(), 3u);
  const auto list = suspended;
  const std::string gone = trimRight(suspended[1]);
  exec("DROP TRIGGER " + gone);
  sent();

  EXPECT_THROW(restoreTriggers(*query, suspended), db::DbError);
  EXPECT_EQ(sent().size(), 2u);  // the first entry, then the failing one
  auto states = inactive();
  EXPECT_FALSE(states.at(trimRight(suspended[0])));
  EXPECT_TRUE(states.at(trimRight(suspended[2])));
  EXPECT_EQ(states.count(gone), 0u);
  EXPECT_EQ(suspended, list);
}

// Names created as delimited identifiers are switched too, and nothing in a name can change
// what the statement does.
TEST_F(TriggersTest, QuotedNamesAreSentAsDelimitedIdentifiers) {
  struct Case {
    std::string name;  // as stored in the catalog
    std::string sentAs;
  };
  const std::vector<Case> cases = {
      {"Audit Line", "\"Audit Line\""},
      {"lower_case", "\"lower_case\""},
      {"Say \"hi\"", "\"Say \"\"hi\"\"\""},
      {"X\" ACTIVE --", "\"X\"\" ACTIVE --\""},
  };
  for (const auto& c : cases) createTrigger(delimited(c.name));

  ASSERT_NO_THROW(suspendTriggers(*query, suspended));
  auto texts = sent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "exec ALTER TRIGGER " + c.sentAs + " INACTIVE\r\n"),
        texts.end());
    EXPECT_TRUE(inactive().at(c.name));
  }

  restoreTriggers(*query, suspended);
  texts = sent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "exec ALTER TRIGGER " + c.sentAs + " ACTIVE\r\n"),
        texts.end());
    EXPECT_FALSE(inactive().at(c.name));
  }
}

// A new process (the window opened again, or the CLI) has no list of its own: the kept list
// switches back exactly the triggers the run switched off, and a trigger the store keeps off
// by itself stays off.
TEST_F(TriggersTest, ANewProcessRestoresFromTheKeptList) {
  createTrigger("TRG_A");
  createTrigger("\"Audit Line\"");
  suspendTriggers(*query, suspended);
  createTrigger("TRG_LATER_OFF", /*active=*/false);
  EXPECT_EQ(triggersLeftOff(*query), 2u);

  const std::vector<std::string> newProcess;
  EXPECT_EQ(restoreTriggers(*query, newProcess), 2u);
  EXPECT_EQ(inactive(), (std::map<std::string, bool>{
                            {"Audit Line", false}, {"TRG_A", false}, {"TRG_LATER_OFF", true}}));
  EXPECT_EQ(triggersLeftOff(*query), 0u);
  // Pressed again: the same statements, nothing else switched.
  sent();
  EXPECT_EQ(restoreTriggers(*query, newProcess), 2u);
  EXPECT_EQ(inactive().at("TRG_LATER_OFF"), true);
}

// What the restore says is what this press switched on: a second press, or one in a new process
// after the first, finds every trigger on and says so.
TEST_F(TriggersTest, RestoreSaysHowManyItSwitchedOnThisTime) {
  createTrigger("TRG_A");
  createTrigger("TRG_B");
  createTrigger("TRG_KEPT_OFF", /*active=*/false);
  suspendTriggers(*query, suspended);
  IndexSwitchRules rules;
  rules.waitSeconds = 0;
  const auto restoreLeftOff = [&](const std::vector<std::string>& list, const IndexSwitchRules& r) {
    return describeRestore(restoreWhatWasLeftOff(*query, list, r));
  };
  EXPECT_EQ(restoreLeftOff(suspended, rules), "已重新啟用 3 個觸發程序。");
  EXPECT_EQ(restoreLeftOff(suspended, rules), "沒有需要重新啟用的觸發程序。");
  EXPECT_EQ(restoreLeftOff({}, rules), "沒有需要重新啟用的觸發程序。");
  // Switched off again by hand: the kept list finds the one.
  exec("ALTER TRIGGER TRG_B INACTIVE");
  EXPECT_EQ(restoreLeftOff({}, rules), "已重新啟用 1 個觸發程序。");
}

}  // namespace
}  // namespace kestrane::rollover
