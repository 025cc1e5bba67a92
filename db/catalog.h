#pragma once
// Catalog probes: true when the catalog has no row for the name. Both leave the query open
// on their result until the next use of the runner closes it.
#include <string>

#include "db/sql_query.h"

namespace kestrane::db {

bool TableMissing(SQLQuery& query, const std::string& name);
bool ViewMissing(SQLQuery& query, const std::string& name);

// A name as read from the catalog (padded with blanks, perhaps created quoted: lower case,
// blanks, even a double quote) as a delimited identifier: it names exactly that object, and
// nothing in it can change what the statement does.
std::string delimitedIdentifier(const std::string& catalogName);

// A text as a quoted string literal ('it''s'): nothing in it can end the literal.
std::string quotedLiteral(const std::string& text);

}  // namespace kestrane::db
