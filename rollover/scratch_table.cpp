/*
 * Rebuilds scratch tables and keeps ordered lists of names in the store. Tables are dropped and
 * created through commitRetaining, so the same transaction can go on to fill them. keepNames
 * numbers the names in SEQ and keptNames sorts by it, which brings them back in their original
 * order.
 */
#include "rollover/scratch_table.h"

#include <cstdint>

#include "db/catalog.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "platform/text.h"

namespace kestrane::rollover {

bool rebuildWithin(db::Transaction& scope, db::SQLQuery& query, const std::string& table,
                   const std::string& drop, const std::vector<std::string>& create) {
  if (!db::TableMissing(query, table)) {
    db::ExecStatement(query, {drop});
    scope.commitRetaining();
  }
  if (!db::TableMissing(query, table)) return false;
  db::ExecStatement(query, create);
  scope.commitRetaining();
  return true;
}

void keepNames(db::SQLQuery& query, const KeptList& list, const std::vector<std::string>& names) {
  const std::string table = list.table;
  const std::string column = list.column;
  // One transaction; a table made here is committed before its rows, the transaction going on.
  db::Transaction transaction(query.connection());
  if (db::TableMissing(query, table)) {
    // list.width counts only here; a table that already exists keeps the width it was made with.
    db::ExecStatement(query, {"CREATE TABLE " + table + " (SEQ INTEGER NOT NULL, " + column +
                              " VARCHAR(" + std::to_string(list.width) + ") NOT NULL)"});
    transaction.commitRetaining();
  }
  // Commits together with the inserts below, so a failure between them leaves the previous list in
  // place.
  db::ExecStatement(query, {"DELETE FROM " + table});
  // Every name in one round trip: the insert repeated in a block, its text unchanged.
  std::vector<std::vector<db::Value>> rows;
  // SEQ is the index from 0: {"A ", "B"} is kept as (0, "A") and (1, "B").
  for (std::size_t i = 0; i < names.size(); ++i)
    rows.push_back({db::Value(static_cast<std::int64_t>(i)),
                    db::Value(std::string(platform::withoutTrailingBlanks(names[i])))});
  // The block's parameters take their types from the table's own columns, so they fit an older
  // table too.
  db::ExecEachRow(
      query, {"INSERT INTO " + table + " (SEQ, " + column + ") VALUES (:SEQ, :" + column + ")"},
      {{"SEQ", "TYPE OF COLUMN " + table + ".SEQ"},
       {column, "TYPE OF COLUMN " + table + "." + column}},
      rows);
  transaction.commit();
}

std::vector<std::string> keptNames(db::SQLQuery& query, const KeptList& list) {
  db::ReadTransaction reads(query.connection());
  std::vector<std::string> names;
  if (db::TableMissing(query, list.table)) return names;
  for (db::OpenRead read(
           query, {std::string("SELECT ") + list.column + " FROM " + list.table + " ORDER BY SEQ"});
       !read.atEnd(); read.next())
    names.push_back(read[0].AsString());
  return names;
}

}  // namespace kestrane::rollover
