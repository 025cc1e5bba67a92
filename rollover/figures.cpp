#include "rollover/figures.h"

#include <map>
#include <variant>

#include "db/catalog.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "platform/platform.h"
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

// A kind's totals are two single-row reads: the closing total of the snapshot and the opening
// total (written, or for a preview what would be written), each a sum and a row count.
using TotalsReads = std::pair<std::string, std::string>;

TotalsReads simpleTotals(const SimpleKind& k, bool preview) {
  const std::string opening = preview ? wouldWrite(k) : "T." + s(k.targetColumn);
  return {"SELECT COALESCE(SUM(" + s(k.scratchColumn) + "), 0), COUNT(*) FROM " + k.scratch,
          "SELECT COALESCE(SUM(" + opening + "), 0), COUNT(*) FROM " + k.target + " T"};
}

report::KindTotals totalsOf(const char* kind, const std::vector<db::Value>& closing,
                            const std::vector<db::Value>& opening) {
  report::KindTotals totals;
  totals.kind = kind;
  totals.closingTotal = number(closing[0]);
  totals.closingRows = static_cast<long>(number(closing[1]));
  totals.openingTotal = number(opening[0]);
  totals.openingRows = static_cast<long>(number(opening[1]));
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
TotalsReads storedValueTotals(bool preview) {
  const std::string target =
      "COALESCE((SELECT MAX(V.BEFORE_CASH) FROM VIPCARD_SUB V WHERE V.SUBCARD_ID = S.SUBCARD_ID), "
      "(SELECT MAX(M.BEFORE_CASH) FROM MEMBER M WHERE M.CARD_ID = S.SUBCARD_ID))";
  const std::string hasTarget =
      "(EXISTS (SELECT 1 FROM VIPCARD_SUB V WHERE V.SUBCARD_ID = S.SUBCARD_ID) OR EXISTS "
      "(SELECT 1 FROM MEMBER M WHERE M.CARD_ID = S.SUBCARD_ID))";
  return {"SELECT COALESCE(SUM(END_CASH), 0), COUNT(*) FROM TMP_MEMBER3",
          "SELECT COALESCE(SUM(" + (preview ? std::string("S.END_CASH") : target) +
              "), 0), COUNT(*) FROM TMP_MEMBER3 S WHERE " + hasTarget};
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
  // Every other kind's totals: single-row reads, read together with their texts unchanged.
  std::vector<const char*> names;
  std::vector<std::string> selects;
  auto add = [&](const char* kind, TotalsReads reads) {
    names.push_back(kind);
    selects.push_back(std::move(reads.first));
    selects.push_back(std::move(reads.second));
  };
  for (const SimpleKind& k : kSimpleKinds) {
    add(k.kind, simpleTotals(k, preview));
    if (s(k.kind) == "member_amounts") add("stored_value", storedValueTotals(preview));
  }
  const auto rows = db::ReadSingleRows(query, selects, {"DOUBLE PRECISION", "BIGINT"});
  for (std::size_t i = 0; i < names.size(); ++i)
    kinds.push_back(totalsOf(names[i], rows[2 * i], rows[2 * i + 1]));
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

namespace {

// The counts of every group are single-row reads: read together, each text unchanged. When
// the block fails (a table the store lacks) they are read again one by one, so the error names
// the table.
std::vector<long> readCounts(db::SQLQuery& query, const std::vector<std::string>& selects,
                             const std::vector<std::string>& tables) {
  std::vector<long> counts;
  try {
    for (const auto& row : db::ReadSingleRows(query, selects, {"BIGINT"}))
      counts.push_back(static_cast<long>(number(row[0])));
    return counts;
  } catch (const db::DbError&) {
    query.Close();
  }
  for (std::size_t i = 0; i < selects.size(); ++i) {
    try {
      counts.push_back(static_cast<long>(number(read(query, selects[i])[0][0])));
    } catch (const db::DbError& e) {
      query.Close();
      rethrowNamingTable(e, tables[i], query.connection().inTransaction());
    }
  }
  return counts;
}

}  // namespace

std::vector<report::PurgeGroupCount> purgeCounts(db::SQLQuery& query, const PeriodEnd& end) {
  std::vector<report::PurgeGroupCount> groups;
  std::vector<std::string> selects, tables;
  for (int group = 1; group <= kPurgeGroups; ++group)
    for (const PurgeTarget& target : purgeTargets(end, group)) {
      selects.push_back(target.countSql);
      tables.push_back(target.table);
    }
  const std::vector<long> counts = readCounts(query, selects, tables);
  std::size_t next = 0;
  for (int group = 1; group <= kPurgeGroups; ++group) {
    report::PurgeGroupCount g;
    g.group = group;
    g.label = purgeItems().at(static_cast<std::size_t>(group - 1)).label;
    bool datedHeader = false;
    for (const PurgeTarget& target : purgeTargets(end, group)) {
      const long n = counts[next++];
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
  std::vector<std::string> selects, tables;
  for (const auto& g : groups)
    for (const PurgeTarget& target : purgeTargets(end, g.group))
      if (target.remainingSql) {
        selects.push_back(*target.remainingSql);
        tables.push_back(target.table);
      }
  const std::vector<long> counts = readCounts(query, selects, tables);
  std::size_t next = 0;
  for (auto& g : groups) {
    g.remainingUpToPeriodEnd = 0;
    for (const PurgeTarget& target : purgeTargets(end, g.group))
      if (target.remainingSql) g.remainingUpToPeriodEnd += counts[next++];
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
