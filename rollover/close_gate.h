#pragma once
// The store closed to its tills while a close has its triggers off. Triggers belong to the
// database, not to a connection: a till that sells while they are off writes a sale that
// moves no stock. The gate is a database trigger ON CONNECT of the tool's own that refuses
// every program but the tool, the hand-off programs the close starts (which work while the
// triggers are off by design) and gbak, with a message the till shows. It is raised before the
// close's first write, lasts past the run (the hand-off steps come before the restore) and
// survives a stopped close; the restore lowers it once the last trigger is back on.
//
// A second trigger ON DISCONNECT records what each program let in wrote, table by table
// (TMP_CLOSE_GATE_LOG), so the end of the run and the restore can say so.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "report/closing_report.h"

namespace kestrane::rollover {

// Who closes the store: said to a till that is kept out.
struct GateOwner {
  std::string host;
  std::string startedAt;  // yyyy/mm/dd hh:mm:ss
  std::string program;    // this program's file name, let in besides the tool's own
};

// The programs let in (upper case, file names without folder).
const std::vector<std::string>& gateAdmits();
// Whether the gate lets a program in: one of those, or `closer` (the closing program's own
// file name). Such a program is no till: the tool itself, a hand-off program, gbak.
bool gateAdmits(const std::string& programPath, const std::string& closer);

void raiseGate(db::SQLQuery& query, const GateOwner& owner);
// One of the gate's own triggers (a catalog name, blanks or not): never switched with the
// store's triggers.
bool isGateTrigger(const std::string& name);
bool gateIsUp(db::SQLQuery& query);
// Takes the gate's triggers and its exception away (its log stays, as the scratch tables do).
void lowerGate(db::SQLQuery& query);

// The gate's log also keeps when the store's triggers went off ("OFF") and came back on
// ("ON"), for the restore to say how long the store was without them.
void noteGateEvent(db::SQLQuery& query, const std::string& event);
// The local time of the latest such event ("yyyy/mm/dd hh:mm:ss"), empty when none.
std::string gateEventTime(db::SQLQuery& query, const std::string& event);

// What another program wrote while the gate was up: from the gate's log (programs that have
// left) and from the server's statistics of those still attached (which also shows a program
// that skipped the database triggers). Leaves out this attachment, `closer` (the close's own)
// and the tool's programs; tables of the tool's own (TMP_*) and the catalog are not counted.
using GatedWrite = report::WriteWhileOff;
std::vector<GatedWrite> writesWhileGated(db::SQLQuery& query, std::int64_t closer = 0);

}  // namespace kestrane::rollover
