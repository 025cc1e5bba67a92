#pragma once
// A store's database opened for work: one attachment (with the trace of --trace, if any), the
// query and dataset a close and the buttons' actions share, and the triggers the last run of
// this process switched off. The window holds one for its life and lends it to one piece of
// work at a time; a CLI command or a batch worker holds one for the store it works on. Above
// store/, nothing holds a database object: the actions below take the open store.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/trace.h"
#include "rollover/phases.h"
#include "rollover/quantity_check.h"
#include "store/close.h"

namespace kestrane::store {

class OpenStore {
 public:
  // Nothing is opened yet: the first piece of work connects. `traceFile`: every statement
  // sent, as JSON Lines (empty: none).
  explicit OpenStore(const db::SettingsFiles& settings, const std::string& traceFile = {});
  OpenStore(const OpenStore&) = delete;
  OpenStore& operator=(const OpenStore&) = delete;

  // Connects now: a command says at once when the database cannot be opened, and the
  // client library's signal handlers are in place before the tool's own.
  void connect() { connection_.connection(); }
  bool connected() const { return connection_.connected(); }
  // Lets go of the attachment (gbak is a process of its own and an embedded database is
  // closed to it while held); the next piece of work connects again.
  void release();

  // The objects a close works on, lent to it until it ends.
  CloseConnection lease() { return {query_, cds_, suspended_}; }
  // What the last run of this process switched off; empty after a restart, when the list the
  // run kept in the database stands for it.
  std::vector<std::string>& suspendedTriggers() { return suspended_; }

  db::SQLConnection& connection() { return connection_; }
  db::SQLQuery& query() { return query_; }

 private:
  std::unique_ptr<db::JsonLinesTrace> trace_;  // outlives the connection that writes to it
  db::SQLConnection connection_;
  db::SQLQuery query_;
  db::ClientDataSet cds_;
  std::vector<std::string> suspended_;
};

struct RestoreOptions {
  // Wait for the tills' transactions on POS_MASTER before an index goes back on (the CLI and
  // the batch); the window tries once, so a till cannot keep its controls off.
  bool waitForIndexes = true;
  std::function<void(const std::string&)> note;  // what it waits for, as it waits
};

// What the restore switched on, and what is still off after it.
struct Restored {
  rollover::RestoreOutcome outcome;
  std::size_t triggersOff = 0;          // of the kept list, still inactive
  std::vector<std::string> indexesOff;  // kept indexes still inactive
  bool gateUp() const { return outcome.gateWasUp && !outcome.gateLowered; }
  bool allOn() const { return triggersOff == 0 && indexesOff.empty() && !gateUp(); }
};

// Button 6 and `restore-triggers`: the triggers this process switched off (or the kept list),
// the indexes a stopped run left off, then the gate that keeps the tills out, once nothing is
// off any more.
Restored restoreLeftOff(OpenStore& store, const RestoreOptions& options = {});

// Button 7: the quantities the last run wrote, checked against its snapshot.
rollover::QuantityCheck checkQuantities(OpenStore& store);

// Appends Firebird's page counters of the query's own attachment (MON$IO_STATS) to `path`, one
// "name value" line each (`--stats`); read outside the trace, so the trace stays the run's
// statements.
void writeIoStats(db::SQLQuery& query, const std::string& path);

}  // namespace kestrane::store
