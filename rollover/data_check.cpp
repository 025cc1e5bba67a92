#include "rollover/data_check.h"

#include <algorithm>
#include <vector>

#include "db/error.h"
#include "rollover/figures.h"
#include "rollover/phases.h"

namespace kestrane::rollover {
namespace {

constexpr std::size_t kShownRows = 5;  // rows named per finding; the query finds the rest

// Id columns of one table that a snapshot must find filled.
struct NullCheck {
  std::string table;
  std::vector<std::string> columns;
  std::string dateColumn;  // only rows dated up to the period end; empty: every row
};

// An id column a snapshot's key must find unique: PRODUCT into TMP_PRODUCT, PROVIDER into
// TMP_PROVIDER.
struct UniqueCheck {
  std::string table;
  std::string column;
};

const std::vector<UniqueCheck> kUniqueIds = {{"PRODUCT", "PROD_ID"}, {"PROVIDER", "PROVIDER_ID"}};

// The stock view's warehouse and product ids (TMP_STORE_QTY holds neither empty), and the
// ids of the two keyed snapshots.
std::vector<NullCheck> nullChecks() {
  std::vector<NullCheck> checks;
  auto add = [&](const std::string& table, const std::string& column, const std::string& date) {
    auto it = std::find_if(checks.begin(), checks.end(),
                           [&](const NullCheck& c) { return c.table == table; });
    if (it == checks.end()) {
      checks.push_back({table, {column}, date});
    } else if (std::find(it->columns.begin(), it->columns.end(), column) == it->columns.end()) {
      it->columns.push_back(column);
    }
  };
  for (const StockSource& source : closingStockSources()) {
    add(source.table, source.idColumn, source.dateColumn);
    add(source.table, source.warehouseColumn, source.dateColumn);
  }
  for (const UniqueCheck& unique : kUniqueIds) add(unique.table, unique.column, "");
  return checks;
}

std::string dated(const NullCheck& check, const PeriodEnd& end) {
  return check.dateColumn.empty() ? "" : " AND " + check.dateColumn + " <= '" + end.text() + "'";
}

// "A IS NULL OR B IS NULL"
std::string anyEmpty(const std::vector<std::string>& columns) {
  std::string text;
  for (const auto& c : columns) text += (text.empty() ? "" : " OR ") + c + " IS NULL";
  return text;
}

long count(const db::Value& value) {
  return static_cast<long>(db::valueToNumber(value));
}

// A value read back, shown as the store holds it: escaped where a byte cannot be shown.
std::optional<std::string> shown(const db::Field& field) {
  if (field.IsNull()) return std::nullopt;
  return db::valueToText(field.AsServerValue());
}

// Up to kShownRows document numbers of the empty rows of a dated table; none when the table
// keeps no MASTERBILLID.
std::vector<std::optional<std::string>> documentsOf(db::SQLQuery& query, const NullCheck& check,
                                                    const std::string& column,
                                                    const PeriodEnd& end) {
  std::vector<std::optional<std::string>> list;
  try {
    for (db::OpenRead read(query, {"SELECT FIRST " + std::to_string(kShownRows) +
                                   " DISTINCT MASTERBILLID FROM " + check.table + " WHERE " +
                                   column + " IS NULL" + dated(check, end) + " ORDER BY 1"});
         !read.atEnd(); read.next())
      list.push_back(shown(read[0]));
  } catch (const db::DbError&) {
    return {};
  }
  return list;
}

EmptyIds nullFinding(db::SQLQuery& query, const NullCheck& check, const std::string& column,
                     long rows, const PeriodEnd& end) {
  EmptyIds found{
      .table = check.table,
      .column = column,
      .rows = rows,
      .dateColumn = check.dateColumn,
      .documents = {},
      .find = "SELECT * FROM " + check.table + " WHERE " + column + " IS NULL" + dated(check, end)};
  if (!check.dateColumn.empty()) found.documents = documentsOf(query, check, column, end);
  return found;
}

// The bytes of an id without the trailing blanks the server's comparison ignores.
std::string unpadded(std::string bytes) {
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return bytes;
}

// The rows of the ids held twice or more (the first of them), grouped as the server compares.
DuplicateIds duplicateFinding(db::SQLQuery& query, const UniqueCheck& check, long groups,
                              long rows) {
  DuplicateIds found{.table = check.table, .column = check.column, .groups = groups, .rows = rows};
  std::string lastKey;
  for (db::OpenRead read(
           query, {"SELECT FIRST 200 " + check.column + " FROM (SELECT " + check.column +
                   ", COUNT(*) OVER (PARTITION BY " + check.column + ") AS N FROM " + check.table +
                   " WHERE " + check.column + " IS NOT NULL) D WHERE N > 1 ORDER BY 1"});
       !read.atEnd(); read.next()) {
    const db::Value bytes = read[0].AsServerValue();
    const auto* raw = std::get_if<db::Bytes>(&bytes);
    const std::string key = raw ? unpadded(raw->bytes) : db::valueToText(bytes);
    if (found.shown.empty() || lastKey != key) {
      if (found.shown.size() == kShownRows) break;
      found.shown.push_back({});
      lastKey = key;
    }
    DuplicateIds::Id& id = found.shown.back();
    ++id.rows;
    const std::string form = db::valueToText(bytes);
    if (std::find(id.forms.begin(), id.forms.end(), form) == id.forms.end())
      id.forms.push_back(form);
  }
  return found;
}

}  // namespace

BadData findBadData(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  const std::vector<NullCheck> checks = nullChecks();
  std::size_t width = 2;  // a duplicate count gives two columns
  for (const NullCheck& check : checks) width = std::max(width, check.columns.size());
  auto padded = [&](std::string select, std::size_t columns) {
    for (std::size_t c = columns; c < width; ++c) select.insert(select.find(" FROM "), ", 0");
    return select;
  };
  // One row per table: how many rows have each id column empty; then per unique id, how many
  // ids are held twice or more and by how many rows.
  std::vector<std::string> selects, tables;
  for (const NullCheck& check : checks) {
    std::string sums;
    for (const auto& column : check.columns)
      sums += (sums.empty() ? "" : ", ") + std::string("SUM(CASE WHEN ") + column +
              " IS NULL THEN 1 ELSE 0 END)";
    selects.push_back(padded("SELECT " + sums + " FROM " + check.table + " WHERE (" +
                                 anyEmpty(check.columns) + ")" + dated(check, periodEnd),
                             check.columns.size()));
    tables.push_back(check.table);
  }
  for (const UniqueCheck& unique : kUniqueIds) {
    selects.push_back(padded(
        "SELECT COUNT(*), SUM(N) FROM (SELECT COUNT(*) AS N FROM " + unique.table + " WHERE " +
            unique.column + " IS NOT NULL GROUP BY " + unique.column + " HAVING COUNT(*) > 1) D",
        2));
    tables.push_back(unique.table);
  }
  const auto counts =
      readSingleRowsNamingTables(query, selects, tables, std::vector<std::string>(width, "BIGINT"));

  BadData found;
  found.periodEnd = periodEnd.text();
  for (std::size_t i = 0; i < checks.size(); ++i)
    for (std::size_t c = 0; c < checks[i].columns.size(); ++c)
      if (const long rows = count(counts[i][c]); rows > 0)
        found.empty.push_back(nullFinding(query, checks[i], checks[i].columns[c], rows, periodEnd));
  for (std::size_t u = 0; u < kUniqueIds.size(); ++u) {
    const auto& row = counts[checks.size() + u];
    if (const long groups = count(row[0]); groups > 0)
      found.duplicated.push_back(duplicateFinding(query, kUniqueIds[u], groups, count(row[1])));
  }
  return found;
}

}  // namespace kestrane::rollover
