// Member balance snapshots: points (TMP_MEMBER), amounts (TMP_MEMBER2) and the stored value
// per card (TMP_MEMBER3), each the opening value plus what was added minus what was used up
// to the period end. The server does all the arithmetic, one set-based statement at a time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "db/catalog.h"
#include "db/error.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/phases.h"
#include "rollover/scratch_table.h"
#include "rollover/summary_text.h"

namespace kestrane::rollover {

namespace {

// The snapshot sums look documents up by member, card, vendor or customer and date. Index
// statistics are computed only when an index is built or the database restored; on indexes
// built before their tables filled up they claim every index is perfectly selective, and the
// optimizer then ANDs the date index into every lookup, which turns each sum into a scan of
// the whole date range. Fresh statistics change no definition and no row, only the
// optimizer's estimates. Done once before the first sum, for the tables of every snapshot.
void refreshLookupIndexStatistics(db::SQLQuery& query) {
  // One commit for the read and all of them: a forced-write commit per index would cost more
  // than the statistics themselves.
  db::Transaction transaction(query.connection());
  std::vector<std::string> names;
  for (db::OpenRead read(query,
                         {
                             "SELECT TRIM(RDB$INDEX_NAME) AS INDEX_NAME FROM RDB$INDICES ",
                             " WHERE RDB$RELATION_NAME IN ('POS_MASTER','MEMPOINT_USED',"
                             "'ADDCASH_SUB','PAY_MASTER','INSTORAGE_MASTER',"
                             "'INSTORAGEBK_MASTER','REC_MASTER','SAL_MASTER','SALBK_MASTER') ",
                             " ORDER BY RDB$INDEX_NAME ",
                         });
       !read.atEnd(); read.next())
    names.push_back(read.field("INDEX_NAME").AsString());
  // Sent together: one round trip for all of them.
  std::vector<std::vector<std::string>> statements;
  for (const auto& name : names)
    statements.push_back({"SET STATISTICS INDEX " + db::delimitedIdentifier(name)});
  db::ExecTogether(query, statements);
  transaction.commit();
}

// The card sum finds a card's sales by IC_CARD. Most sales carry no card, and the one key
// they share makes the card index look poor even with fresh statistics, so the optimizer
// still ANDs the date index into every lookup: a scan of the whole period per card. With the
// date indexes of POS_MASTER off for that one statement the lookup is a card index alone.
// In an ascending index a card-less member (a NULL card) still walks the keys of every
// card-less sale, once per such member: the sum grows with the square of the store. In a
// descending index the NULL keys sit where that lookup ends at once, so while the sum runs
// the store's card indexes are off too and one of ours, TMP_POS_MASTER_CARD, serves it; it is
// dropped right after. The names are kept in TMP_SUSPENDED_INDEXES (ours last) before
// anything is switched, so a run stopped in between switches the store's back on, and drops
// ours, when it is started again.
const KeptList kKeptIndexes = {"TMP_SUSPENDED_INDEXES", "INDEX_NAME", 63};
constexpr const char* kCardSumIndex = "TMP_POS_MASTER_CARD";

bool isCardSumIndex(const std::string& name) {
  return platform::withoutTrailingBlanks(name) == kCardSumIndex;
}

void dropCardSumIndex(db::SQLQuery& query, const IndexSwitchRules& rules) {
  db::Transaction transaction(query.connection(), rules.lockSeconds);
  db::ExecStatement(query, {std::string("DROP INDEX ") + kCardSumIndex});
  transaction.commit();
}

// A stopped run's index of ours, when it was made before the stop.
void dropCardSumIndexIfThere(db::SQLQuery& query, const IndexSwitchRules& rules) {
  const auto rows = db::ReadRows(
      query, {std::string("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = '") +
              kCardSumIndex + "'"});
  if (db::valueToNumber(rows[0][0]) != 0) dropCardSumIndex(query, rules);
}

class IndexWaitExceeded : public Said {
 public:
  using Said::Said;
};

bool lockedOut(const db::DbError& e) {
  return e.sqlState() == "40001";
}

// Switching an index on rebuilds it, and the rebuild waits for every transaction that wrote
// the table: a till in the middle of a sale would hold it without limit. Each try waits at
// most lockSeconds; the tries go on for waitSeconds, saying so, and then the close stops with
// the index still kept, so restore-triggers or the next run switches it on.
void switchOn(db::SQLQuery& query, const std::string& name, const IndexSwitchRules& rules) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    try {
      db::Transaction transaction(query.connection(), rules.lockSeconds);
      db::ExecStatement(query, {"ALTER INDEX " + db::delimitedIdentifier(name) + " ACTIVE"});
      transaction.commit();
      if (rules.switched) rules.switched(name, false);
      return;
    } catch (const db::DbError& e) {
      if (!lockedOut(e)) throw;
      if (platform::stopRequested()) throw IndexWaitExceeded(indexWaitStopped(name));
      const auto waited =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
              .count();
      if (waited >= rules.waitSeconds) throw IndexWaitExceeded(indexWaitTimedOut(name, waited));
      if (rules.note) rules.note(indexWaitNote(name, waited, rules.waitSeconds));
    }
  }
}

// A stopped run's kept list: the store's indexes switched on, ours dropped.
void resumeKeptIndexes(db::SQLQuery& query, const std::vector<std::string>& names,
                       const IndexSwitchRules& rules) {
  if (names.empty()) return;
  for (const auto& name : names) {
    if (isCardSumIndex(name))
      dropCardSumIndexIfThere(query, rules);
    else
      switchOn(query, name, rules);  // rebuilds it (and its statistics) from the rows
  }
  db::ExecStatement(query, {"DELETE FROM TMP_SUSPENDED_INDEXES"});
}

// What the card sum switched: the kept names, the store's indexes switched off (or tried), and
// whether our own index was made.
struct CardSumIndexes {
  std::vector<std::string> kept;
  std::vector<std::string> switchedOff;
  bool ownMade = false;
};

void resumeAfterSum(db::SQLQuery& query, const CardSumIndexes& indexes,
                    const IndexSwitchRules& rules) {
  if (indexes.kept.empty()) return;
  // Ours dropped, the store's switched on and the kept list emptied as one statement in one
  // transaction: one round trip, all or nothing. Anything refused (a till writing the table)
  // leaves everything as it was for the step-by-step way below, which waits and says so.
  std::vector<std::vector<std::string>> together;
  if (indexes.ownMade) together.push_back({std::string("DROP INDEX ") + kCardSumIndex});
  for (const auto& name : indexes.switchedOff)
    together.push_back({"ALTER INDEX " + db::delimitedIdentifier(name) + " ACTIVE"});
  together.push_back({"DELETE FROM TMP_SUSPENDED_INDEXES"});
  try {
    db::Transaction transaction(query.connection(), rules.lockSeconds);
    db::ExecTogether(query, together);
    transaction.commit();
    if (rules.switched)
      for (const auto& name : indexes.switchedOff) rules.switched(name, false);
    return;
  } catch (const db::DbError&) {
    // One by one below.
  }
  bool ownLeft = false;
  if (indexes.ownMade) {
    try {
      dropCardSumIndex(query, rules);
    } catch (const db::DbError&) {
      ownLeft = true;  // kept below: the next run or the restore drops it
    }
  }
  for (const auto& name : indexes.switchedOff) switchOn(query, name, rules);
  if (ownLeft)
    keepNames(query, kKeptIndexes, {kCardSumIndex});
  else
    db::ExecStatement(query, {"DELETE FROM TMP_SUSPENDED_INDEXES"});
}

// Attachments of the database other than this one and the close's claim.
long otherAttachments(db::SQLQuery& query, const IndexSwitchRules& rules) {
  const auto rows = db::ReadRows(
      query,
      {"SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
       "AND MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> :CLAIM"},
      {{"CLAIM", db::Value(rules.claimAttachment.value_or(0))}});
  return static_cast<long>(db::valueToNumber(rows[0][0]));
}

// The store's own active indexes of POS_MASTER that start with SAL_DATE or IC_CARD and belong
// to no constraint (those cannot be switched off). Switched off only while no other
// connection is attached: a till that writes POS_MASTER later would make switching them on
// wait. The card indexes go off only once ours is there; without it the sum keeps them.
CardSumIndexes suspendCardSumIndexes(db::SQLQuery& query, const IndexSwitchRules& rules) {
  std::vector<std::string> dateNames, cardNames;
  for (const auto& row : db::ReadRows(
           query,
           {
               "SELECT TRIM(I.RDB$INDEX_NAME), TRIM(S.RDB$FIELD_NAME) FROM RDB$INDICES I ",
               " JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME ",
               " WHERE I.RDB$RELATION_NAME = 'POS_MASTER' AND S.RDB$FIELD_NAME IN ('SAL_DATE', ",
               " 'IC_CARD') AND S.RDB$FIELD_POSITION = 0 AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = "
               "0 ",
               " AND COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM ",
               " RDB$RELATION_CONSTRAINTS C WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME) ",
               " ORDER BY 2 DESC, 1",
           })) {
    const auto* name = std::get_if<std::string>(&row[0]);
    const auto* field = std::get_if<std::string>(&row[1]);
    if (!name || !field || isCardSumIndex(*name)) continue;
    (*field == "SAL_DATE" ? dateNames : cardNames).push_back(*name);
  }
  CardSumIndexes indexes;
  if (otherAttachments(query, rules) > 0) return indexes;  // the sum runs with them on: slower
  indexes.kept = dateNames;
  indexes.kept.insert(indexes.kept.end(), cardNames.begin(), cardNames.end());
  indexes.kept.push_back(kCardSumIndex);
  keepNames(query, kKeptIndexes, indexes.kept);
  std::vector<std::vector<std::string>> together = {
      {std::string("CREATE DESCENDING INDEX ") + kCardSumIndex + " ON POS_MASTER (IC_CARD)"}};
  for (const auto& name : dateNames)
    together.push_back({"ALTER INDEX " + db::delimitedIdentifier(name) + " INACTIVE"});
  for (const auto& name : cardNames)
    together.push_back({"ALTER INDEX " + db::delimitedIdentifier(name) + " INACTIVE"});
  try {
    // Ours made and the store's switched off as one statement in one transaction: one round
    // trip, and the card indexes are off exactly when ours is there.
    db::Transaction transaction(query.connection(), rules.lockSeconds);
    db::ExecTogether(query, together);
    transaction.commit();
    indexes.ownMade = true;
    indexes.switchedOff = dateNames;
    indexes.switchedOff.insert(indexes.switchedOff.end(), cardNames.begin(), cardNames.end());
    if (rules.switched)
      for (const auto& name : indexes.switchedOff) rules.switched(name, true);
    return indexes;
  } catch (const db::DbError&) {
    // Something refused (the table in use): nothing changed; one by one below, as far as each
    // goes.
  }
  try {
    db::Transaction transaction(query.connection(), rules.lockSeconds);
    db::ExecStatement(query, {std::string("CREATE DESCENDING INDEX ") + kCardSumIndex +
                              " ON POS_MASTER (IC_CARD)"});
    transaction.commit();
    indexes.ownMade = true;
  } catch (const db::DbError&) {
    // Refused (the table in use): the store's card index serves the sum, slower.
  }
  std::vector<std::string> off = dateNames;
  if (indexes.ownMade) off.insert(off.end(), cardNames.begin(), cardNames.end());
  for (const auto& name : off) {
    indexes.switchedOff.push_back(name);
    try {
      db::Transaction transaction(query.connection(), rules.lockSeconds);
      db::ExecStatement(query, {"ALTER INDEX " + db::delimitedIdentifier(name) + " INACTIVE"});
      transaction.commit();
      if (rules.switched) rules.switched(name, true);
    } catch (const db::DbError&) {
      // Refused (another connection has the table in use): the sum runs with the index on,
      // slower and with the same result; switching it on again below does no harm.
    }
  }
  return indexes;
}

}  // namespace

// clang-format off
void memberPointsSnapshot(db::SQLQuery& query, const PeriodEnd& end) {
  const std::string& periodEnd = end.text();
  // The rebuild, the statistics, the fill, its index and its update in one transaction, the
  // CREATE and the statistics committed before the fill with the transaction going on: rows
  // changed by the transaction that inserted them get no back versions, so each page is
  // written once, at the commit (where the index is built too).
  db::Transaction fill(query.connection());
  if (!rebuildWithin(fill, query, "TMP_MEMBER", "DROP TABLE TMP_MEMBER ", {
      "CREATE TABLE TMP_MEMBER ( ",
      " MEMBER_ID VARCHAR(20), ",
      " BEFORE_POINT DOUBLE PRECISION, ",
      " I_POINT DOUBLE PRECISION, ",
      " U_POINT DOUBLE PRECISION, ",
      " END_POINT DOUBLE PRECISION ",
      ") ",
  })) return;
  refreshLookupIndexStatistics(query);
  fill.commitRetaining();  // the sums below are planned with the fresh statistics
  db::ExecStatement(query, {
      "INSERT INTO TMP_MEMBER(MEMBER_ID,BEFORE_POINT,I_POINT,U_POINT)",
      " SELECT member_id,CASE WHEN before_point IS NULL THEN 0 ELSE before_point END AS BEFORE_POINT,",
      "  (select CASE WHEN sum(i_point) IS NULL THEN 0 ELSE sum(i_point) END from POS_MASTER where SAL_DATE <= '" + periodEnd + "'" + " and member_id = MEMBER.member_id) as i_point, ",
      "  (select CASE WHEN sum(u_point) IS NULL THEN 0 ELSE sum(u_point) END from POS_MASTER where SAL_DATE <= '" + periodEnd + "'" + " and member_id = MEMBER.member_id) as u_point ",
      " from MEMBER ",
  });
  // The write-back looks members up by MEMBER_ID; made after the fill so its statistics see
  // the rows.
  db::ExecStatement(query, {"CREATE INDEX IDX_TMP_MEMBER ON TMP_MEMBER (MEMBER_ID)"});
  db::ExecStatement(query, {"UPDATE TMP_MEMBER SET END_POINT = BEFORE_POINT+I_POINT-U_POINT "});
  fill.commit();
}

void memberAmountsSnapshot(db::SQLQuery& query, const PeriodEnd& end) {
  const std::string& periodEnd = end.text();
  db::Transaction fill(query.connection());  // as for TMP_MEMBER
  if (!rebuildWithin(fill, query, "TMP_MEMBER2", "DROP TABLE TMP_MEMBER2 ", {
      "CREATE TABLE TMP_MEMBER2 ( ",
      " MEMBER_ID VARCHAR(20), ",
      " BEFORE_AMT DOUBLE PRECISION, ",
      " SAL_AMT DOUBLE PRECISION, ",
      " USE_AMT DOUBLE PRECISION, ",
      " END_AMT DOUBLE PRECISION ",
      ") ",
  })) return;
  db::ExecStatement(query, {
      "INSERT INTO TMP_MEMBER2(MEMBER_ID,BEFORE_AMT,SAL_AMT,USE_AMT)",
      " SELECT member_id,CASE WHEN BEFORE_AMT IS NULL THEN 0 ELSE BEFORE_AMT END AS BEFORE_AMT,",
      "  (select CASE WHEN sum(SAL_AMT) IS NULL THEN 0 ELSE sum(SAL_AMT) END from POS_MASTER where SAL_DATE <= '" + periodEnd + "'" + " and member_id = MEMBER.member_id) as SAL_AMT, ",
      "  (select CASE WHEN sum(u_point) IS NULL THEN 0 ELSE sum(u_point) END from MEMPOINT_USED where SAL_DATE <= '" + periodEnd + "'" + " and member_id = MEMBER.member_id) as USE_AMT ",
      " from MEMBER ",
  });
  db::ExecStatement(query, {"CREATE INDEX IDX_TMP_MEMBER2 ON TMP_MEMBER2 (MEMBER_ID)"});
  db::ExecStatement(query, {"UPDATE TMP_MEMBER2 SET END_AMT = BEFORE_AMT+SAL_AMT-USE_AMT "});
  fill.commit();
}

void storedValueSnapshot(db::SQLQuery& query, const PeriodEnd& end, const IndexSwitchRules& rules) {
  const std::string& periodEnd = end.text();
  try {
    resumeKeptIndexes(query, keptNames(query, kKeptIndexes), rules);  // a stopped run's
  } catch (const IndexWaitExceeded& e) {
    throw Said(indexWaitEndedTheClose(e.what()));
  }
  {
    // Committed before the index switch, whose statements each wait a bounded time on locks.
    db::Transaction rebuild(query.connection());
    if (!rebuildWithin(rebuild, query, "TMP_MEMBER3", "DROP TABLE TMP_MEMBER3", {
        "CREATE TABLE TMP_MEMBER3 ( ",
        " MEMBER_ID VARCHAR(20), ",
        " SUBCARD_ID VARCHAR(20), ",
        " BEFORE_ADDCASH DOUBLE PRECISION, ",
        " ADD_CASH DOUBLE PRECISION, ",
        " USE_CASH DOUBLE PRECISION, ",
        " END_CASH DOUBLE PRECISION ",
        ") ",
    })) return;
    rebuild.commit();
  }
  // Switched before the fill, whose transaction then holds every statement of the table:
  // an index switch takes effect only once committed, and each sum committed apart would give
  // every row a back version that the next sum writes out again, page by page (END_CASH's
  // plain update grew with the square of the table so).
  const CardSumIndexes indexes = suspendCardSumIndexes(query, rules);
  try {
    db::Transaction fill(query.connection());
    // Before any row: the correlated updates below and the write-back find cards by SUBCARD_ID.
    db::ExecStatement(query, {"CREATE INDEX IDX_TMP_MEM3_O ON TMP_MEMBER3(SUBCARD_ID)"});
    // Member cards first; a card that VIPCARD_SUB lists is then replaced by its card rows.
    db::ExecStatement(query, {
        "INSERT INTO TMP_MEMBER3(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH)",
        " SELECT MEMBER_ID,CARD_ID,CASE WHEN BEFORE_ADDCASH IS NULL THEN 0 ELSE BEFORE_ADDCASH END AS BEFORE_ADDCASH",
        " from MEMBER ",
    });
    db::ExecStatement(query, {
        "DELETE FROM TMP_MEMBER3 WHERE SUBCARD_ID IN ",
        "( SELECT SUBCARD_ID from VIPCARD_SUB  )",
    });
    db::ExecStatement(query, {
        "INSERT INTO TMP_MEMBER3(MEMBER_ID,SUBCARD_ID,BEFORE_ADDCASH)",
        " SELECT MEMBER_ID,SUBCARD_ID,CASE WHEN BEFORE_ADDCASH IS NULL THEN 0 ELSE BEFORE_ADDCASH END AS BEFORE_ADDCASH ",
        " from VIPCARD_SUB  ",
    });
    db::ExecStatement(query, {
        "UPDATE TMP_MEMBER3 SET ADD_CASH = ",
        "  (select CASE WHEN sum(ADD_CASH) IS NULL THEN 0 ELSE sum(ADD_CASH) END from ADDCASH_SUB ",
        "  where BILL_DATE <= '" + periodEnd + "'" + " and SUBCARD_ID = TMP_MEMBER3.SUBCARD_ID) ",
    });
    // Card payments follow the card used (IC_CARD), whichever member the sale belongs to.
    db::ExecStatement(query, {
        "UPDATE TMP_MEMBER3 SET USE_CASH = ",
        "  (select CASE WHEN sum(PDCSHET) IS NULL THEN 0 ELSE sum(PDCSHET) END from POS_MASTER ",
        "  where SAL_DATE <= '" + periodEnd + "'" + " and IC_CARD = TMP_MEMBER3.SUBCARD_ID) ",
    });
    db::ExecStatement(query, {"UPDATE TMP_MEMBER3 SET END_CASH = BEFORE_ADDCASH+ADD_CASH-USE_CASH "});
    fill.commit();
  } catch (const Error&) {
    try {
      resumeAfterSum(query, indexes, rules);
    } catch (const Error&) {
      // Still kept: the next run switches them on first. The sum's own error is the one to show.
    }
    throw;
  }
  try {
    resumeAfterSum(query, indexes, rules);
  } catch (const IndexWaitExceeded& e) {
    throw Said(indexWaitEndedTheClose(e.what()));
  }
}
// clang-format on

std::vector<std::string> indexesLeftOff(db::SQLQuery& query) {
  std::vector<std::string> off;
  const auto kept = keptNames(query, kKeptIndexes);
  for (const auto& name : kept) {
    const auto rows = db::ReadRows(
        query, {"SELECT COALESCE(RDB$INDEX_INACTIVE, 0) FROM RDB$INDICES WHERE RDB$INDEX_NAME = " +
                db::quotedLiteral(std::string(platform::withoutTrailingBlanks(name)))});
    if (!rows.empty() && db::valueToNumber(rows[0][0]) != 0) off.push_back(name);
  }
  return off;
}

std::size_t restoreIndexes(db::SQLQuery& query, const IndexSwitchRules& rules) {
  const auto off = indexesLeftOff(query);
  for (const auto& name : off) switchOn(query, name, rules);
  const auto kept = keptNames(query, kKeptIndexes);
  if (std::any_of(kept.begin(), kept.end(), isCardSumIndex)) dropCardSumIndexIfThere(query, rules);
  if (!kept.empty()) db::ExecStatement(query, {"DELETE FROM TMP_SUSPENDED_INDEXES"});
  return off.size();
}

}  // namespace kestrane::rollover
