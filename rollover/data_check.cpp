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
std::string shown(const db::Field& field) {
  return field.IsNull() ? "（空白）" : db::valueToText(field.AsServerValue());
}

// Up to kShownRows document numbers of the empty rows of a dated table; none when the table
// keeps no MASTERBILLID.
std::string documentsOf(db::SQLQuery& query, const NullCheck& check, const std::string& column,
                        const PeriodEnd& end) {
  std::string list;
  try {
    for (db::OpenRead read(query, {"SELECT FIRST " + std::to_string(kShownRows) +
                                   " DISTINCT MASTERBILLID FROM " + check.table + " WHERE " +
                                   column + " IS NULL" + dated(check, end) + " ORDER BY 1"});
         !read.atEnd(); read.next())
      list += (list.empty() ? "" : "、") + shown(read[0]);
  } catch (const db::DbError&) {
    return {};
  }
  return list.empty() ? "" : "，單號 " + list;
}

std::string nullFinding(db::SQLQuery& query, const NullCheck& check, const std::string& column,
                        long rows, const PeriodEnd& end) {
  std::string text =
      "資料表 " + check.table + " 的欄位 " + column + " 有 " + std::to_string(rows) + " 筆是空的";
  if (!check.dateColumn.empty())
    text += "（" + check.dateColumn + " 在 " + end.text() + " 以前" +
            documentsOf(query, check, column, end) + "）";
  return text + "。找出它們：SELECT * FROM " + check.table + " WHERE " + column + " IS NULL" +
         dated(check, end);
}

// The bytes of an id without the trailing blanks the server's comparison ignores.
std::string unpadded(std::string bytes) {
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return bytes;
}

// The rows of the ids held twice or more (the first of them), grouped as the server compares.
std::string duplicateFinding(db::SQLQuery& query, const UniqueCheck& check, long groups,
                             long rows) {
  struct Group {
    std::string key;
    std::vector<std::string> variants;  // each byte form once, as shown
    long rows = 0;
  };
  std::vector<Group> shownGroups;
  for (db::OpenRead read(
           query, {"SELECT FIRST 200 " + check.column + " FROM (SELECT " + check.column +
                   ", COUNT(*) OVER (PARTITION BY " + check.column + ") AS N FROM " + check.table +
                   " WHERE " + check.column + " IS NOT NULL) D WHERE N > 1 ORDER BY 1"});
       !read.atEnd(); read.next()) {
    const db::Value bytes = read[0].AsServerValue();
    const auto* raw = std::get_if<db::Bytes>(&bytes);
    const std::string key = raw ? unpadded(raw->bytes) : db::valueToText(bytes);
    if (shownGroups.empty() || shownGroups.back().key != key) {
      if (shownGroups.size() == kShownRows) break;
      shownGroups.push_back({key, {}, 0});
    }
    Group& group = shownGroups.back();
    ++group.rows;
    const std::string form = "「" + db::valueToText(bytes) + "」";
    if (std::find(group.variants.begin(), group.variants.end(), form) == group.variants.end())
      group.variants.push_back(form);
  }
  std::string text = "資料表 " + check.table + " 的欄位 " + check.column + " 有 " +
                     std::to_string(groups) + " 個編號重複（共 " + std::to_string(rows) + " 筆）：";
  for (std::size_t i = 0; i < shownGroups.size(); ++i) {
    const Group& group = shownGroups[i];
    text += (i ? "；" : "") + group.variants.front() + std::to_string(group.rows) + " 筆";
    if (group.variants.size() > 1) {
      text += "（";
      for (std::size_t v = 0; v < group.variants.size(); ++v)
        text += (v ? "、" : "") + group.variants[v];
      text += "只差在結尾的空白，資料庫視為同一個編號）";
    }
  }
  if (static_cast<long>(shownGroups.size()) < groups) text += "；……";
  return text + "。每個編號只能有一筆。";
}

}  // namespace

std::optional<std::string> badDataRefusal(db::SQLQuery& query, const PeriodEnd& periodEnd) {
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

  std::vector<std::string> findings;
  for (std::size_t i = 0; i < checks.size(); ++i)
    for (std::size_t c = 0; c < checks[i].columns.size(); ++c)
      if (const long rows = count(counts[i][c]); rows > 0)
        findings.push_back(nullFinding(query, checks[i], checks[i].columns[c], rows, periodEnd));
  for (std::size_t u = 0; u < kUniqueIds.size(); ++u) {
    const auto& row = counts[checks.size() + u];
    if (const long groups = count(row[0]); groups > 0)
      findings.push_back(duplicateFinding(query, kUniqueIds[u], groups, count(row[1])));
  }
  if (findings.empty()) return std::nullopt;
  std::string text = "資料庫裡有結轉無法處理的資料，結轉沒有開始，資料庫沒有任何變更：\n";
  for (const auto& finding : findings) text += "．" + finding + "\n";
  text +=
      "請在門市系統（POS／後台）補上空白的編號，並合併或刪除重複的資料，再重新結轉；"
      "不確定怎麼改時，請把這段訊息交給資訊人員。";
  return text;
}

}  // namespace kestrane::rollover
