// Row 10 and the restore button: every user trigger switched inactive before the purge, and
// back on when the operator asks for it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "db/catalog.h"
#include "db/error.h"
#include "db/transaction.h"
#include "platform/text.h"
#include "rollover/phases.h"
#include "rollover/scratch_table.h"

namespace kestrane::rollover {

namespace {

// Firebird makes its own triggers for CHECK constraints and cascading foreign keys (CHECK_n,
// system flag set) and refuses to alter them; only the user's triggers are ours to switch.
bool isUserTrigger(const db::SQLQuery& query) {
  const db::Value& flag = query.FieldByName("RDB$SYSTEM_FLAG").AsVariant();
  const auto* number = std::get_if<std::int64_t>(&flag);
  return db::isNull(flag) || (number && *number == 0);
}

const KeptList kKeptTriggers = {"TMP_SUSPENDED_TRIGGERS", "TRIGGER_NAME", 93};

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
  keepNames(query, kKeptTriggers, suspended);
  // The list is complete before the first ALTER, so a failure part-way leaves it whole. The
  // switches commit together, before the purge, as one: a refusal leaves every trigger on.
  const std::size_t count = suspended.size();
  db::Transaction transaction(query.connection());
  for (std::size_t i = 0; i < count; ++i)
    db::ExecStatement(query,
                      {"ALTER TRIGGER " + db::delimitedIdentifier(suspended[i]) + " INACTIVE"});
  transaction.commit();
}

std::vector<std::string> keptSuspendedTriggers(db::SQLQuery& query) {
  return keptNames(query, kKeptTriggers);
}

std::size_t restoreTriggers(db::SQLQuery& query, const std::vector<std::string>& suspended) {
  // The window's own list first; after a restart (or from another process) the kept one.
  const std::vector<std::string> kept =
      suspended.empty() ? keptSuspendedTriggers(query) : std::vector<std::string>{};
  const std::vector<std::string>& names = suspended.empty() ? kept : suspended;
  // The list stays as it is, so pressing the button again sends the same statements.
  const std::size_t count = names.size();
  for (std::size_t i = 0; i < count; ++i)
    db::ExecStatement(query, {"ALTER TRIGGER " + db::delimitedIdentifier(names[i]) + " ACTIVE"});
  return count;
}

std::string restoreLeftOff(db::SQLQuery& query, const std::vector<std::string>& suspended,
                           const IndexSwitchRules& rules) {
  // Said is what this press switched on: a second press sends the same statements and finds
  // every trigger on already.
  const std::vector<std::string> names =
      suspended.empty() ? keptSuspendedTriggers(query) : suspended;
  const std::size_t wereOff = inactiveTriggers(query, names);
  restoreTriggers(query, names);
  std::string text = wereOff > 0 ? "已重新啟用 " + std::to_string(wereOff) + " 個觸發程序。"
                                 : "沒有需要重新啟用的觸發程序。";
  try {
    const std::size_t indexes = restoreIndexes(query, rules);
    if (indexes > 0)
      text += "\n已重新啟用上一次結轉停止時關閉的 " + std::to_string(indexes) + " 個索引。";
  } catch (const Error& e) {
    query.Close();
    text += "\n" + std::string(e.what());
  }
  return text;
}

std::size_t triggersLeftOff(db::SQLQuery& query) {
  db::ReadTransaction reads(query.connection());
  return inactiveTriggers(query, keptSuspendedTriggers(query));
}

std::size_t inactiveTriggers(db::SQLQuery& query, const std::vector<std::string>& names) {
  if (names.empty()) return 0;
  db::OpenCatalog(query,
                  {"SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1"});
  std::size_t off = 0;
  for (; !query.Eof(); query.Next()) {
    const std::string read = query.Fields(0).AsString();
    const auto name = platform::withoutTrailingBlanks(read);
    for (const std::string& k : names) {
      if (platform::withoutTrailingBlanks(k) == name) {
        ++off;
        break;
      }
    }
  }
  query.Close();
  return off;
}

}  // namespace kestrane::rollover
