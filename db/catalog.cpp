/*
 * Looks a relation or view up in the system tables by selecting its row and testing the name
 * column for null, and builds the quoted forms in which names and texts can stand in a statement.
 */
#include "db/catalog.h"

#include "platform/text.h"

namespace kestrane::db {

bool TableMissing(SQLQuery& query, const std::string& name) {
  OpenCatalog(query, {"SELECT * FROM RDB$RELATIONS ", " WHERE RDB$RELATION_NAME = '" + name + "'"});
  return query.FieldByName("RDB$RELATION_NAME").IsNull();
}

bool ViewMissing(SQLQuery& query, const std::string& name) {
  std::string upper = name;
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  OpenCatalog(query, {"select rdb$view_name from rdb$view_relations ",
                      "WHERE rdb$view_name = '" + upper + "'"});
  return query.FieldByName("rdb$view_name").IsNull();
}

std::string delimitedIdentifier(const std::string& catalogName) {
  std::string quoted = "\"";
  for (char c : platform::withoutTrailingBlanks(catalogName)) {
    // Doubling keeps a quote inside the name: a"b followed by padding blanks comes out as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string quotedLiteral(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace kestrane::db
