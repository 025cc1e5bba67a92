#pragma once
// Catalog probes: true when the catalog has no row for the name. Both leave the query open
// on their result until the next use of the runner closes it.
#include <string>

#include "db/sql_query.h"

namespace kestrane::db {

bool TableMissing(SQLQuery& query, const std::string& name);
bool ViewMissing(SQLQuery& query, const std::string& name);

}  // namespace kestrane::db
