#pragma once
// One close at a time per store database, whoever starts it and from where. The claim is a
// row lock: a transaction of a second attachment updates row 1 of TMP_CLOSE_LOCK and holds it,
// uncommitted, until the close ends (the server lets it go with the attachment when a process
// dies). A second close meets the lock at once and is refused before it changes anything. Row 2
// records who closed last, when, and how far the close got; its attachment is the claim's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

struct CloseRecord {
  std::int64_t attachmentId = 0;  // the claim's attachment while the close runs
  std::string startedAt;          // local time of the machine that started it
  std::string host;
  std::string program;
  long pid = 0;
  std::string periodEnd;
  std::string committedAt;    // empty until the run transaction committed
  std::string followUpAt;     // empty until the follow-up program was started
  std::string remoteAddress;  // as the server sees the claim's attachment, while it lives
  bool running = false;       // the claim's attachment is still there
};

class CloseClaim {
 public:
  // Takes the claim on the database `query` is connected to (a second attachment with the same
  // settings) and records this close in row 2. Throws Refusal naming the close that holds it.
  static std::unique_ptr<CloseClaim> take(db::SQLQuery& query, const PeriodEnd& periodEnd);
  ~CloseClaim();  // lets the claim go (rolls its transaction back)
  CloseClaim(const CloseClaim&) = delete;
  CloseClaim& operator=(const CloseClaim&) = delete;

  std::int64_t attachmentId() const { return attachmentId_; }

 private:
  explicit CloseClaim(const db::SettingsFiles& files);
  db::SQLConnection connection_;
  db::SQLQuery query_;
  std::int64_t attachmentId_ = 0;
  bool held_ = false;
};

// Row 2: the close running now or the last one; nullopt when no close was ever recorded.
std::optional<CloseRecord> lastClose(db::SQLQuery& query);

// Inside the run transaction, before its commit: the close is marked committed with it.
void recordCommitted(db::SQLQuery& query);
// After the follow-up program was started.
void recordFollowUpStarted(db::SQLQuery& query);

// "2026/12/16 18:02:11 由 hq-pc（192.168.1.5，kestrane-cli，PID 4242）開始結轉到 2004/12/31"
std::string describeClose(const CloseRecord& record);

// For a refused re-run of the period the last close carried forward: what is still to do
// when that close stopped after its commit (the follow-up program never started). Empty
// when nothing is left.
std::string unfinishedCloseNote(const CloseRecord& record, const std::string& programFolder);

}  // namespace kestrane::rollover
