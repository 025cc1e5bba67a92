#pragma once
// One close at a time per store database, whoever starts it and from where. The claim is a
// row lock: a transaction held beside the close's own work, on the close's own attachment,
// updates row 1 of TMP_CLOSE_LOCK and keeps it uncommitted until the close ends. Whatever ends
// that attachment (a killed process, a lost link, a DBA deleting it) ends the close's work
// with it, so a claim is never lost while its close goes on. A second close meets the lock at
// once and is refused before it changes anything. Row 2 records who closed last, when, and how
// far the close got; its attachment is the close's.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

struct CloseRecord {
  std::int64_t attachmentId = 0;  // the close's attachment
  std::string startedAt;          // local time of the machine that started it
  std::string host;
  std::string program;
  long pid = 0;
  std::string periodEnd;
  std::string committedAt;    // empty until the run transaction committed
  std::string followUpAt;     // empty until the follow-up program was started
  std::string remoteAddress;  // as the server sees the close's attachment, while it lives
  bool attached = false;      // the close's attachment is still there
};

// How long a close waits for what an earlier close of this database left on the server (a
// killed close's attachment is cleaned up there after the process is gone), telling `note`.
struct ClaimRules {
  int waitSeconds = 120;
  std::function<void(const std::string&)> note;
};
// KESTRANE_REMAINS_WAIT_SECONDS, else 120.
int defaultRemainsWaitSeconds();

class CloseClaim {
 public:
  // Takes the claim on `query`'s own attachment and records this close in row 2. A claim held
  // by a close of this machine whose process is gone (its attachment still being cleaned up
  // by the server) is waited for; then, before any scratch table is touched, so is the
  // attachment of the last close. Throws Refusal naming the close that holds it, or what is
  // still there when the wait runs out.
  static std::unique_ptr<CloseClaim> take(db::SQLQuery& query, const PeriodEnd& periodEnd,
                                          const ClaimRules& rules = {});
  ~CloseClaim();  // lets the claim go (rolls its transaction back)
  CloseClaim(const CloseClaim&) = delete;
  CloseClaim& operator=(const CloseClaim&) = delete;

  std::int64_t attachmentId() const { return attachmentId_; }

 private:
  CloseClaim() = default;
  std::unique_ptr<db::driver::HeldTransaction> held_;
  std::int64_t attachmentId_ = 0;
};

// Whether another close holds the claim now: a held transaction tries it and lets go at once.
bool claimHeldElsewhere(db::SQLQuery& query);
// Whether the close of `record` ran on this machine in a process that is gone now.
bool closeProcessGone(const CloseRecord& record);

// The attachment of the close that holds the claim, ended (its transaction rolled back) for a
// close whose machine is gone; waits, bounded, until the server has let it go. Throws when the
// claim is not held, or the attachment cannot be ended.
void releaseClaim(db::SQLQuery& query, const CloseRecord& holder, const ClaimRules& rules);

// Row 2: the close running now or the last one; nullopt when no close was ever recorded.
std::optional<CloseRecord> lastClose(db::SQLQuery& query);

// Inside the run transaction, before its commit: the close is marked committed with it.
void recordCommitted(db::SQLQuery& query);
// After the follow-up program was started.
void recordFollowUpStarted(db::SQLQuery& query);

}  // namespace kestrane::rollover
