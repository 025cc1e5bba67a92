#pragma once
// Data a close cannot carry forward, found before row 0 with reads only: ids a snapshot must
// hold that are empty (its scratch table refuses a null id), and ids a store holds twice
// under the server's comparison, which ignores trailing blanks (the scratch table's key
// refuses the second). Left to the run, each stops a snapshot half-way with the engine's own
// line; found here, the close is refused naming the table, the column and the rows, and
// nothing in the store has changed.
#include <optional>
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

// An id column with empty rows: how many, and (for a dated table) up to five of their
// document numbers, nullopt for an empty one; `find` is the SELECT that lists them all.
struct EmptyIds {
  std::string table;
  std::string column;
  long rows = 0;
  std::string dateColumn;  // only rows dated up to the period end; empty: every row
  std::vector<std::optional<std::string>> documents;
  std::string find;
};

// An id column holding ids twice or more: how many ids and rows, and the first few ids, each
// with its byte forms as shown (forms that differ in trailing blanks are one id to the server).
struct DuplicateIds {
  struct Id {
    std::vector<std::string> forms;
    long rows = 0;
  };
  std::string table;
  std::string column;
  long groups = 0;
  long rows = 0;
  std::vector<Id> shown;
};

struct BadData {
  std::string periodEnd;  // as typed
  std::vector<EmptyIds> empty;
  std::vector<DuplicateIds> duplicated;
  bool found() const { return !empty.empty() || !duplicated.empty(); }
};

// What the data holds that the close cannot carry; nothing found when it can be carried.
BadData findBadData(db::SQLQuery& query, const PeriodEnd& periodEnd);

}  // namespace kestrane::rollover
