/*
 * Holds one database connection and runs the work that borrows it: the restore, the quantity check
 * and the page counter output. The restore and the check go through the open store's single query,
 * so they share one attachment, and release() closes that query before dropping the attachment.
 * The restore also works on the store's own list of suspended triggers.
 */
#include "store/open_store.h"

#include <fstream>
#include <stdexcept>

#include "rollover/run_driver.h"

namespace kestrane::store {

OpenStore::OpenStore(const db::SettingsFiles& settings, const std::string& traceFile)
    : trace_(traceFile.empty() ? nullptr : std::make_unique<db::JsonLinesTrace>(traceFile)),
      connection_(settings),
      query_(connection_),
      cds_(connection_) {
  // The connection gets a plain pointer while trace_ keeps ownership; with an empty trace path the
  // pointer is null.
  connection_.setTrace(trace_.get());
}

void OpenStore::release() {
  query_.Close();
  connection_.disconnect();
}

Restored restoreLeftOff(OpenStore& store, const RestoreOptions& options) {
  rollover::IndexSwitchRules rules;
  rules.waitSeconds = options.waitForIndexes ? rollover::defaultIndexWaitSeconds() : 0;
  rules.note = options.note;
  Restored restored;
  restored.outcome =
      rollover::restoreWhatWasLeftOff(store.query(), store.suspendedTriggers(), rules);
  // Read after the restore, so these two report what is still off, not what was found off.
  restored.indexesOff = rollover::indexesLeftOff(store.query());
  restored.triggersOff = rollover::triggersLeftOff(store.query());
  return restored;
}

rollover::QuantityCheck checkQuantities(OpenStore& store) {
  return rollover::checkQuantities(store.query());
}

void writeIoStats(db::SQLQuery& query, const std::string& path) {
  db::SQLConnection& connection = query.connection();
  db::TraceSink* trace = connection.trace();
  connection.setTrace(nullptr);
  struct TraceBack {
    db::SQLConnection& connection;
    db::TraceSink* trace;
    ~TraceBack() { connection.setTrace(trace); }  // also when the read or the write fails
  } traceBack{connection, trace};
  // Declared after traceBack, so it is destroyed first, while the trace is still detached. The
  // query also comes before the file is opened, so a failed read leaves `path` untouched.
  const db::OpenRead read(
      query, {
                 "SELECT i.MON$PAGE_READS AS PAGE_READS, i.MON$PAGE_WRITES AS PAGE_WRITES,",
                 " i.MON$PAGE_FETCHES AS PAGE_FETCHES, i.MON$PAGE_MARKS AS PAGE_MARKS",
                 " FROM MON$IO_STATS i JOIN MON$ATTACHMENTS a ON a.MON$STAT_ID = i.MON$STAT_ID",
                 " WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION",
             });
  std::ofstream out(path, std::ios::app);
  if (!out) throw std::runtime_error("cannot write " + path);
  for (const char* name : {"PAGE_READS", "PAGE_WRITES", "PAGE_FETCHES", "PAGE_MARKS"})
    out << name << ' ' << (read.atEnd() ? std::string() : read.field(name).AsString()) << '\n';
}

}  // namespace kestrane::store
