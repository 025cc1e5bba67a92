// Rows 11 to 36: the documents dated up to the period end, deleted in 57 set-based
// statements. The orphan-line deletes follow their master's delete, and the date-and-source
// deletes of orders run before the documents they look at are deleted themselves.
#include <array>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/statement_block.h"
#include "rollover/phases.h"
#include "rollover/summary_text.h"

namespace kestrane::rollover {

namespace {

// A statement is its literal pieces joined; kPeriodEnd marks where PeriodEnd is spliced.
constexpr const char* kPeriodEnd = nullptr;
using Pieces = std::vector<const char*>;

// clang-format off
const std::array<Pieces, 57> kStatements = {{
    /*  1 */ {"DELETE FROM BUYBILL_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'", " AND MASTERBILLID IN (SELECT SOURCEID FROM INSTORAGE_MASTER) "},
    /*  2 */ {"DELETE FROM BUYBILL_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM BUYBILL_MASTER) "},
    /*  3 */ {"DELETE FROM INSTORAGE_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /*  4 */ {"DELETE FROM INSTORAGE_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /*  5 */ {"DELETE FROM INSTORAGEBK_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /*  6 */ {"DELETE FROM INSTORAGEBK_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /*  7 */ {"DELETE FROM MOVE_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /*  8 */ {"DELETE FROM MOVE_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /*  9 */ {"DELETE FROM CHGQTY_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 10 */ {"DELETE FROM CHGQTY_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 11 */ {"DELETE FROM TRNOUT_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 12 */ {"DELETE FROM TRNOUT_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 13 */ {"DELETE FROM TRNIN_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 14 */ {"DELETE FROM TRNIN_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 15 */ {"DELETE FROM VOID_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 16 */ {"DELETE FROM VOID_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 17 */ {"DELETE FROM PAY_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 18 */ {"DELETE FROM PAY_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM PAY_MASTER)"},
    /* 19 */ {"DELETE FROM PAY_PLUS WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM PAY_MASTER)"},
    /* 20 */ {"DELETE FROM REC_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 21 */ {"DELETE FROM REC_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM REC_MASTER)"},
    /* 22 */ {"DELETE FROM REC_PLUS WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM REC_MASTER)"},
    /* 23 */ {"DELETE FROM ORDER_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'", " AND MASTERBILLID IN (SELECT SOURCEID FROM SAL_MASTER) "},
    /* 24 */ {"DELETE FROM ORDER_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM ORDER_MASTER) "},
    /* 25 */ {"DELETE FROM SAL_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 26 */ {"DELETE FROM SAL_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 27 */ {"DELETE FROM SAL_SUB_DET WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 28 */ {"DELETE FROM SALBK_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 29 */ {"DELETE FROM SALBK_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 30 */ {"DELETE FROM SALBK_SUB_DET WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 31 */ {"DELETE FROM POS_MASTER WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 32 */ {"DELETE FROM POS_SUB WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 33 */ {"DELETE FROM POS_SUB_DET WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 34 */ {"DELETE FROM POS_MASTERD WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 35 */ {"DELETE FROM POS_SUBD WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 36 */ {"DELETE FROM POSCHANGE_MASTER WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 37 */ {"DELETE FROM POSCHANGE_SUB WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 38 */ {"DELETE FROM X_DAYPOS_MASTER WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 39 */ {"DELETE FROM X_DAYPOS_SUB WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 40 */ {"DELETE FROM X_DAYACC_MASTER WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 41 */ {"DELETE FROM X_DAYACC_SUB WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 42 */ {"DELETE FROM X_DAYACC_MASTER2 WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 43 */ {"DELETE FROM X_DAYACC_SUB2 WHERE SAL_DATE <= '", kPeriodEnd, "'"},
    /* 44 */ {"DELETE FROM WORK_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 45 */ {"DELETE FROM WORK_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 46 */ {"DELETE FROM TAKEITEM_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 47 */ {"DELETE FROM TAKEITEM_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 48 */ {"DELETE FROM END_WORK WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 49 */ {"DELETE FROM TAKEITEMBK_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 50 */ {"DELETE FROM TAKEITEMBK_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 51 */ {"DELETE FROM ASMBILL_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 52 */ {"DELETE FROM ASMBILL_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM ASMBILL_MASTER) "},
    /* 53 */ {"DELETE FROM ASMPROD_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 54 */ {"DELETE FROM ASMPROD_SRCSUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 55 */ {"DELETE FROM ASMPROD_TARSUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 56 */ {"DELETE FROM ADDCASH_SUB WHERE BILL_DATE <= '", kPeriodEnd, "'"},
    /* 57 */ {"DELETE FROM ADDCASH_MASTER WHERE BILL_DATE <= '", kPeriodEnd, "'"},
}};
// clang-format on

// Group g runs statements first..last (numbered from 1) in the step-table row given beside it.
struct Group {
  int first;
  int last;
};
const std::array<Group, 25> kGroups = {{
    {1, 2},    //  1 purchase orders               row 11
    {3, 4},    //  2 goods receipts                row 12
    {5, 6},    //  3 purchase returns              row 13
    {7, 8},    //  4 transfers                     row 14
    {9, 10},   //  5 stock adjustments             row 15
    {11, 12},  //  6 transfer-out notes            row 16
    {13, 14},  //  7 transfer-in notes             row 17
    {15, 16},  //  8 scrap notes                   row 18
    {17, 19},  //  9 payments                      row 19
    {20, 22},  // 10 collections                   row 20
    {23, 24},  // 11 customer orders               row 21
    {25, 27},  // 12 sales                         row 22
    {28, 30},  // 13 sales returns                 row 23
    {31, 33},  // 14 store sales                   row 24
    {34, 35},  // 15 store voids                   row 25
    {36, 37},  // 16 store redemptions             row 26
    {38, 39},  // 17 department daily sales file   row 28
    {40, 41},  // 18 department daily closing file row 29
    {42, 43},  // 19 item daily closing file       row 30
    {44, 45},  // 20 work orders                   row 32
    {46, 47},  // 21 material requisitions         row 33
    {48, 48},  // 22 completion receipts           row 34
    {49, 50},  // 23 material returns              row 35
    {51, 55},  // 24 kitting and dismantling       row 36
    {56, 57},  // 25 stored-value top-ups          row 36 (lines before their master)
}};

std::string statementText(const Pieces& pieces, const std::string& periodEnd) {
  std::string text;
  for (const char* piece : pieces) text += piece == kPeriodEnd ? periodEnd : std::string(piece);
  return text;
}

// The table a DELETE text names, and its condition (what follows " WHERE ").
std::pair<std::string, std::string> tableAndCondition(const std::string& deleteText) {
  const std::string from = "DELETE FROM ";
  const auto where = deleteText.find(" WHERE ");
  return {deleteText.substr(from.size(), where - from.size()), deleteText.substr(where + 7)};
}

// Header tables carry the document; END_WORK is a document of one table.
bool isHeaderTable(const std::string& table) {
  return table.find("_MASTER") != std::string::npos || table == "END_WORK";
}

}  // namespace

std::vector<PurgeTarget> purgeTargets(const PeriodEnd& end, int group) {
  if (group < 1 || group > static_cast<int>(kGroups.size()))
    throw Error("purge group " + std::to_string(group) + " does not exist");
  const Group& g = kGroups[group - 1];
  std::vector<PurgeTarget> targets;
  std::string masterTable, masterCondition;
  for (int number = g.first; number <= g.last; ++number) {
    const Pieces& pieces = kStatements[number - 1];
    const auto [table, condition] = tableAndCondition(statementText(pieces, end.text()));
    PurgeTarget target{table, isHeaderTable(table), {}, {}};
    const bool dated = pieces.size() > 1;  // the period end is spliced into it
    if (!dated) {
      // An orphan-line delete runs right after its master's: the lines it takes are those
      // whose master is not among the masters that delete leaves.
      target.countSql = "SELECT COUNT(*) FROM " + table +
                        " WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM " + masterTable +
                        " WHERE (" + masterCondition + ") IS NOT TRUE)";
    } else {
      target.countSql = "SELECT COUNT(*) FROM " + table + " WHERE " + condition;
      // Only a condition on the date alone empties the table up to the period end.
      if (pieces.size() == 3) target.remainingSql = target.countSql;
      masterTable = table;
      masterCondition = condition;
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

void purgeGroup(db::SQLQuery& query, const PeriodEnd& end, int group) {
  const std::string& periodEnd = end.text();
  if (group < 1 || group > static_cast<int>(kGroups.size()))
    throw Error("purge group " + std::to_string(group) + " does not exist");
  const Group& g = kGroups[group - 1];
  // A group's deletes go to the server as one block, in their order: one round trip for the
  // group. A failing delete undoes the block, and the run transaction stops as before.
  std::vector<std::vector<std::string>> texts;
  for (int number = g.first; number <= g.last; ++number)
    texts.push_back({statementText(kStatements[number - 1], periodEnd)});
  db::ExecTogether(query, texts, [&](std::size_t index, const db::DbError& e) {
    if (index < texts.size()) rethrowNamingTable(e, tableAndCondition(texts[index][0]).first, true);
  });
}

void rethrowNamingTable(const db::DbError& e, const std::string& table, bool inRun) {
  // The server says "Column unknown BILL_DATE", not in which table it looked.
  throw db::DbError(e.kind(), tableFailure(e.what(), table, inRun), e.errorCode(), e.sqlState());
}

}  // namespace kestrane::rollover
