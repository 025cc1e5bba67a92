#pragma once
// The snapshot phases rebuild their scratch tables the same way: probe, drop an old copy,
// probe again; only a table that is now missing is built.
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "db/transaction.h"

namespace kestrane::rollover {

// Inside `scope`, a transaction the caller's fill then goes on in: probes `table`, drops an old
// copy with the one-line `drop` text and probes again; a table now missing is made with `create`.
// The drop and the create are each committed at once, the scope going on (a table is usable
// once its CREATE is committed; a drop refused at its commit stops the run as before). False
// when the table is still there: nothing is made.
bool rebuildWithin(db::Transaction& scope, db::SQLQuery& query, const std::string& table,
                   const std::string& drop, const std::vector<std::string>& create);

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
