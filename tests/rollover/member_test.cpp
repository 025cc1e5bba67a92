// The member snapshots against a real store database: the exact statements, and the balances
// they leave in TMP_MEMBER, TMP_MEMBER2 and TMP_MEMBER3.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/statement_block.h"
#include "rollover/phases.h"
#include "tests/support/balance_case.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"
#include "tests/support/values.h"

namespace kestrane {
namespace {

using db::Value;
using test::D;
using test::N;
using test::Phase;
using test::Probe;
using test::Rows;
using test::S;

// The stored-value snapshot as a run with no other connection calls it.
void storedValueSnapshot(db::SQLQuery& query, const rollover::PeriodEnd& end) {
  // Leaving the rules at their defaults here gives a function of two parameters, which the balance
  // cases at the end can list in the same place as rollover::memberPointsSnapshot and
  // rollover::memberAmountsSnapshot.
  rollover::storedValueSnapshot(query, end, rollover::IndexSwitchRules{});
}

// The expected statements below spell this date out as '2004/12/31', so the two must change
// together. The sums compare with <=, which makes the day itself part of the period: rows dated
// 2004/12/31 count, rows dated 2005/01/01 do not.
const rollover::PeriodEnd kPeriodEnd = test::periodEndOf("2004/12/31");

// The catalog read that finds the indexes of the tables the snapshot sums look up.
const char* const kLookupIndexNames =
    "SELECT TRIM(RDB$INDEX_NAME) AS INDEX_NAME FROM RDB$INDICES \r\n"
    " WHERE RDB$RELATION_NAME IN ('POS_MASTER','MEMPOINT_USED','ADDCASH_SUB','PAY_MASTER',"
    "'INSTORAGE_MASTER','INSTORAGEBK_MASTER','REC_MASTER','SAL_MASTER','SALBK_MASTER') \r\n"
    " ORDER BY RDB$INDEX_NAME \r\n";

// The catalog read that finds the date and card indexes of POS_MASTER the card sum switches
// off.
const char* const kCardSumIndexes =
    "SELECT TRIM(I.RDB$INDEX_NAME), TRIM(S.RDB$FIELD_NAME) FROM RDB$INDICES I \r\n"
    " JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME \r\n"
    " WHERE I.RDB$RELATION_NAME = 'POS_MASTER' AND S.RDB$FIELD_NAME IN ('SAL_DATE', \r\n"
    " 'IC_CARD') AND S.RDB$FIELD_POSITION = 0 AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 \r\n"
    " AND COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM \r\n"
    " RDB$RELATION_CONSTRAINTS C WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME) \r\n"
    " ORDER BY 2 DESC, 1\r\n";

// The statements of the three snapshots, each as "query " or "exec " and its text; `existing`
// adds each table's drop. `lookupIndexes`: the names whose statistics are refreshed.
std::vector<std::string> ExpectedTexts(bool existing,
                                       const std::vector<std::string>& lookupIndexes) {
  // Filled in the order the statements are expected on the wire. Two entries are placeholders that
  // the last loop resolves: an empty string stands for a statement this run does not send, and
  // "statistics" for one statement per lookup index.
  std::vector<std::string> texts;
  // Adds the opening that all three snapshot tables share. The table is probed, dropped if it was
  // there, then probed again before it is created, so both probes are expected on a first run too,
  // where no drop comes between them.
  auto table = [&](const std::string& name, const std::string& drop,
                   std::vector<std::string> statements) {
    texts.push_back(Probe(name));
    if (existing) texts.push_back(drop);
    texts.push_back(Probe(name));
    for (auto& s : statements) texts.push_back(std::move(s));
  };
  // Points: both sums are taken per MEMBER row from POS_MASTER, and END_POINT is filled by a
  // separate update once the row's other columns exist. The catalog read and the statistics
  // refresh belong to this snapshot alone, after its CREATE TABLE and before its first sums; the
  // two later snapshots are not expected to repeat them.
  table("TMP_MEMBER", "DROP TABLE TMP_MEMBER \r\n",
        {"CREATE TABLE TMP_MEMBER ( \r\n"
         " MEMBER_ID VARCHAR(20), \r\n"
         " BEFORE_POINT DOUBLE PRECISION, \r\n"
         " I_POINT DOUBLE PRECISION, \r\n"
         " U_POINT DOUBLE PRECISION, \r\n"
         " END_POINT DOUBLE PRECISION \r\n"
         ") \r\n",
         kLookupIndexNames, "statistics",
         "INSERT INTO TMP_MEMBER(MEMBER_ID,BEFORE_POINT,I_POINT,U_POINT)\r\n"
         " SELECT member_id,CASE WHEN before_point IS NULL THEN 0 ELSE before_point END AS "
         "BEFORE_POINT,\r\n"
         "  (select CASE WHEN sum(i_point) IS NULL THEN 0 ELSE sum(i_point) END from POS_MASTER "
         "where SAL_DATE <= '2004/12/31' and member_id = MEMBER.member_id) as i_point, \r\n"
         "  (select CASE WHEN sum(u_point) IS NULL THEN 0 ELSE sum(u_point) END from POS_MASTER "
         "where SAL_DATE <= '2004/12/31' and member_id = MEMBER.member_id) as u_point \r\n"
         " from MEMBER \r\n",
         "CREATE INDEX IDX_TMP_MEMBER ON TMP_MEMBER (MEMBER_ID)\r\n",
         "UPDATE TMP_MEMBER SET END_POINT = BEFORE_POINT+I_POINT-U_POINT \r\n"});
  // Amounts: sales are summed from POS_MASTER, but what was used comes from MEMPOINT_USED, not
  // from the U_POINT column of POS_MASTER that the points snapshot reads.
  table("TMP_MEMBER2", "DROP TABLE TMP_MEMBER2 \r\n",
        {"CREATE TABLE TMP_MEMBER2 ( \r\n"
         " MEMBER_ID VARCHAR(20), \r\n"
         " BEFORE_AMT DOUBLE PRECISION, \r\n"
         " SAL_AMT DOUBLE PRECISION, \r\n"
         " USE_AMT DOUBLE PRECISION, \r\n"
         " END_AMT DOUBLE PRECISION \r\n"
         ") \r\n",
         "INSERT INTO TMP_MEMBER2(MEMBER_ID,BEFORE_AMT,SAL_AMT,USE_AMT)\r\n"
         " SELECT member_id,CASE WHEN BEFORE_AMT IS NULL THEN 0 ELSE BEFORE_AMT END AS "
         "BEFORE_AMT,\r\n"
         "  (select CASE WHEN sum(SAL_AMT) IS NULL THEN 0 ELSE sum(SAL_AMT) END from POS_MASTER "
         "where SAL_DATE <= '2004/12/31' and member_id = MEMBER.member_id) as SAL_AMT, \r\n"
         "  (select CASE WHEN sum(u_point) IS NULL THEN 0 ELSE sum(u_point) END from "
         "MEMPOINT_USED where SAL_DATE <= '2004/12/31' and member_id = MEMBER.member_id) as "
         "USE_AMT \r\n"
         " from MEMBER \r\n",
         "CREATE INDEX IDX_TMP_MEMBER2 ON TMP_MEMBER2 (MEMBER_ID)\r\n",
         "UPDATE TMP_MEMBER2 SET END_AMT = BEFORE_AMT+SAL_AMT-USE_AMT \r\n"});
  // A stopped run's kept list is read first (none here: the last run switched them back on).
  texts.push_back(test::Probe("TMP_SUSPENDED_INDEXES"));
  // The list table is emptied at the end of a run and not dropped. A first run therefore only
  // probes for it, while a second run finds it and reads it, with no rows to act on.
  if (existing) texts.push_back("SELECT INDEX_NAME FROM TMP_SUSPENDED_INDEXES ORDER BY SEQ\r\n");
  // Stored value per card. The names go into TMP_SUSPENDED_INDEXES before any index is created or
  // switched, so a run that stops midway leaves a list to restore from; the list is emptied only
  // after our index is dropped and the store's two are active again. Rows come from MEMBER first,
  // then those whose card is in VIPCARD_SUB are deleted and the VIPCARD_SUB rows inserted, so a
  // listed card takes its opening value from that list. The INSERT, DELETE, INSERT order matters:
  // deleting last would remove the listed cards as well.
  table(
      "TMP_MEMBER3", "DROP TABLE TMP_MEMBER3\r\n",
      {"CREATE TABLE TMP_MEMBER3 ( \r\n"
       " MEMBER_ID VARCHAR(20), \r\n"
       " SUBCARD_ID VARCHAR(20), \r\n"
       " BEFORE_ADDCASH DOUBLE PRECISION, \r\n"
       " ADD_CASH DOUBLE PRECISION, \r\n"
       " USE_CASH DOUBLE PRECISION, \r\n"
       " END_CASH DOUBLE PRECISION \r\n"
       ") \r\n",
       kCardSumIndexes,
       // Switched off only while no other connection is attached.
       "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
       "AND MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> :CLAIM\r\n",
       test::Probe("TMP_SUSPENDED_INDEXES"),
       existing
           ? ""
           : "CREATE TABLE TMP_SUSPENDED_INDEXES (SEQ INTEGER NOT NULL, INDEX_NAME VARCHAR(63) NOT "
             "NULL)\r\n",
       "DELETE FROM TMP_SUSPENDED_INDEXES\r\n",
       // The date index, the card index and ours.
       "INSERT INTO TMP_SUSPENDED_INDEXES (SEQ, INDEX_NAME) VALUES (:SEQ, :INDEX_NAME)\r\n",
       "INSERT INTO TMP_SUSPENDED_INDEXES (SEQ, INDEX_NAME) VALUES (:SEQ, :INDEX_NAME)\r\n",
       "INSERT INTO TMP_SUSPENDED_INDEXES (SEQ, INDEX_NAME) VALUES (:SEQ, :INDEX_NAME)\r\n",
       "CREATE DESCENDING INDEX TMP_POS_MASTER_CARD ON POS_MASTER (IC_CARD)\r\n",
       "ALTER INDEX \"IX_POS_MASTER_DATE\" INACTIVE\r\n",
       "ALTER INDEX \"IX_POS_MASTER_CARD\" INACTIVE\r\n",
       "CREATE INDEX IDX_TMP_MEM3_O ON TMP_MEMBER3(SUBCARD_ID)\r\n",
       "INSERT INTO TMP_MEMBER3(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH)\r\n"
       " SELECT MEMBER_ID,CARD_ID,CASE WHEN BEFORE_ADDCASH IS NULL THEN 0 ELSE BEFORE_ADDCASH "
       "END AS BEFORE_ADDCASH\r\n"
       " from MEMBER \r\n",
       "DELETE FROM TMP_MEMBER3 WHERE SUBCARD_ID IN \r\n"
       "( SELECT SUBCARD_ID from VIPCARD_SUB  )\r\n",
       "INSERT INTO TMP_MEMBER3(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH)\r\n"
       " SELECT MEMBER_ID,SUBCARD_ID,CASE WHEN BEFORE_ADDCASH IS NULL THEN 0 ELSE "
       "BEFORE_ADDCASH END AS BEFORE_ADDCASH \r\n"
       " from VIPCARD_SUB  \r\n",
       "UPDATE TMP_MEMBER3 SET ADD_CASH = \r\n"
       "  (select CASE WHEN sum(ADD_CASH) IS NULL THEN 0 ELSE sum(ADD_CASH) END from "
       "ADDCASH_SUB \r\n"
       "  where BILL_DATE <= '2004/12/31' and SUBCARD_ID = TMP_MEMBER3.SUBCARD_ID) \r\n",
       "UPDATE TMP_MEMBER3 SET USE_CASH = \r\n"
       "  (select CASE WHEN sum(PDCSHET) IS NULL THEN 0 ELSE sum(PDCSHET) END from POS_MASTER "
       "\r\n"
       "  where SAL_DATE <= '2004/12/31' and IC_CARD = TMP_MEMBER3.SUBCARD_ID) \r\n",
       "UPDATE TMP_MEMBER3 SET END_CASH = BEFORE_ADDCASH+ADD_CASH-USE_CASH \r\n",
       "DROP INDEX TMP_POS_MASTER_CARD\r\n", "ALTER INDEX \"IX_POS_MASTER_DATE\" ACTIVE\r\n",
       "ALTER INDEX \"IX_POS_MASTER_CARD\" ACTIVE\r\n", "DELETE FROM TMP_SUSPENDED_INDEXES\r\n"});
  std::vector<std::string> sent;
  for (const auto& text : texts) {
    // Only the CREATE TABLE for the list is ever empty, on a run that finds the table already
    // there.
    if (text.empty()) continue;
    if (text == "statistics") {
      // The names are written in the order given, so the caller has to pass them sorted as the
      // snapshot's own catalog read sorts them.
      for (const auto& name : lookupIndexes)
        sent.push_back("exec SET STATISTICS INDEX \"" + name + "\"\r\n");
      continue;
    }
    // The trace records an operation beside each text. Reads are told from the rest by their first
    // word, so an expected read has to begin with exactly "SELECT " and no leading space.
    sent.push_back((text.starts_with("SELECT ") ? "query " : "exec ") + text);
  }
  return sent;
}

// Shared by the tests that need the database in a particular state before a snapshot runs, or that
// look at what was sent and not just at the balances.
class MemberSnapshotTest : public test::StoreDbTest {
 protected:
  std::vector<std::string> sent() const {
    std::vector<std::string> texts;
    // A block of statements sent together or repeated, as the statements it ran.
    for (const auto& entry : trace.entries) {
      // An empty result means the entry is a plain statement and is kept as it is. Otherwise each
      // inner statement takes the operation of the entry that carried it, so the expected list
      // does not depend on how statements are grouped for sending.
      const auto together = db::statementsRunBy(entry.sql);
      if (together.empty()) texts.push_back(entry.op + " " + entry.sql);
      for (const auto& text : together) texts.push_back(entry.op + " " + text);
    }
    return texts;
  }
  // The order is part of what the exact-statement test checks: ExpectedTexts lists points, amounts
  // and stored value in this sequence, with the statistics refresh inside the first.
  void runAll() {
    rollover::memberPointsSnapshot(*query, kPeriodEnd);
    rollover::memberAmountsSnapshot(*query, kPeriodEnd);
    rollover::storedValueSnapshot(*query, kPeriodEnd);
  }
};

// The second pass needs what the first one leaves behind. The three TMP_ tables then exist, which
// brings in the drops, and so does the list table, which brings in its read and leaves out its
// creation.
TEST_F(MemberSnapshotTest, SendsExactlyTheSnapshotStatementsAndDropsOnTheNextRun) {
  // Read from the catalog so that the expectation follows the indexes the test database really
  // has. The relation names and the sorting must match kLookupIndexNames, or the refresh
  // statements would be expected for other indexes or in another order.
  std::vector<std::string> lookupIndexes;
  for (const auto& row :
       rows("SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$RELATION_NAME IN "
            "('POS_MASTER','MEMPOINT_USED','ADDCASH_SUB','PAY_MASTER','INSTORAGE_MASTER',"
            "'INSTORAGEBK_MASTER','REC_MASTER','SAL_MASTER','SALBK_MASTER') ORDER BY 1"))
    lookupIndexes.push_back(std::get<std::string>(row[0]));
  // Without a lower bound, an empty catalog answer would expect no refresh at all and the
  // comparison below would prove nothing about it.
  ASSERT_GE(lookupIndexes.size(), 9u);
  // The order of the two values matters: false describes a database without the snapshot tables,
  // true the one the first pass has just filled.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "second run" : "first run");
    // Each pass is compared in full, so the first run's statements must not still be in the trace
    // when the second is checked.
    trace.entries.clear();
    runAll();
    EXPECT_EQ(sent(), ExpectedTexts(existing, lookupIndexes));
  }
}

// A run stopped while the card sum ran left the date index off and its name kept: the next
// run switches it on before anything else, and leaves it on.
TEST_F(MemberSnapshotTest, ADateIndexAStoppedRunLeftOffIsSwitchedOnAgain) {
  // These three statements rebuild by hand what the stopped run would leave: the index off, the
  // list table present, and the index name kept in it under SEQ 0.
  exec("ALTER INDEX IX_POS_MASTER_DATE INACTIVE");
  exec(
      "CREATE TABLE TMP_SUSPENDED_INDEXES (SEQ INTEGER NOT NULL, INDEX_NAME VARCHAR(63) NOT NULL)");
  exec("INSERT INTO TMP_SUSPENDED_INDEXES VALUES (0, 'IX_POS_MASTER_DATE')");
  rollover::storedValueSnapshot(*query, kPeriodEnd);
  // No clearing of the trace is needed here, yet position 2 is fixed: the probe for the list table
  // is at 0, the read of the list at 1, and the switch must follow at once, before TMP_MEMBER3 is
  // touched.
  const auto sentTexts = sent();
  // Stops the test before position 2 is read if fewer statements were sent.
  ASSERT_GE(sentTexts.size(), 3u);
  EXPECT_EQ(sentTexts[2], "exec ALTER INDEX \"IX_POS_MASTER_DATE\" ACTIVE\r\n");
  // Read without COALESCE, since switching an index on writes a plain 0 into the flag. The same
  // run switches this index off and on again for its own card sum, so this is the state after
  // both.
  EXPECT_EQ(scalar("SELECT RDB$INDEX_INACTIVE FROM RDB$INDICES "
                   "WHERE RDB$INDEX_NAME = 'IX_POS_MASTER_DATE'"),
            db::Value(std::int64_t{0}));
  // A name left here would make the following run take this one for a stopped run.
  EXPECT_EQ(rows("SELECT * FROM TMP_SUSPENDED_INDEXES"), Rows{});
}

// Each old table shares at most one column name with the new one, and with another type, so
// reusing any of them would make the inserts fail or store wrong values.
TEST_F(MemberSnapshotTest, TablesLeftWithOtherColumnsAreDroppedAndRebuilt) {
  exec("CREATE TABLE TMP_MEMBER (OLD_COLUMN INTEGER)");
  exec("CREATE TABLE TMP_MEMBER2 (OLD_COLUMN INTEGER, MEMBER_ID CHAR(1))");
  exec("CREATE TABLE TMP_MEMBER3 (SUBCARD_ID INTEGER)");
  // BEFORE_ADDCASH is left out and so is NULL, which must come out as 0 in TMP_MEMBER3. With no
  // sales, the end balances equal the opening ones: 4 points and an amount of 6.
  exec("INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_POINT,BEFORE_AMT) VALUES ('M1','C1',4,6)");
  runAll();
  EXPECT_EQ(rows("SELECT * FROM TMP_MEMBER"), (Rows{{S("M1"), D(4), D(0), D(0), D(4)}}));
  EXPECT_EQ(rows("SELECT * FROM TMP_MEMBER2"), (Rows{{S("M1"), D(6), D(0), D(0), D(6)}}));
  EXPECT_EQ(rows("SELECT * FROM TMP_MEMBER3"), (Rows{{S("M1"), S("C1"), D(0), D(0), D(0), D(0)}}));
  // Dropping a table drops its indexes too, so finding this one on TMP_MEMBER3 shows it was
  // created again for the rebuilt table.
  EXPECT_EQ(scalar("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$INDICES "
                   "WHERE RDB$INDEX_NAME = 'IDX_TMP_MEM3_O'"),
            S("TMP_MEMBER3"));
}

using test::BalanceCase;

// Adds nothing to its base; a type of its own gives these cases a suite name that the
// instantiation at the end can refer to.
class MemberBalanceTest : public test::BalanceTest {};

TEST_P(MemberBalanceTest, LeavesTheBalancesOfThePeriod) {
  // Every case runs against the same period end, so a case places its rows inside or outside the
  // period only through the dates it inserts.
  check(kPeriodEnd);
}

// Rows are compared in order, so the sorting has to be fixed. NULLS FIRST settles where a member
// without an id goes: in PointsNullOpeningAndNullMemberId that row is expected ahead of M1.
const char* const kPoints =
    "SELECT MEMBER_ID,BEFORE_POINT,I_POINT,U_POINT,END_POINT FROM TMP_MEMBER "
    "ORDER BY MEMBER_ID NULLS FIRST";
const char* const kAmounts =
    "SELECT MEMBER_ID,BEFORE_AMT,SAL_AMT,USE_AMT,END_AMT FROM TMP_MEMBER2 "
    "ORDER BY MEMBER_ID NULLS FIRST";
// MEMBER_ID breaks ties, because one card can have several rows. In
// CardListedTwiceGetsTwoRowsWithTheSameSums both rows carry C1, and M1 is expected before M2.
const char* const kCards =
    "SELECT MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH,ADD_CASH,USE_CASH,END_CASH FROM TMP_MEMBER3 "
    "ORDER BY SUBCARD_ID NULLS FIRST, MEMBER_ID";

// A store sale: member, card paid from, date, points added, points used, amount, card payment.
std::string Sale(const std::string& member, const std::string& card, const std::string& date,
                 int added, int used, int amount, int fromCard) {
  // member and card go into the statement as given, so callers pass either a quoted literal such
  // as "'M1'" or the bare word "NULL"; the date gets its quotes here. fromCard ends up in PDCSHET,
  // the column the card sum adds up as USE_CASH.
  return "INSERT INTO POS_MASTER(MEMBER_ID,IC_CARD,SAL_DATE,I_POINT,U_POINT,SAL_AMT,PDCSHET) "
         "VALUES (" +
         member + "," + card + ",'" + date + "'," + std::to_string(added) + "," +
         std::to_string(used) + "," + std::to_string(amount) + "," + std::to_string(fromCard) + ")";
}

// The member snapshots refresh the statistics of the summed tables' indexes and switch the
// sale date index off and on around the card sum. What they leave on the store's own objects
// is fresh statistics, the true selectivity a restore of the database would compute, and an
// index flag the catalog had as NULL that now reads 0: both mean active. Every index
// definition and every row of the summed tables is as before.
TEST_F(MemberSnapshotTest, LeavesTheStoreIndexesAndRowsAsFoundExceptFreshStatistics) {
  // Gives M1 the card CM1, M2 the card CM2 and M3 the card CM3. There is no M4 on purpose, though
  // sales for it follow.
  for (const char* id : {"M1", "M2", "M3"})
    exec(std::string("INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_POINT) VALUES ('") + id + "','C" +
         id + "',1)");
  // day % 4 + 1 deals the eight days out evenly: M2 gets days 1 and 5, M3 gets 2 and 6, M4 gets 3
  // and 7, M1 gets 4 and 8. The dates are built with a fixed leading 0, so the loop cannot go past
  // day 9.
  for (int day = 1; day <= 8; ++day) {
    const std::string member = "'M" + std::to_string(day % 4 + 1) + "'";
    exec(Sale(member, "'CM1'", "2004/12/0" + std::to_string(day), day, 1, 10 * day, 2));
    exec("INSERT INTO MEMPOINT_USED(MEMBER_ID,SAL_DATE,U_POINT) VALUES (" + member + ",'2004/12/0" +
         std::to_string(day) + "',1)");
  }
  // The filter is on the table name and not on the index name, so our own index left behind on
  // POS_MASTER would show up as an extra row. COALESCE makes a flag of NULL and one of 0 compare
  // equal, RDB$STATISTICS is left out because it is meant to change, and sorting by columns 1 and
  // 10 puts each index's fields in key order.
  const char* const indexes =
      "SELECT i.RDB$INDEX_NAME, i.RDB$RELATION_NAME, i.RDB$INDEX_ID, i.RDB$UNIQUE_FLAG, "
      "i.RDB$SEGMENT_COUNT, COALESCE(i.RDB$INDEX_INACTIVE, 0), i.RDB$INDEX_TYPE, "
      "i.RDB$FOREIGN_KEY, "
      "s.RDB$FIELD_NAME, s.RDB$FIELD_POSITION FROM RDB$INDICES i "
      "LEFT JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME "
      "WHERE i.RDB$RELATION_NAME NOT STARTING WITH 'TMP_' ORDER BY 1, 10";
  // Each day has exactly one sale and one row of points used, so sorting by date alone gives one
  // definite order.
  const char* const sales = "SELECT * FROM POS_MASTER ORDER BY SAL_DATE";
  const char* const pointsUsed = "SELECT * FROM MEMPOINT_USED ORDER BY SAL_DATE";
  const char* const memberStatistics =
      "SELECT RDB$STATISTICS FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IX_POS_MASTER_MEMBER'";
  const Rows indexesBefore = rows(indexes);
  const Rows salesBefore = rows(sales);
  const Rows pointsUsedBefore = rows(pointsUsed);
  // Pins the starting point: only if the statistic is still 0 here does the value read after the
  // run show that the snapshots refreshed it.
  ASSERT_EQ(scalar(memberStatistics), D(0));  // built on an empty table

  runAll();

  EXPECT_EQ(rows(indexes), indexesBefore);
  EXPECT_EQ(rows(sales), salesBefore);
  EXPECT_EQ(rows(pointsUsed), pointsUsedBefore);
  // Sales of four members (M4 has no MEMBER row): one in four keys matches a lookup.
  const Value fresh = scalar(memberStatistics);
  // std::get throws when the variant holds another type, a NULL for instance, so the type is
  // asserted first.
  ASSERT_TRUE(std::holds_alternative<double>(fresh));
  EXPECT_NEAR(std::get<double>(fresh), 0.25, 1e-6);
  // M1 has 4 + 8 points added on days 4 and 8, and 1 point used on each, hence 2. The sales of M4
  // appear in no row, since the snapshot starts from MEMBER.
  EXPECT_EQ(
      rows("SELECT MEMBER_ID,I_POINT,U_POINT FROM TMP_MEMBER ORDER BY MEMBER_ID"),
      (Rows{{S("M1"), D(4 + 8), D(2)}, {S("M2"), D(1 + 5), D(2)}, {S("M3"), D(2 + 6), D(2)}}));
}

// A run stopped while the card sum ran left the store's card index off, ours on POS_MASTER and
// their names kept: the next run, or the restore, switches the store's on and drops ours.
TEST_F(MemberSnapshotTest, OurCardIndexAStoppedRunLeftIsDroppedAgain) {
  // Both ways have to end in the same state, so they share one set-up and one set of checks. The
  // full snapshot goes on to build and drop an index of the same name itself, which would fail to
  // be created if the old one were still there.
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"next run", [&] { rollover::storedValueSnapshot(*query, kPeriodEnd); }},
      {"restore", [&] { rollover::restoreIndexes(*query, rollover::IndexSwitchRules{}); }},
  };
  // Both passes use the same database, so the second set-up also relies on the first clean-up:
  // CREATE DESCENDING INDEX is refused if our index is still there. The list table does survive a
  // pass, which is why it is made with RECREATE.
  for (const auto& [way, resume] : ways) {
    SCOPED_TRACE(way);
    exec("CREATE DESCENDING INDEX TMP_POS_MASTER_CARD ON POS_MASTER (IC_CARD)");
    exec("ALTER INDEX IX_POS_MASTER_CARD INACTIVE");
    exec(
        "RECREATE TABLE TMP_SUSPENDED_INDEXES (SEQ INTEGER NOT NULL, INDEX_NAME VARCHAR(63) "
        "NOT NULL)");
    // The kept list holds both kinds of name, and they need opposite treatment: the store's index
    // is switched on, ours is dropped.
    exec("INSERT INTO TMP_SUSPENDED_INDEXES VALUES (0, 'IX_POS_MASTER_CARD')");
    exec("INSERT INTO TMP_SUSPENDED_INDEXES VALUES (1, 'TMP_POS_MASTER_CARD')");
    resume();
    // Matches on the beginning of the name, so an index of ours under a longer name would be
    // counted as well.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME STARTING WITH "
                     "'TMP_POS_MASTER'"),
              db::Value(std::int64_t{0}));
    EXPECT_EQ(scalar("SELECT RDB$INDEX_INACTIVE FROM RDB$INDICES "
                     "WHERE RDB$INDEX_NAME = 'IX_POS_MASTER_CARD'"),
              db::Value(std::int64_t{0}));
    EXPECT_EQ(rows("SELECT * FROM TMP_SUSPENDED_INDEXES"), Rows{});
  }
}

// Card-less members and card-less sales, which the card sum's own index finds at once: they
// add nothing to any card, and a card's own sales still count up to the period end.
TEST_F(MemberSnapshotTest, CardLessMembersAndSalesMeetNoCard) {
  // M1 and M3 have no card but different opening values, 5 and 0, so their two rows can be told
  // apart in the result.
  exec("INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M1',NULL,5)");
  exec("INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M2','C2',7)");
  exec("INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M3',NULL,0)");
  // Paid 40 with no card. NULL equals nothing in SQL, not even another NULL, so this must not
  // reach M1's row even though the sale names M1.
  exec(Sale("'M1'", "NULL", "2004/06/01", 0, 0, 100, 40));
  exec(Sale("'M2'", "'C2'", "2004/06/02", 0, 0, 100, 30));
  exec(Sale("'M2'", "'C2'", "2005/01/02", 0, 0, 100, 20));
  exec(Sale("'M3'", "NULL", "2004/07/01", 0, 0, 100, 10));
  rollover::storedValueSnapshot(*query, kPeriodEnd);
  // C2 ends at 7 + 0 - 30 = -23: the sale of 2005/01/02 lies after the period end, and a balance
  // below zero is kept as it is. The rows without a card come first, ordered by member.
  EXPECT_EQ(rows(kCards), (Rows{{S("M1"), N, D(5), D(0), D(0), D(5)},
                                {S("M3"), N, D(0), D(0), D(0), D(0)},
                                {S("M2"), S("C2"), D(7), D(0), D(30), D(-23)}}));
}

// The index switch goes as one block each way; when the block is refused (here our index's
// name is taken), nothing of it stays, and the step-by-step way switches what it can: the date
// index off and on again, the store's card index left on. The sums are the same.
TEST_F(MemberSnapshotTest, ARefusedIndexSwitchFallsBackStepByStepWithTheSameSums) {
  // Index names are unique across the whole database, not per table, so this index on MEMBER is
  // enough to have the creation of ours on POS_MASTER refused.
  exec("CREATE INDEX TMP_POS_MASTER_CARD ON MEMBER (CARD_ID)");
  exec("INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M1',NULL,5)");
  exec("INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M2','C2',7)");
  exec(Sale("'M1'", "NULL", "2004/06/01", 0, 0, 100, 40));
  exec(Sale("'M2'", "'C2'", "2004/06/02", 0, 0, 100, 30));
  exec(Sale("'M2'", "'C2'", "2005/01/02", 0, 0, 100, 20));
  // The list of switches checked at the end must hold this run's statements only.
  trace.entries.clear();
  rollover::storedValueSnapshot(*query, kPeriodEnd);
  EXPECT_EQ(rows(kCards), (Rows{{S("M1"), N, D(5), D(0), D(0), D(5)},
                                {S("M2"), S("C2"), D(7), D(0), D(30), D(-23)}}));
  // COALESCE is needed because an index that was never switched may still have NULL in its flag,
  // which also means active.
  for (const char* index : {"IX_POS_MASTER_DATE", "IX_POS_MASTER_CARD"})
    EXPECT_EQ(scalar(std::string("SELECT COALESCE(RDB$INDEX_INACTIVE, 0) FROM RDB$INDICES WHERE "
                                 "RDB$INDEX_NAME = '") +
                     index + "'"),
              db::Value(std::int64_t{0}))
        << index;
  // The clean-up may drop only an index the run created itself. One that merely has the same name
  // belongs to someone else and must survive.
  EXPECT_EQ(scalar("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$INDICES WHERE RDB$INDEX_NAME = "
                   "'TMP_POS_MASTER_CARD'"),
            S("MEMBER"));  // not ours: left as it was
  EXPECT_EQ(rows("SELECT * FROM TMP_SUSPENDED_INDEXES"), Rows{});
  // The refused block, then the step-by-step way: the date index alone went off.
  std::vector<std::string> switched;
  // Collects the switches from blocks and from single statements alike, cut at the first line end.
  // DROP INDEX is not collected, so the list says nothing about drops.
  for (const auto& e : trace.entries)
    for (const auto& text : db::statementsRunBy(e.sql).empty() ? std::vector<std::string>{e.sql}
                                                               : db::statementsRunBy(e.sql))
      if (text.starts_with("ALTER INDEX ") || text.starts_with("CREATE DESCENDING INDEX "))
        switched.push_back(text.substr(0, text.find("\r\n")));
  // The first three entries are the block, which is in the trace although nothing of it stayed.
  // Then each step goes alone: creating ours is refused again, so the store's card index is never
  // switched off and the card lookup keeps an index, while the date index goes off before the sum
  // and on after it.
  EXPECT_EQ(switched, (std::vector<std::string>{
                          "CREATE DESCENDING INDEX TMP_POS_MASTER_CARD ON POS_MASTER (IC_CARD)",
                          "ALTER INDEX \"IX_POS_MASTER_DATE\" INACTIVE",
                          "ALTER INDEX \"IX_POS_MASTER_CARD\" INACTIVE",
                          "CREATE DESCENDING INDEX TMP_POS_MASTER_CARD ON POS_MASTER (IC_CARD)",
                          "ALTER INDEX \"IX_POS_MASTER_DATE\" INACTIVE",
                          "ALTER INDEX \"IX_POS_MASTER_DATE\" ACTIVE",
                      }));
}

// Each case gives a name, the snapshot to run, the statements that fill the tables, the query to
// read back and the rows expected from it. Most place a row on 2004/12/31 or just after it to pin
// the period's edge: in PointsWithAndWithoutSales M1 ends at 100 + (2 + 10) - 3 = 109, without the
// sale of 2005/01/01. In the card cases a listed card replaces the member's own: C1 opens at 60,
// not 100. A card listed twice gets the full sums in both rows, 10 + 5 - 3 = 12 and 0 + 5 - 3 = 2,
// so adding up the rows would count them twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberBalanceTest,
    ::testing::Values(
        BalanceCase{"PointsEmptyMember",
                    rollover::memberPointsSnapshot,
                    {Sale("'M1'", "NULL", "2004/06/01", 5, 1, 0, 0)},
                    kPoints,
                    {}},
        BalanceCase{"PointsWithAndWithoutSales",
                    rollover::memberPointsSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,BEFORE_POINT) VALUES ('M1',100)",
                     "INSERT INTO MEMBER(MEMBER_ID,BEFORE_POINT) VALUES ('M2',50)",
                     Sale("'M1'", "NULL", "2004/06/01", 2, 0, 0, 0),
                     Sale("'M1'", "NULL", "2004/12/31", 10, 3, 0, 0),
                     Sale("'M1'", "NULL", "2005/01/01", 5, 1, 0, 0)},
                    kPoints,
                    {{S("M1"), D(100), D(12), D(3), D(109)}, {S("M2"), D(50), D(0), D(0), D(50)}}},
        BalanceCase{"PointsNullOpeningAndNullMemberId",
                    rollover::memberPointsSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,BEFORE_POINT) VALUES ('M1',NULL)",
                     "INSERT INTO MEMBER(MEMBER_ID,BEFORE_POINT) VALUES (NULL,7)",
                     Sale("'M1'", "NULL", "2004/12/01", 4, 1, 0, 0),
                     Sale("NULL", "NULL", "2004/12/01", 1000, 0, 0, 0)},
                    kPoints,
                    {{N, D(7), D(0), D(0), D(7)}, {S("M1"), D(0), D(4), D(1), D(3)}}},
        BalanceCase{"AmountsFromSalesAndPointsUsed",
                    rollover::memberAmountsSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,BEFORE_AMT) VALUES ('M1',NULL)",
                     "INSERT INTO MEMBER(MEMBER_ID,BEFORE_AMT) VALUES ('M2',80)",
                     "INSERT INTO MEMBER(MEMBER_ID,BEFORE_AMT) VALUES (NULL,9)",
                     Sale("'M1'", "NULL", "2004/12/31", 0, 0, 200, 0),
                     Sale("'M1'", "NULL", "2005/01/01", 0, 0, 50, 0),
                     Sale("NULL", "NULL", "2004/12/01", 0, 0, 70, 0),
                     "INSERT INTO MEMPOINT_USED(MEMBER_ID,SAL_DATE,U_POINT) VALUES "
                     "('M1','2004/12/31',30)",
                     "INSERT INTO MEMPOINT_USED(MEMBER_ID,SAL_DATE,U_POINT) VALUES "
                     "('M1','2005/01/01',9)"},
                    kAmounts,
                    {{N, D(9), D(0), D(0), D(9)},
                     {S("M1"), D(0), D(200), D(30), D(170)},
                     {S("M2"), D(80), D(0), D(0), D(80)}}},
        BalanceCase{"CardsTopUpsAndPaymentsUpToThePeriodEnd",
                    storedValueSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M1','C1',100)",
                     "INSERT INTO ADDCASH_SUB(SUBCARD_ID,BILL_DATE,ADD_CASH) VALUES "
                     "('C1','2004/12/31',50)",
                     "INSERT INTO ADDCASH_SUB(SUBCARD_ID,BILL_DATE,ADD_CASH) VALUES "
                     "('C1','2005/01/01',7)",
                     Sale("'M1'", "'C1'", "2004/12/31", 0, 0, 0, 30),
                     Sale("'M1'", "'C1'", "2005/01/01", 0, 0, 0, 5)},
                    kCards,
                    {{S("M1"), S("C1"), D(100), D(50), D(30), D(120)}}},
        BalanceCase{"CardPaymentCountsForTheCardUsedNotTheMember",
                    storedValueSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M1','C1',10)",
                     "INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M2','C2',20)",
                     Sale("'M1'", "'C2'", "2004/12/01", 0, 0, 0, 15)},
                    kCards,
                    {{S("M1"), S("C1"), D(10), D(0), D(0), D(10)},
                     {S("M2"), S("C2"), D(20), D(0), D(15), D(5)}}},
        BalanceCase{"NullCardIdKeepsItsRowAndMatchesNothing",
                    storedValueSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M1',NULL,NULL)",
                     "INSERT INTO VIPCARD_SUB(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH) VALUES "
                     "('M2',NULL,3)",
                     "INSERT INTO ADDCASH_SUB(SUBCARD_ID,BILL_DATE,ADD_CASH) VALUES "
                     "(NULL,'2004/12/01',4)",
                     Sale("'M1'", "NULL", "2004/12/01", 0, 0, 0, 9)},
                    kCards,
                    {{S("M1"), N, D(0), D(0), D(0), D(0)}, {S("M2"), N, D(3), D(0), D(0), D(3)}}},
        BalanceCase{"ListedCardReplacesTheMemberCard",
                    storedValueSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M1','C1',100)",
                     "INSERT INTO VIPCARD_SUB(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH) VALUES "
                     "('M1','C1',60)"},
                    kCards,
                    {{S("M1"), S("C1"), D(60), D(0), D(0), D(60)}}},
        BalanceCase{"CardListedButCarriedByNoMember",
                    storedValueSnapshot,
                    {"INSERT INTO VIPCARD_SUB(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH) VALUES "
                     "('M9','C9',20)",
                     "INSERT INTO ADDCASH_SUB(SUBCARD_ID,BILL_DATE,ADD_CASH) VALUES "
                     "('C9','2004/12/01',5)"},
                    kCards,
                    {{S("M9"), S("C9"), D(20), D(5), D(0), D(25)}}},
        BalanceCase{"CardListedTwiceGetsTwoRowsWithTheSameSums",
                    storedValueSnapshot,
                    {"INSERT INTO MEMBER(MEMBER_ID,CARD_ID,BEFORE_ADDCASH) VALUES ('M1','C1',99)",
                     "INSERT INTO VIPCARD_SUB(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH) VALUES "
                     "('M1','C1',10)",
                     "INSERT INTO VIPCARD_SUB(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH) VALUES "
                     "('M2','C1',NULL)",
                     "INSERT INTO ADDCASH_SUB(SUBCARD_ID,BILL_DATE,ADD_CASH) VALUES "
                     "('C1','2004/12/01',5)",
                     Sale("'M2'", "'C1'", "2004/12/01", 0, 0, 0, 3)},
                    kCards,
                    {{S("M1"), S("C1"), D(10), D(5), D(3), D(12)},
                     {S("M2"), S("C1"), D(0), D(5), D(3), D(2)}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
