/*
 * Reads Firebird's monitoring table to list the other connections to the database, and ends chosen
 * ones by deleting their rows there. otherAttachments marks which ones belong to an earlier close
 * or pass the gate, and the caller decides what to do with them. endAttachments sends its deletes
 * first and then relies on waitUntilGone, which polls until the ids have left, since a connection
 * may outlast its delete for a while.
 */
#include "rollover/attachments.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/error.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/close_gate.h"
#include "rollover/summary_text.h"

namespace kestrane::rollover {
namespace {

std::string text(const db::Value& value) {
  return db::isNull(value) ? std::string() : std::string(platform::trimmed(db::valueToText(value)));
}

std::string serverTime(std::string stamp) {
  // Nineteen characters hold the date and the time to the second; the fraction behind them is
  // dropped. An empty stamp stays empty.
  stamp = stamp.substr(0, 19);
  std::replace(stamp.begin(), stamp.end(), '-', '/');
  return stamp;
}

// Firebird keeps one snapshot of the monitoring tables per transaction, so repeated calls see a
// departure only if each read gets a new transaction.
std::vector<std::int64_t> stillAttached(db::SQLQuery& query, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> there;
  for (const auto& row : db::ReadRows(query, {"SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS"})) {
    const auto id = static_cast<std::int64_t>(db::valueToNumber(row[0]));
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) there.push_back(id);
  }
  return there;
}

}  // namespace

std::vector<OtherAttachment> otherAttachments(db::SQLQuery& query,
                                              std::optional<std::int64_t> earlierClose) {
  // The inner cast drops a time zone where the column carries one, which leaves text in the shape
  // serverTime cuts.
  const auto rows = db::ReadRows(
      query, {"SELECT MON$ATTACHMENT_ID, MON$USER, MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, "
              "CAST(CAST(MON$TIMESTAMP AS TIMESTAMP) AS VARCHAR(24)), MON$REMOTE_PID FROM "
              "MON$ATTACHMENTS WHERE "
              "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0 ORDER BY "
              "MON$TIMESTAMP"});
  std::vector<OtherAttachment> others;
  for (const auto& r : rows) {
    OtherAttachment a;
    a.id = static_cast<std::int64_t>(db::valueToNumber(r[0]));
    a.user = text(r[1]);
    a.remoteAddress = text(r[2]);
    a.program = text(r[3]);
    a.since = serverTime(text(r[4]));
    a.pid = static_cast<long>(db::valueToNumber(r[5]));
    a.earlierClose = earlierClose && *earlierClose == a.id;
    a.admitted = gateAdmits(a.program, platform::programName());
    others.push_back(std::move(a));
  }
  return others;
}

std::vector<std::int64_t> waitUntilGone(db::SQLQuery& query, std::vector<std::int64_t> ids,
                                        int seconds, const std::string& what,
                                        const std::function<void(const std::string&)>& note) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto start = Clock::now();
  auto lastNote = start;
  for (;;) {
    // The list only shrinks, so an id once seen gone is not waited for again.
    ids = stillAttached(query, ids);
    if (ids.empty()) return ids;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    // Checked after the look at the server, so a limit of 0 still looks once. Running out of time
    // is reported by returning the remaining ids, whereas a stop request throws.
    if (waited.count() >= seconds) return ids;
    if (platform::stopRequested()) throw Stopped();
    if (note && Clock::now() - lastNote >= std::chrono::seconds(5)) {
      note(waitingNote(what, static_cast<long>(waited.count()), seconds));
      lastNote = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::vector<OtherAttachment> endAttachments(db::SQLQuery& query,
                                            const std::vector<OtherAttachment>& attachments,
                                            int seconds,
                                            const std::function<void(const std::string&)>& note) {
  std::vector<std::int64_t> ids;
  for (const auto& a : attachments) {
    // An attachment that went by itself meanwhile is no error.
    db::ExecWithParam(query, {"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"}, "ID",
                      db::Value(a.id));
    // Ids are gathered over the whole loop so that the connections share one time limit instead of
    // waiting one after another.
    ids.push_back(a.id);
  }
  const auto left = waitUntilGone(query, ids, seconds, kEndedLeaving, note);
  std::vector<OtherAttachment> ended;
  for (const auto& a : attachments)
    if (std::find(left.begin(), left.end(), a.id) == left.end()) ended.push_back(a);
  // If even one stays, the caller gets the exception and not the list, although the others have
  // already ended.
  if (!left.empty()) throw Said(attachmentsStayed(ids.size(), left.size(), seconds));
  return ended;
}

}  // namespace kestrane::rollover
