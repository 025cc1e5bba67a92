// Row 10 and the restore button: every user trigger switched inactive before the purge, and
// back on when the operator asks for it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/text.h"
#include "rollover/phases.h"

namespace kestrane::rollover {

namespace {

// A trigger name as read from the catalog is padded with blanks and may have been created
// quoted (lower case, blanks, even a double quote). Sent as a delimited identifier it names
// exactly that trigger, and nothing in it can change what the statement does.
std::string delimitedName(const std::string& catalogName) {
  std::string quoted = "\"";
  for (char c : platform::withoutTrailingBlanks(catalogName)) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Firebird makes its own triggers for CHECK constraints and cascading foreign keys (CHECK_n,
// system flag set) and refuses to alter them; only the user's triggers are ours to switch.
bool isUserTrigger(const db::SQLQuery& query) {
  const db::Value& flag = query.FieldByName("RDB$SYSTEM_FLAG").AsVariant();
  const auto* number = std::get_if<std::int64_t>(&flag);
  return db::isNull(flag) || (number && *number == 0);
}

}  // namespace

void suspendTriggers(db::SQLQuery& query, std::vector<std::string>& suspended) {
  db::OpenCatalog(query, {
                             "SELECT * FROM RDB$TRIGGERS ",
                             " WHERE RDB$TRIGGER_NAME not Like 'RDB%' ",
                         });
  // Emptied only once the read has opened: a failed read leaves the last run's list for the
  // restore button.
  suspended.clear();
  while (!query.Eof()) {
    if (isUserTrigger(query)) suspended.push_back(query.FieldByName("RDB$TRIGGER_NAME").AsString());
    query.Next();
  }
  // The list is complete before the first ALTER, so a failure part-way leaves it whole.
  const std::size_t count = suspended.size();
  for (std::size_t i = 0; i < count; ++i)
    db::ExecStatement(query, {"ALTER TRIGGER " + delimitedName(suspended[i]) + " INACTIVE"});
}

void restoreTriggers(db::SQLQuery& query, const std::vector<std::string>& suspended) {
  // The list stays as it is, so pressing the button again sends the same statements.
  const std::size_t count = suspended.size();
  for (std::size_t i = 0; i < count; ++i)
    db::ExecStatement(query, {"ALTER TRIGGER " + delimitedName(suspended[i]) + " ACTIVE"});
}

std::vector<std::string> restoreAllUserTriggers(db::SQLQuery& query) {
  db::OpenCatalog(query, {
                             "SELECT RDB$TRIGGER_NAME, RDB$SYSTEM_FLAG FROM RDB$TRIGGERS ",
                             " WHERE RDB$TRIGGER_NAME not Like 'RDB%' ",
                             " ORDER BY RDB$TRIGGER_NAME ",
                         });
  std::vector<std::string> names;
  while (!query.Eof()) {
    if (isUserTrigger(query)) names.push_back(query.FieldByName("RDB$TRIGGER_NAME").AsString());
    query.Next();
  }
  std::vector<std::string> switched;
  for (const std::string& name : names) {
    db::ExecStatement(query, {"ALTER TRIGGER " + delimitedName(name) + " ACTIVE"});
    switched.emplace_back(platform::withoutTrailingBlanks(name));
  }
  return switched;
}

}  // namespace kestrane::rollover
