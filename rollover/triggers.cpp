// Row 10 and the restore button: every user trigger switched inactive before the purge, and
// back on when the operator asks for it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "db/catalog.h"
#include "db/error.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "platform/text.h"
#include "rollover/close_claim.h"
#include "rollover/close_gate.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"
#include "rollover/scratch_table.h"
#include "rollover/summary_text.h"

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
  {
    db::OpenRead read(query, {
                                 "SELECT * FROM RDB$TRIGGERS ",
                                 " WHERE RDB$TRIGGER_NAME not Like 'RDB%' ",
                             });
    // Emptied only once the read has opened: a failed read leaves the last run's list for the
    // restore button.
    suspended.clear();
    for (; !read.atEnd(); read.next()) {
      std::string name = read.field("RDB$TRIGGER_NAME").AsString();
      // The gate that keeps the tills out stays on while the store's triggers are off.
      if (isUserTrigger(read.row()) && !isGateTrigger(name)) suspended.push_back(std::move(name));
    }
  }
  keepNames(query, kKeptTriggers, suspended);
  // The list is complete before the first ALTER, so a failure part-way leaves it whole. The
  // switches commit together, before the purge, as one: a refusal leaves every trigger on.
  const std::size_t count = suspended.size();
  // Bounded: a switch that waits on another program's lock stops the close with a line.
  db::Transaction transaction(query.connection(), defaultLockWaitSeconds());
  std::vector<std::vector<std::string>> switches;  // sent together: one round trip
  for (std::size_t i = 0; i < count; ++i)
    switches.push_back({"ALTER TRIGGER " + db::delimitedIdentifier(suspended[i]) + " INACTIVE"});
  db::ExecTogether(query, switches);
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

RestoreOutcome restoreWhatWasLeftOff(db::SQLQuery& query, const std::vector<std::string>& suspended,
                                     const IndexSwitchRules& rules) {
  RestoreOutcome outcome;
  // Said is what this press switched on: a second press sends the same statements and finds
  // every trigger on already.
  const std::vector<std::string> names =
      suspended.empty() ? keptSuspendedTriggers(query) : suspended;
  const std::size_t wereOff = inactiveTriggers(query, names);
  restoreTriggers(query, names);
  outcome.triggersOn = wereOff;
  try {
    outcome.indexesOn = restoreIndexes(query, rules);
  } catch (const Error& e) {
    query.Close();
    outcome.indexProblem = e.what();
  }
  outcome.gateWasUp = gateIsUp(query);
  if (!outcome.gateWasUp) return outcome;
  // What came in while the store was closed, read before the gate (and its log's writer)
  // goes; the close's own attachment, when it is still there, is no other program.
  const auto last = lastClose(query);
  outcome.writes = writesWhileGated(query, last ? last->attachmentId : 0);
  outcome.offSince = gateEventTime(query, "OFF");
  // The tills come back only once nothing the close switched off is off any more.
  if (inactiveTriggers(query, keptSuspendedTriggers(query)) == 0 &&
      inactiveTriggers(query, names) == 0 && indexesLeftOff(query).empty()) {
    noteGateEvent(query, "ON");
    outcome.onAt = gateEventTime(query, "ON");
    lowerGate(query);
    outcome.gateLowered = true;
  }
  return outcome;
}

std::size_t triggersLeftOff(db::SQLQuery& query) {
  db::ReadTransaction reads(query.connection());
  return inactiveTriggers(query, keptSuspendedTriggers(query));
}

std::size_t inactiveTriggers(db::SQLQuery& query, const std::vector<std::string>& names) {
  if (names.empty()) return 0;
  std::size_t off = 0;
  for (db::OpenRead read(
           query, {"SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1"});
       !read.atEnd(); read.next()) {
    const std::string text = read[0].AsString();
    const auto name = platform::withoutTrailingBlanks(text);
    for (const std::string& k : names) {
      if (platform::withoutTrailingBlanks(k) == name) {
        ++off;
        break;
      }
    }
  }
  return off;
}

}  // namespace kestrane::rollover
