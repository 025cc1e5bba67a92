#pragma once
// The snapshot phases rebuild their scratch tables the same way: probe, drop an old copy,
// probe again; only a table that is now missing is built.
#include <string>

#include "db/sql_query.h"

namespace kestrane::rollover {

// True when `table` is missing after dropping an old copy with the one-line `drop` text.
bool dropForRebuild(db::SQLQuery& query, const std::string& table, const std::string& drop);

}  // namespace kestrane::rollover
