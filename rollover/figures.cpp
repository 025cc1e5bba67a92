#include "rollover/figures.h"

#include <map>
#include <variant>

#include "platform/text.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"

namespace kestrane::rollover {
namespace {

using Rows = std::vector<std::vector<db::Value>>;

Rows read(db::SQLQuery& query, const std::string& sql) {
  return db::ReadRows(query, {sql});
}

double number(const db::Value& v) {
  return db::valueToNumber(v);
}

std::string text(const db::Value& v) {
  return db::isNull(v) ? std::string() : std::string(platform::trimmed(db::valueToText(v)));
}

// A balance that one column of a scratch table carries into one column of a master table,
// matched on one id.
struct SimpleKind {
  const char* kind;
  const char* scratch;
  const char* scratchColumn;
  const char* scratchId;
  const char* target;
  const char* targetColumn;
  const char* targetId;
  bool listsRows;  // the first kind of a scratch table lists its unmatched rows
};

const SimpleKind kSimpleKinds[] = {
    {"cost", "TMP_PRODUCT", "NEAR_AVGCOST", "PROD_ID", "PRODUCT", "FIRST_COST", "PROD_ID", true},
    {"member_points", "TMP_MEMBER", "END_POINT", "MEMBER_ID", "MEMBER", "BEFORE_POINT", "MEMBER_ID",
     true},
    {"member_amounts", "TMP_MEMBER2", "END_AMT", "MEMBER_ID", "MEMBER", "BEFORE_AMT", "MEMBER_ID",
     true},
    {"vendor_payables", "TMP_PROVIDER", "NOTPAY", "PROVIDER_ID", "PROVIDER", "BEFORE_NOTPAY",
     "PROVIDER_ID", true},
    {"vendor_prepayments", "TMP_PROVIDER", "ADVPAY", "PROVIDER_ID", "PROVIDER", "BEFORE_ADVPAY",
     "PROVIDER_ID", false},
    {"customer_receivables", "TMP_CUST", "NOTREC", "CUST_ID", "CUSTOMER", "BEFORE_NOTREC",
     "CUST_ID", true},
    {"customer_advances", "TMP_CUST", "ADVREC", "CUST_ID", "CUSTOMER", "BEFORE_ADVREC", "CUST_ID",
     false},
};

std::string s(const char* text) {
  return text;
}

// The value a write-back would give one target row, as a read (MAX: a duplicated id, which
// would stop the write-back, still reads).
std::string wouldWrite(const SimpleKind& k) {
  return "(SELECT MAX(S." + s(k.scratchColumn) + ") FROM " + k.scratch + " S WHERE S." +
         k.scratchId + " = T." + k.targetId + ")";
}

report::KindTotals simpleTotals(db::SQLQuery& query, const SimpleKind& k, bool preview) {
  report::KindTotals totals;
  totals.kind = k.kind;
  const auto closing = read(
      query, "SELECT COALESCE(SUM(" + s(k.scratchColumn) + "), 0), COUNT(*) FROM " + k.scratch);
  const std::string opening = preview ? wouldWrite(k) : "T." + s(k.targetColumn);
  const auto written =
      read(query, "SELECT COALESCE(SUM(" + opening + "), 0), COUNT(*) FROM " + k.target + " T");
  totals.closingTotal = number(closing[0][0]);
  totals.closingRows = static_cast<long>(number(closing[0][1]));
  totals.openingTotal = number(written[0][0]);
  totals.openingRows = static_cast<long>(number(written[0][1]));
  return totals;
}

std::vector<report::KindTotals> stockTotals(db::SQLQuery& query, bool preview) {
  std::map<std::string, report::KindTotals> byWarehouse;
  auto entry = [&](const std::string& warehouse) -> report::KindTotals& {
    auto& totals = byWarehouse[warehouse];
    totals.kind = "stock";
    totals.scope = warehouse;
    return totals;
  };
  for (const auto& row :
       read(query,
            "SELECT STOCK_ID, COALESCE(SUM(NOW_QTY), 0), COUNT(*) FROM TMP_STORE_QTY "
            "GROUP BY STOCK_ID")) {
    auto& totals = entry(text(row[0]));
    totals.closingTotal = number(row[1]);
    totals.closingRows = static_cast<long>(number(row[2]));
  }
  const std::string opening = preview ? "(SELECT MAX(S.NOW_QTY) FROM TMP_STORE_QTY S WHERE "
                                        "S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID)"
                                      : "T.BEFORE_QTY";
  for (const auto& row : read(query, "SELECT T.STOCK_ID, COALESCE(SUM(" + opening +
                                         "), 0), COUNT(*) FROM STORE_QTY T GROUP BY T.STOCK_ID")) {
    auto& totals = entry(text(row[0]));
    totals.openingTotal = number(row[1]);
    totals.openingRows = static_cast<long>(number(row[2]));
  }
  std::vector<report::KindTotals> result;
  for (auto& [warehouse, totals] : byWarehouse) result.push_back(std::move(totals));
  return result;
}

// Stored value, card by card: each card of TMP_MEMBER3 against the opening value its card now
// holds (the sub-card's row, else the member's row with that card).
report::KindTotals storedValueTotals(db::SQLQuery& query, bool preview) {
  report::KindTotals totals;
  totals.kind = "stored_value";
  const auto closing = read(query, "SELECT COALESCE(SUM(END_CASH), 0), COUNT(*) FROM TMP_MEMBER3");
  const std::string target =
      "COALESCE((SELECT MAX(V.BEFORE_CASH) FROM VIPCARD_SUB V WHERE V.SUBCARD_ID = S.SUBCARD_ID), "
      "(SELECT MAX(M.BEFORE_CASH) FROM MEMBER M WHERE M.CARD_ID = S.SUBCARD_ID))";
  const std::string hasTarget =
      "(EXISTS (SELECT 1 FROM VIPCARD_SUB V WHERE V.SUBCARD_ID = S.SUBCARD_ID) OR EXISTS "
      "(SELECT 1 FROM MEMBER M WHERE M.CARD_ID = S.SUBCARD_ID))";
  const auto opening =
      read(query, "SELECT COALESCE(SUM(" + (preview ? std::string("S.END_CASH") : target) +
                      "), 0), COUNT(*) FROM TMP_MEMBER3 S WHERE " + hasTarget);
  totals.closingTotal = number(closing[0][0]);
  totals.closingRows = static_cast<long>(number(closing[0][1]));
  totals.openingTotal = number(opening[0][0]);
  totals.openingRows = static_cast<long>(number(opening[0][1]));
  return totals;
}

void addRows(std::vector<report::Unmatched>& out, const char* kind, const char* cause,
             const Rows& rows, bool withValue) {
  for (const auto& row : rows) {
    std::string id = db::isNull(row[0]) ? "(空白)" : text(row[0]);
    std::size_t next = 1;
    if (row.size() > 2 || (!withValue && row.size() > 1)) {
      id += "/" + (db::isNull(row[1]) ? std::string("(空白)") : text(row[1]));
      next = 2;
    }
    std::optional<double> value;
    if (withValue && next < row.size() && !db::isNull(row[next])) value = number(row[next]);
    out.push_back({kind, cause, id, value});
  }
}

}  // namespace

// The stock pairs that do not carry one to one: closing stock without a stock row, two
// stock rows for one pair.
void stockUnmatched(db::SQLQuery& query, std::vector<report::Unmatched>& out) {
  addRows(out, "stock", "stock_without_store_qty_row",
          read(query,
               "SELECT T.STOCK_ID, T.PROD_ID, T.NOW_QTY FROM TMP_STORE_QTY T WHERE "
               "T.NOW_QTY <> 0 AND NOT EXISTS (SELECT 1 FROM STORE_QTY S WHERE "
               "S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID) ORDER BY 1, 2"),
          true);
  addRows(out, "stock", "two_store_qty_rows",
          read(query,
               "SELECT STOCK_ID, PROD_ID, SUM(BEFORE_QTY) FROM STORE_QTY GROUP BY "
               "STOCK_ID, PROD_ID HAVING COUNT(*) > 1 ORDER BY 1, 2"),
          true);
}

std::vector<report::Unmatched> openingStockDiffers(db::SQLQuery& query) {
  std::vector<report::Unmatched> out;
  addRows(out, "stock", "opening_differs",
          read(query,
               "SELECT T.STOCK_ID, T.PROD_ID, T.BEFORE_QTY FROM STORE_QTY T WHERE "
               "T.BEFORE_QTY IS DISTINCT FROM (SELECT MAX(S.NOW_QTY) FROM TMP_STORE_QTY S "
               "WHERE S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID) ORDER BY 1, 2"),
          true);
  return out;
}

std::vector<report::KindTotals> kindTotals(db::SQLQuery& query, bool preview) {
  std::vector<report::KindTotals> kinds = stockTotals(query, preview);
  for (const SimpleKind& k : kSimpleKinds) {
    kinds.push_back(simpleTotals(query, k, preview));
    if (s(k.kind) == "member_amounts") kinds.push_back(storedValueTotals(query, preview));
  }
  return kinds;
}

std::vector<report::Unmatched> unmatchedRows(db::SQLQuery& query) {
  std::vector<report::Unmatched> out;
  stockUnmatched(query, out);
  addRows(out, "stock", "no_snapshot_row",
          read(query,
               "SELECT T.STOCK_ID, T.PROD_ID FROM STORE_QTY T WHERE NOT EXISTS (SELECT 1 "
               "FROM TMP_STORE_QTY S WHERE S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = "
               "T.PROD_ID) ORDER BY 1, 2"),
          false);
  for (const SimpleKind& k : kSimpleKinds) {
    if (!k.listsRows) continue;
    addRows(out, k.kind, "null_id",
            read(query, "SELECT T." + s(k.targetId) + " FROM " + k.target + " T WHERE T." +
                            k.targetId + " IS NULL"),
            false);
    addRows(out, k.kind, "no_snapshot_row",
            read(query, "SELECT T." + s(k.targetId) + " FROM " + k.target + " T WHERE T." +
                            k.targetId + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + k.scratch +
                            " S WHERE S." + k.scratchId + " = T." + k.targetId + ") ORDER BY 1"),
            false);
    addRows(out, k.kind, "duplicate_id",
            read(query, "SELECT " + s(k.scratchId) + ", SUM(" + k.scratchColumn + ") FROM " +
                            k.scratch + " WHERE " + k.scratchId + " IS NOT NULL GROUP BY " +
                            k.scratchId + " HAVING COUNT(*) > 1 ORDER BY 1"),
            true);
  }
  return out;
}

std::vector<report::WarehouseValue> stockValues(db::SQLQuery& query) {
  std::vector<report::WarehouseValue> values;
  for (const auto& row : read(query,
                              "SELECT T.STOCK_ID, COALESCE(SUM(T.NOW_QTY), 0), "
                              "COALESCE(SUM(T.NOW_QTY * P.NEAR_AVGCOST), 0) FROM "
                              "TMP_STORE_QTY T LEFT JOIN TMP_PRODUCT P ON P.PROD_ID = "
                              "T.PROD_ID GROUP BY T.STOCK_ID ORDER BY 1"))
    values.push_back({text(row[0]), number(row[1]), number(row[2])});
  return values;
}

std::vector<report::PurgeGroupCount> purgeCounts(db::SQLQuery& query, const PeriodEnd& end) {
  std::vector<report::PurgeGroupCount> groups;
  for (int group = 1; group <= kPurgeGroups; ++group) {
    report::PurgeGroupCount g;
    g.group = group;
    g.label = purgeItems().at(static_cast<std::size_t>(group - 1)).label;
    bool datedHeader = false;
    for (const PurgeTarget& target : purgeTargets(end, group)) {
      long n = 0;
      try {
        n = static_cast<long>(number(read(query, target.countSql)[0][0]));
      } catch (const db::DbError& e) {
        query.Close();
        rethrowNamingTable(e, target.table, query.connection().inTransaction());
      }
      (target.header ? g.headersDeleted : g.linesDeleted) += n;
      if (target.header && target.remainingSql) datedHeader = true;
    }
    g.emptiedByDate = datedHeader;
    groups.push_back(g);
  }
  return groups;
}

void countRemaining(db::SQLQuery& query, const PeriodEnd& end,
                    std::vector<report::PurgeGroupCount>& groups) {
  for (auto& g : groups) {
    g.remainingUpToPeriodEnd = 0;
    for (const PurgeTarget& target : purgeTargets(end, g.group))
      if (target.remainingSql)
        g.remainingUpToPeriodEnd +=
            static_cast<long>(number(read(query, *target.remainingSql)[0][0]));
  }
}

std::vector<std::string> triggersLeftOffNames(db::SQLQuery& query) {
  std::vector<std::string> names;
  const auto kept = keptSuspendedTriggers(query);
  if (kept.empty()) return names;
  for (const auto& row :
       read(query, "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1")) {
    const std::string name(platform::withoutTrailingBlanks(db::valueToText(row[0])));
    for (const auto& k : kept)
      if (k == name) names.push_back(name);
  }
  return names;
}

}  // namespace kestrane::rollover
