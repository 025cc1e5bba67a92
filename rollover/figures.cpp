#include "rollover/figures.h"

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "db/catalog.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"
#include "rollover/summary_text.h"

namespace kestrane::rollover {
namespace {

using Rows = std::vector<std::vector<db::Value>>;

// The reads of readTogether's work: first learnt (each gives no rows), then ready, by text,
// in the order they were asked for.
struct ReadsAhead {
  bool learning = true;
  std::vector<db::ManyRowRead> wanted;
  std::map<std::string, std::deque<Rows>> ready;
};
// Per thread: the closes of a chain's batch run side by side.
thread_local ReadsAhead* readsAhead = nullptr;

// Ids and warehouses are shown as the store holds them: escaped where they are no CP950 text.
// `types` are the PSQL types of the columns, for reading it together with others.
Rows read(db::SQLQuery& query, const std::string& sql, std::vector<std::string> types) {
  if (readsAhead && readsAhead->learning) {
    readsAhead->wanted.push_back({sql, std::move(types)});
    return {};
  }
  if (readsAhead) {
    auto it = readsAhead->ready.find(sql);
    if (it != readsAhead->ready.end() && !it->second.empty()) {
      Rows rows = std::move(it->second.front());
      it->second.pop_front();
      return rows;
    }
  }
  return db::ReadStoredRows(query, {sql});
}

const std::string kDouble = "DOUBLE PRECISION";
const std::string kCount = "BIGINT";

// The type of an id as its table holds it.
std::string typeOf(const std::string& table, const std::string& column) {
  return "TYPE OF COLUMN " + table + "." + column;
}

double number(const db::Value& v) {
  return db::valueToNumber(v);
}

std::string text(const db::Value& v) {
  return db::isNull(v) ? std::string() : std::string(platform::trimmed(db::valueToText(v)));
}

// A table of one side of a write-back, as the figures read it.
struct CarrySide {
  const char* table;
  std::vector<std::string> keys;  // the id columns, in the order they match
  const char* column;             // the value carried (snapshot) or written (master)
  const char* holder = nullptr;   // names a row whose id is empty (the member of a card)
  // A master row with an empty id that keeps its value: the cause it is listed under.
  const char* emptyCause = nullptr;
};

// One write-back: the snapshot column carried into the opening column of its master tables.
// One description serves the totals, the row counts and the rows listed with their effects.
struct Carry {
  const char* kind;
  CarrySide snapshot;
  std::vector<CarrySide> masters;
  bool scoped = false;          // the first id is the kind's scope (the warehouse of stock)
  bool keepsUnwritten = false;  // master rows no snapshot row holds keep their value
  // A snapshot row with an empty id is listed even when it holds nothing: an empty member id
  // is a fault; a member without a card is not.
  bool listsEveryEmptyId = true;
  const char* noMasterCause = "no_master_row";
  const char* twoMastersCause = "two_master_rows";
};

CarrySide simpleSide(const char* table, const char* key, const char* column) {
  return {table, {key}, column};
}

Carry simpleCarry(const char* kind, const char* scratch, const char* scratchColumn,
                  const char* target, const char* targetColumn, const char* id) {
  return {kind, simpleSide(scratch, id, scratchColumn), {simpleSide(target, id, targetColumn)}};
}

// Every write-back of the opening phase, in the order the report lists the kinds.
const std::vector<Carry>& carries() {
  static const std::vector<Carry> all = [] {
    Carry stock{"stock",
                {"TMP_STORE_QTY", {"STOCK_ID", "PROD_ID"}, "NOW_QTY"},
                {{"STORE_QTY", {"STOCK_ID", "PROD_ID"}, "BEFORE_QTY"}}};
    stock.scoped = true;
    stock.noMasterCause = "stock_without_store_qty_row";
    stock.twoMastersCause = "two_store_qty_rows";
    // The stored value goes to the member's card and to the sub-cards; a row whose card the
    // snapshot does not hold is skipped.
    Carry storedValue{
        "stored_value",
        {"TMP_MEMBER3", {"SUBCARD_ID"}, "END_CASH", "MEMBER_ID"},
        {{"MEMBER", {"CARD_ID"}, "BEFORE_CASH", "MEMBER_ID", "empty_card_member"},
         {"VIPCARD_SUB", {"SUBCARD_ID"}, "BEFORE_CASH", "MEMBER_ID", "empty_card_subcard"}}};
    storedValue.keepsUnwritten = true;
    storedValue.listsEveryEmptyId = false;
    return std::vector<Carry>{
        stock,
        simpleCarry("cost", "TMP_PRODUCT", "NEAR_AVGCOST", "PRODUCT", "FIRST_COST", "PROD_ID"),
        simpleCarry("member_points", "TMP_MEMBER", "END_POINT", "MEMBER", "BEFORE_POINT",
                    "MEMBER_ID"),
        simpleCarry("member_amounts", "TMP_MEMBER2", "END_AMT", "MEMBER", "BEFORE_AMT",
                    "MEMBER_ID"),
        storedValue,
        simpleCarry("vendor_payables", "TMP_PROVIDER", "NOTPAY", "PROVIDER", "BEFORE_NOTPAY",
                    "PROVIDER_ID"),
        simpleCarry("vendor_prepayments", "TMP_PROVIDER", "ADVPAY", "PROVIDER", "BEFORE_ADVPAY",
                    "PROVIDER_ID"),
        simpleCarry("customer_receivables", "TMP_CUST", "NOTREC", "CUSTOMER", "BEFORE_NOTREC",
                    "CUST_ID"),
        simpleCarry("customer_advances", "TMP_CUST", "ADVREC", "CUSTOMER", "BEFORE_ADVREC",
                    "CUST_ID"),
    };
  }();
  return all;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

// "S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID": a snapshot row (S) of a master row (T).
std::string matches(const Carry& c, const CarrySide& master) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < master.keys.size(); ++i)
    parts.push_back("S." + c.snapshot.keys[i] + " = T." + master.keys[i]);
  return joined(parts, " AND ");
}

// "T.K1 IS NOT NULL AND …" (every id given) or "(T.K1 IS NULL OR …)" (one empty).
std::string idsGiven(const CarrySide& side, const std::string& alias, bool given) {
  std::vector<std::string> parts;
  for (const auto& key : side.keys)
    parts.push_back(alias + key + (given ? " IS NOT" : " IS") + " NULL");
  return given ? joined(parts, " AND ") : "(" + joined(parts, " OR ") + ")";
}

// The opening value of a master row (T): the written column after a run; of a preview, what
// the write-back would write (MAX: a duplicated id, which would stop the write-back, still
// reads), or for a row it would skip the value the row keeps.
std::string openingOf(const Carry& c, const CarrySide& master, bool preview) {
  const std::string own = "T." + std::string(master.column);
  if (!preview) return own;
  const std::string from =
      " FROM " + std::string(c.snapshot.table) + " S WHERE " + matches(c, master);
  const std::string written = "(SELECT MAX(S." + std::string(c.snapshot.column) + ")" + from + ")";
  if (!c.keepsUnwritten) return written;
  return "CASE WHEN EXISTS (SELECT 1" + from + ") THEN " + written + " ELSE " + own + " END";
}

// The closing total of the snapshot against the opening total of its master tables, per scope.
std::vector<report::KindTotals> totalsOf(db::SQLQuery& query, const Carry& c, bool preview) {
  std::map<std::string, report::KindTotals> byScope;
  auto entry = [&](const std::string& scope) -> report::KindTotals& {
    auto& totals = byScope[scope];
    totals.kind = c.kind;
    if (c.scoped) totals.scope = scope;
    return totals;
  };
  const std::string scopeOf = c.scoped ? c.snapshot.keys[0] + ", " : "";
  const std::string groupBy = c.scoped ? " GROUP BY 1" : "";
  auto sumTypes = [&](const CarrySide& side) {
    std::vector<std::string> types{kDouble, kCount};
    if (c.scoped) types.insert(types.begin(), typeOf(side.table, side.keys[0]));
    return types;
  };
  for (const auto& row : read(query,
                              "SELECT " + scopeOf + "COALESCE(SUM(" + c.snapshot.column +
                                  "), 0), COUNT(*) FROM " + c.snapshot.table + groupBy,
                              sumTypes(c.snapshot))) {
    auto& totals = entry(c.scoped ? text(row[0]) : "");
    totals.closingTotal += number(row[c.scoped ? 1 : 0]);
    totals.closingRows += static_cast<long>(number(row[c.scoped ? 2 : 1]));
  }
  if (!c.scoped) entry("");
  for (const CarrySide& master : c.masters) {
    const std::string masterScope = c.scoped ? "T." + master.keys[0] + ", " : "";
    for (const auto& row :
         read(query,
              "SELECT " + masterScope + "COALESCE(SUM(" + openingOf(c, master, preview) +
                  "), 0), COUNT(*) FROM " + master.table + " T" + groupBy,
              sumTypes(master))) {
      auto& totals = entry(c.scoped ? text(row[0]) : "");
      totals.openingTotal += number(row[c.scoped ? 1 : 0]);
      totals.openingRows += static_cast<long>(number(row[c.scoped ? 2 : 1]));
    }
  }
  std::vector<report::KindTotals> result;
  for (auto& [scope, totals] : byScope) result.push_back(std::move(totals));
  return result;
}

// Every row of both sides with its id given, one row each: ids, whether it is a master (T) or a
// snapshot (S) row, and its value. Grouped by id it shows how the ids met, in one pass.
std::string bothSides(const Carry& c) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < c.snapshot.keys.size(); ++i)
    names.push_back("S." + c.snapshot.keys[i] + " AS K" + std::to_string(i + 1));
  std::string sql = "SELECT " + joined(names, ", ") +
                    ", 0 AS T_N, CAST(NULL AS DOUBLE PRECISION) AS T_V, 1 AS S_N, CAST(S." +
                    c.snapshot.column + " AS DOUBLE PRECISION) AS S_V FROM " + c.snapshot.table +
                    " S WHERE " + idsGiven(c.snapshot, "S.", true);
  for (const CarrySide& master : c.masters) {
    std::vector<std::string> keys;
    for (const auto& key : master.keys) keys.push_back("T." + key);
    sql += " UNION ALL SELECT " + joined(keys, ", ") + ", 1, CAST(T." + master.column +
           " AS DOUBLE PRECISION), 0, CAST(NULL AS DOUBLE PRECISION) FROM " + master.table +
           " T WHERE " + idsGiven(master, "T.", true);
  }
  return sql;
}

// The types of a read's columns: the first `ids` ids of the kind's snapshot, then `rest`.
std::vector<std::string> idTypes(const Carry& c, std::size_t ids, std::vector<std::string> rest) {
  std::vector<std::string> types;
  for (std::size_t i = 0; i < ids; ++i)
    types.push_back(typeOf(c.snapshot.table, c.snapshot.keys[i]));
  types.insert(types.end(), rest.begin(), rest.end());
  return types;
}

std::string idColumns(const Carry& c) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < c.snapshot.keys.size(); ++i)
    names.push_back("K" + std::to_string(i + 1));
  return joined(names, ", ");
}

// The rows of one side whose id is empty: the scope (when scoped), the holder, the value.
Rows emptyIdRows(db::SQLQuery& query, const Carry& c, const CarrySide& side) {
  const std::string scope = c.scoped ? side.keys[0] + ", " : "";
  const std::string holder = side.holder ? std::string(side.holder) : "CAST(NULL AS VARCHAR(1))";
  std::vector<std::string> types{side.holder ? typeOf(side.table, side.holder) : "VARCHAR(1)",
                                 kDouble};
  if (c.scoped) types.insert(types.begin(), typeOf(side.table, side.keys[0]));
  return read(query,
              "SELECT " + scope + holder + ", CAST(" + side.column + " AS DOUBLE PRECISION) FROM " +
                  side.table + " WHERE " + idsGiven(side, "", false),
              std::move(types));
}

std::string emptyId(const db::Value& holder) {
  return db::isNull(holder) ? std::string(kEmptyId) : emptyIdOfMember(text(holder));
}

// How the rows met, per scope: written, repeated, not written, emptied, left.
void countMatches(db::SQLQuery& query, const Carry& c, std::vector<report::KindTotals>& kinds) {
  auto matchOf = [&](const std::string& scope) -> report::RowMatch* {
    for (auto& k : kinds)
      if (k.kind == c.kind && (!c.scoped || k.scope == scope)) return &k.match;
    return nullptr;
  };
  const std::string ids = idColumns(c);
  const std::string scope = c.scoped ? "K1, " : "";
  for (const auto& row :
       read(query,
            "SELECT " + scope +
                "SUM(CASE WHEN S_N > 0 THEN T_N ELSE 0 END), "
                "SUM(CASE WHEN S_N > 0 AND T_N > 1 THEN T_N - 1 ELSE 0 END), "
                "SUM(CASE WHEN T_N = 0 THEN S_N WHEN S_N > 1 THEN S_N - 1 ELSE 0 END), "
                "SUM(CASE WHEN S_N = 0 THEN T_N ELSE 0 END) FROM (SELECT " +
                ids + ", SUM(T_N) AS T_N, SUM(S_N) AS S_N FROM (" + bothSides(c) + ") G GROUP BY " +
                ids + ") C" + (c.scoped ? " GROUP BY K1" : ""),
            idTypes(c, c.scoped ? 1 : 0, {kCount, kCount, kCount, kCount}))) {
    const std::size_t at = c.scoped ? 1 : 0;
    report::RowMatch* match = matchOf(c.scoped ? text(row[0]) : "");
    if (!match) continue;
    match->written += static_cast<long>(number(row[at]));
    match->repeated += static_cast<long>(number(row[at + 1]));
    match->notWritten += static_cast<long>(number(row[at + 2]));
    (c.keepsUnwritten ? match->left : match->emptied) += static_cast<long>(number(row[at + 3]));
  }
  for (const auto& row : emptyIdRows(query, c, c.snapshot))
    if (auto* match = matchOf(c.scoped ? text(row[0]) : "")) ++match->notWritten;
  for (const CarrySide& master : c.masters)
    for (const auto& row : emptyIdRows(query, c, master))
      if (auto* match = matchOf(c.scoped ? text(row[0]) : ""))
        ++(c.keepsUnwritten ? match->left : match->emptied);
}

// The ids that do not meet one to one, each with what it adds to the kind's difference
// (opening − closing), and the rows with an empty id.
void listEffects(db::SQLQuery& query, const Carry& c, bool preview,
                 std::vector<report::Unmatched>& out) {
  const std::string ids = idColumns(c);
  const std::size_t n = c.snapshot.keys.size();
  for (const auto& row :
       read(query,
            "SELECT " + ids + ", SUM(T_N), SUM(T_V), SUM(S_N), SUM(S_V), MAX(S_V) FROM (" +
                bothSides(c) + ") G GROUP BY " + ids +
                " HAVING SUM(T_N) <> 1 OR SUM(S_N) <> 1 ORDER BY " + ids,
            idTypes(c, n, {kCount, kDouble, kCount, kDouble, kDouble}))) {
    const long masters = static_cast<long>(number(row[n]));
    const double masterSum = number(row[n + 1]);
    const long snapshots = static_cast<long>(number(row[n + 2]));
    const double snapshotSum = number(row[n + 3]);
    // What the master rows hold after the write-back: of a preview, what it would write.
    double opening = masterSum;
    if (preview)
      opening = snapshots > 0 ? masters * number(row[n + 4]) : (c.keepsUnwritten ? masterSum : 0);
    report::Unmatched u;
    u.kind = c.kind;
    u.masterRows = masters;
    u.snapshotRows = snapshots;
    u.effect = opening - snapshotSum;
    if (snapshots > 0)
      u.value = snapshotSum;
    else if (preview || c.keepsUnwritten)
      u.value = masterSum;
    u.cause = snapshots > 1    ? "duplicate_id"
              : snapshots == 0 ? "no_snapshot_row"
              : masters == 0   ? c.noMasterCause
                               : c.twoMastersCause;
    const bool listed =
        u.effect != 0 || snapshots > 1 || masters > 1 || (snapshots == 0 && !c.keepsUnwritten);
    if (!listed) continue;
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < n; ++i) parts.push_back(text(row[i]));
    u.id = joined(parts, "/");
    if (c.scoped) u.scope = parts[0];
    out.push_back(std::move(u));
  }
  for (const auto& row : emptyIdRows(query, c, c.snapshot)) {
    const std::size_t at = c.scoped ? 1 : 0;
    const double value = number(row[at + 1]);
    if (!c.listsEveryEmptyId && value == 0) continue;
    report::Unmatched u{.kind = c.kind, .cause = "null_id", .id = emptyId(row[at])};
    if (!db::isNull(row[at + 1])) u.value = value;
    u.effect = -value;
    u.snapshotRows = 1;
    if (c.scoped) u.scope = text(row[0]);
    out.push_back(std::move(u));
  }
  if (!c.keepsUnwritten) return;  // written nothing, they add nothing
  for (const CarrySide& master : c.masters)
    for (const auto& row : emptyIdRows(query, c, master)) {
      const std::size_t at = c.scoped ? 1 : 0;
      const double value = number(row[at + 1]);
      if (value == 0) continue;
      report::Unmatched u{
          .kind = c.kind, .cause = master.emptyCause, .id = emptyId(row[at]), .value = value};
      u.effect = value;
      u.masterRows = 1;
      if (c.scoped) u.scope = text(row[0]);
      out.push_back(std::move(u));
    }
}

void addRows(std::vector<report::Unmatched>& out, const char* kind, const char* cause,
             const Rows& rows, bool withValue) {
  for (const auto& row : rows) {
    std::string id = db::isNull(row[0]) ? std::string(kEmptyId) : text(row[0]);
    std::size_t next = 1;
    if (row.size() > 2 || (!withValue && row.size() > 1)) {
      id += "/" + (db::isNull(row[1]) ? std::string(kEmptyId) : text(row[1]));
      next = 2;
    }
    std::optional<double> value;
    if (withValue && next < row.size() && !db::isNull(row[next])) value = number(row[next]);
    out.push_back({.kind = kind, .cause = cause, .id = id, .value = value});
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
               "S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID) ORDER BY 1, 2",
               {typeOf("TMP_STORE_QTY", "STOCK_ID"), typeOf("TMP_STORE_QTY", "PROD_ID"),
                typeOf("TMP_STORE_QTY", "NOW_QTY")}),
          true);
  addRows(out, "stock", "two_store_qty_rows",
          read(query,
               "SELECT STOCK_ID, PROD_ID, SUM(BEFORE_QTY) FROM STORE_QTY GROUP BY "
               "STOCK_ID, PROD_ID HAVING COUNT(*) > 1 ORDER BY 1, 2",
               {typeOf("STORE_QTY", "STOCK_ID"), typeOf("STORE_QTY", "PROD_ID"), kDouble}),
          true);
}

std::vector<report::Unmatched> openingStockDiffers(db::SQLQuery& query) {
  std::vector<report::Unmatched> out;
  addRows(out, "stock", "opening_differs",
          read(query,
               "SELECT T.STOCK_ID, T.PROD_ID, T.BEFORE_QTY FROM STORE_QTY T WHERE "
               "T.BEFORE_QTY IS DISTINCT FROM (SELECT MAX(S.NOW_QTY) FROM TMP_STORE_QTY S "
               "WHERE S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID) ORDER BY 1, 2",
               {typeOf("STORE_QTY", "STOCK_ID"), typeOf("STORE_QTY", "PROD_ID"),
                typeOf("STORE_QTY", "BEFORE_QTY")}),
          true);
  return out;
}

std::vector<report::KindTotals> kindTotals(db::SQLQuery& query, bool preview) {
  std::vector<report::KindTotals> kinds;
  for (const Carry& c : carries()) {
    std::vector<report::KindTotals> totals;
    try {
      totals = totalsOf(query, c, preview);
      countMatches(query, c, totals);
    } catch (const db::DbError& e) {
      const auto why = notComputable(e);
      if (!why) throw;
      report::KindTotals unknown;
      unknown.kind = c.kind;
      unknown.notComputed = *why;
      totals = {unknown};
    }
    for (auto& k : totals) {
      // Each sum fits, their total does not: the figure is as unknown as a sum that overflowed.
      if (!std::isfinite(k.closingTotal) || !std::isfinite(k.openingTotal))
        k.notComputed = kBeyondRange;
      kinds.push_back(std::move(k));
    }
  }
  return kinds;
}

std::vector<report::Unmatched> unmatchedRows(db::SQLQuery& query, bool preview,
                                             std::vector<report::KindTotals>& kinds) {
  std::vector<report::Unmatched> out;
  for (const Carry& c : carries()) {
    std::vector<report::Unmatched> rows;
    std::optional<std::string> why;
    try {
      listEffects(query, c, preview, rows);
    } catch (const db::DbError& e) {
      why = notComputable(e);
      if (!why) throw;
    }
    for (const auto& u : rows)
      if (!why && !(std::isfinite(u.effect) && (!u.value || std::isfinite(*u.value))))
        why = kBeyondRange;
    if (why) {
      // Without its rows the kind's difference cannot be accounted for: say so on the kind.
      for (auto& k : kinds)
        if (k.kind == c.kind && k.notComputed.empty()) k.notComputed = *why;
      continue;
    }
    for (auto& u : rows) out.push_back(std::move(u));
  }
  return out;
}

void readTogether(db::SQLQuery& query, const std::function<void()>& work) {
  if (readsAhead) return work();  // already inside one
  ReadsAhead ahead;
  readsAhead = &ahead;
  struct Reset {
    ~Reset() { readsAhead = nullptr; }
  } reset;
  work();
  ahead.learning = false;
  try {
    const auto rows = db::ReadManyRows(query, ahead.wanted);
    for (std::size_t i = 0; i < rows.size(); ++i)
      ahead.ready[ahead.wanted[i].select].push_back(rows[i]);
  } catch (const db::DbError&) {
    // A read the database cannot compute (or a table the store lacks): each runs by itself,
    // where `work` tells which.
  }
  work();
}

std::vector<report::WarehouseValue> stockValues(db::SQLQuery& query) {
  std::vector<report::WarehouseValue> values;
  for (const auto& row : read(query,
                              "SELECT T.STOCK_ID, COALESCE(SUM(T.NOW_QTY), 0), "
                              "COALESCE(SUM(T.NOW_QTY * P.NEAR_AVGCOST), 0) FROM "
                              "TMP_STORE_QTY T LEFT JOIN TMP_PRODUCT P ON P.PROD_ID = "
                              "T.PROD_ID GROUP BY T.STOCK_ID ORDER BY 1",
                              {typeOf("TMP_STORE_QTY", "STOCK_ID"), kDouble, kDouble}))
    values.push_back({text(row[0]), number(row[1]), number(row[2])});
  return values;
}

Rows readSingleRowsNamingTables(db::SQLQuery& query, const std::vector<std::string>& selects,
                                const std::vector<std::string>& tables,
                                const std::vector<std::string>& types) {
  try {
    return db::ReadSingleRows(query, selects, types);
  } catch (const db::DbError&) {
    // Each by itself below, to name the table that fails.
  }
  Rows rows;
  for (std::size_t i = 0; i < selects.size(); ++i) {
    try {
      rows.push_back(db::ReadStoredRows(query, {selects[i]}).at(0));
    } catch (const db::DbError& e) {
      rethrowNamingTable(e, tables[i], query.connection().inTransaction());
    }
  }
  return rows;
}

namespace {

// The counts of every group are single-row reads, read together.
std::vector<long> readCounts(db::SQLQuery& query, const std::vector<std::string>& selects,
                             const std::vector<std::string>& tables) {
  std::vector<long> counts;
  for (const auto& row : readSingleRowsNamingTables(query, selects, tables, {"BIGINT"}))
    counts.push_back(static_cast<long>(number(row[0])));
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
  for (const auto& row : db::ReadStoredRows(
           query, {"SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1"})) {
    const std::string name(platform::withoutTrailingBlanks(db::valueToText(row[0])));
    for (const auto& k : kept)
      if (k == name) names.push_back(name);
  }
  return names;
}

}  // namespace kestrane::rollover
