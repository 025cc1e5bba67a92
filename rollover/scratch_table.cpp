#include "rollover/scratch_table.h"

#include "db/catalog.h"

namespace kestrane::rollover {

bool dropForRebuild(db::SQLQuery& query, const std::string& table, const std::string& drop) {
  if (!db::TableMissing(query, table)) db::ExecStatement(query, {drop});
  return db::TableMissing(query, table);
}

}  // namespace kestrane::rollover
