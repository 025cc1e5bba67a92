#pragma once
// The snapshot phases rebuild their scratch tables the same way: probe, drop an old copy,
// probe again; only a table that is now missing is built.
#include <string>
#include <vector>

#include "db/sql_query.h"

namespace kestrane::rollover {

// True when `table` is missing after dropping an old copy with the one-line `drop` text.
bool dropForRebuild(db::SQLQuery& query, const std::string& table, const std::string& drop);

// Names of store objects a run switched off, kept in a TMP_ table of the store (SEQ and one
// name column) so that a restart, another process or a stop at any later point still knows
// which to switch back on.
struct KeptList {
  const char* table;   // TMP_SUSPENDED_…
  const char* column;  // the name column
  int width;           // its VARCHAR width
};

// Replaces the kept names with `names` (trailing blanks cut) in one transaction, creating the
// table first when it is missing.
void keepNames(db::SQLQuery& query, const KeptList& list, const std::vector<std::string>& names);
// The kept names in the order they were kept; empty when the table is missing.
std::vector<std::string> keptNames(db::SQLQuery& query, const KeptList& list);

}  // namespace kestrane::rollover
