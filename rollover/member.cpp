// Member balance snapshots: points (TMP_MEMBER), amounts (TMP_MEMBER2) and the stored value
// per card (TMP_MEMBER3), each the opening value plus what was added minus what was used up
// to the period end. The server does all the arithmetic, one set-based statement at a time.
#include <string>
#include <variant>
#include <vector>

#include "db/catalog.h"
#include "db/error.h"
#include "db/transaction.h"
#include "rollover/phases.h"
#include "rollover/scratch_table.h"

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
  db::OpenCatalog(query, {
                             "SELECT TRIM(RDB$INDEX_NAME) AS INDEX_NAME FROM RDB$INDICES ",
                             " WHERE RDB$RELATION_NAME IN ('POS_MASTER','MEMPOINT_USED',"
                             "'ADDCASH_SUB','PAY_MASTER','INSTORAGE_MASTER','INSTORAGEBK_MASTER',"
                             "'REC_MASTER','SAL_MASTER','SALBK_MASTER') ",
                             " ORDER BY RDB$INDEX_NAME ",
                         });
  std::vector<std::string> names;
  for (; !query.Eof(); query.Next()) names.push_back(query.FieldByName("INDEX_NAME").AsString());
  for (const auto& name : names)
    db::ExecStatement(query, {"SET STATISTICS INDEX " + db::delimitedIdentifier(name)});
  transaction.commit();
}

// The card sum finds a card's sales by IC_CARD. Most sales carry no card, and the one key
// they share makes the card index look poor even with fresh statistics, so the optimizer
// still ANDs the date index into every lookup: a scan of the whole period per card. With the
// date indexes of POS_MASTER off for that one statement the lookup is the card index alone.
// Their names are kept in TMP_SUSPENDED_INDEXES before the first is switched, so a run
// stopped in between switches them back on when it is started again.
const KeptList kKeptIndexes = {"TMP_SUSPENDED_INDEXES", "INDEX_NAME", 63};

void resumeIndexes(db::SQLQuery& query, const std::vector<std::string>& names) {
  if (names.empty()) return;
  // Switching an index on rebuilds it (and its statistics) from the rows.
  for (const auto& name : names)
    db::ExecStatement(query, {"ALTER INDEX " + db::delimitedIdentifier(name) + " ACTIVE"});
  db::ExecStatement(query, {"DELETE FROM TMP_SUSPENDED_INDEXES"});
}

// The store's own active indexes of POS_MASTER that start with SAL_DATE and belong to no
// constraint (those cannot be switched off).
std::vector<std::string> suspendSaleDateIndexes(db::SQLQuery& query) {
  std::vector<std::string> names;
  for (const auto& row : db::ReadRows(
           query,
           {
               "SELECT TRIM(I.RDB$INDEX_NAME) FROM RDB$INDICES I ",
               " JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME ",
               " WHERE I.RDB$RELATION_NAME = 'POS_MASTER' AND S.RDB$FIELD_NAME = 'SAL_DATE' ",
               " AND S.RDB$FIELD_POSITION = 0 AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 ",
               " AND COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM ",
               " RDB$RELATION_CONSTRAINTS C WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME) ",
               " ORDER BY 1",
           }))
    if (const auto* name = std::get_if<std::string>(&row[0])) names.push_back(*name);
  if (names.empty()) return names;
  keepNames(query, kKeptIndexes, names);
  for (const auto& name : names) {
    try {
      db::ExecStatement(query, {"ALTER INDEX " + db::delimitedIdentifier(name) + " INACTIVE"});
    } catch (const db::DbError&) {
      // Refused (another connection has the table in use): the sum runs with the index on,
      // slower and with the same result; switching it on again below does no harm.
    }
  }
  return names;
}

}  // namespace

// clang-format off
void memberPointsSnapshot(db::SQLQuery& query, const PeriodEnd& end) {
  const std::string& periodEnd = end.text();
  if (!dropForRebuild(query, "TMP_MEMBER", "DROP TABLE TMP_MEMBER ")) return;

  db::ExecStatement(query, {
      "CREATE TABLE TMP_MEMBER ( ",
      " MEMBER_ID VARCHAR(20), ",
      " BEFORE_POINT DOUBLE PRECISION, ",
      " I_POINT DOUBLE PRECISION, ",
      " U_POINT DOUBLE PRECISION, ",
      " END_POINT DOUBLE PRECISION ",
      ") ",
  });
  refreshLookupIndexStatistics(query);
  // The fill, its index and its update in one transaction: rows changed by the transaction
  // that inserted them get no back versions, so each page is written once, at the commit
  // (where the index is built too).
  db::Transaction fill(query.connection());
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
  if (!dropForRebuild(query, "TMP_MEMBER2", "DROP TABLE TMP_MEMBER2 ")) return;

  db::ExecStatement(query, {
      "CREATE TABLE TMP_MEMBER2 ( ",
      " MEMBER_ID VARCHAR(20), ",
      " BEFORE_AMT DOUBLE PRECISION, ",
      " SAL_AMT DOUBLE PRECISION, ",
      " USE_AMT DOUBLE PRECISION, ",
      " END_AMT DOUBLE PRECISION ",
      ") ",
  });
  db::Transaction fill(query.connection());  // as for TMP_MEMBER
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

void storedValueSnapshot(db::SQLQuery& query, const PeriodEnd& end) {
  const std::string& periodEnd = end.text();
  resumeIndexes(query, keptNames(query, kKeptIndexes));  // a stopped run's
  if (!dropForRebuild(query, "TMP_MEMBER3", "DROP TABLE TMP_MEMBER3")) return;

  db::ExecStatement(query, {
      "CREATE TABLE TMP_MEMBER3 ( ",
      " MEMBER_ID VARCHAR(20), ",
      " SUBCARD_ID VARCHAR(20), ",
      " BEFORE_ADDCASH DOUBLE PRECISION, ",
      " ADD_CASH DOUBLE PRECISION, ",
      " USE_CASH DOUBLE PRECISION, ",
      " END_CASH DOUBLE PRECISION ",
      ") ",
  });
  // The index, the fill and the first sum in one transaction, as for TMP_MEMBER.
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
  fill.commit();
  // Card payments follow the card used (IC_CARD), whichever member the sale belongs to.
  const std::vector<std::string> suspended = suspendSaleDateIndexes(query);
  try {
    db::ExecStatement(query, {
        "UPDATE TMP_MEMBER3 SET USE_CASH = ",
        "  (select CASE WHEN sum(PDCSHET) IS NULL THEN 0 ELSE sum(PDCSHET) END from POS_MASTER ",
        "  where SAL_DATE <= '" + periodEnd + "'" + " and IC_CARD = TMP_MEMBER3.SUBCARD_ID) ",
    });
  } catch (const Error&) {
    try {
      resumeIndexes(query, suspended);
    } catch (const Error&) {
      // Still kept: the next run switches them on first. The sum's own error is the one to show.
    }
    throw;
  }
  resumeIndexes(query, suspended);
  db::ExecStatement(query, {"UPDATE TMP_MEMBER3 SET END_CASH = BEFORE_ADDCASH+ADD_CASH-USE_CASH "});
}
// clang-format on

}  // namespace kestrane::rollover
