#include "rollover/close_claim.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <variant>

#include "db/catalog.h"
#include "db/error.h"
#include "db/transaction.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/attachments.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
#include "rollover/refusal.h"
#include "rollover/summary_text.h"

namespace kestrane::rollover {
namespace {

constexpr const char* kLockTable = "TMP_CLOSE_LOCK";

std::string nowText() {
  return platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S");
}

std::string text(const db::Value& value) {
  return db::isNull(value) ? std::string() : std::string(platform::trimmed(db::valueToText(value)));
}

// Row 1, committed: a claim is an update of it that stays uncommitted, so that whoever tries
// the same update (a close, the pre-flight's look) meets the lock. A claim's own insert would
// stay invisible to them.
void ensureClaimRow(db::SQLQuery& query) {
  try {
    db::ExecStatement(query, {"INSERT INTO TMP_CLOSE_LOCK (ID) SELECT 1 FROM RDB$DATABASE WHERE "
                              "NOT EXISTS (SELECT 1 FROM TMP_CLOSE_LOCK WHERE ID = 1)"});
  } catch (const db::DbError&) {
    // Another close made it at the same moment.
  }
}

// Two closes may both find the table missing; the one whose CREATE loses finds it made.
void ensureLockTable(db::SQLQuery& query) {
  if (!db::TableMissing(query, kLockTable)) {
    query.Close();
    ensureClaimRow(query);
    return;
  }
  try {
    db::ExecStatement(query, {
                                 "CREATE TABLE TMP_CLOSE_LOCK (ID INTEGER NOT NULL PRIMARY KEY, "
                                 "ATTACHMENT_ID BIGINT, STARTED_AT VARCHAR(19), "
                                 "HOST VARCHAR(255), PROGRAM VARCHAR(255), PID INTEGER, "
                                 "PERIOD_END VARCHAR(10), COMMITTED_AT VARCHAR(19), "
                                 "FOLLOW_UP_AT VARCHAR(19))",
                             });
  } catch (const db::DbError&) {
    if (db::TableMissing(query, kLockTable)) throw;
  }
  query.Close();
  ensureClaimRow(query);
}

// Whether a statement failed on a row another transaction holds.
bool heldByAnother(const db::DbError& e) {
  return e.sqlState() == "40001" || e.sqlState() == "23000";
}

// Row 1 updated (or made) in one statement, so the claim is one call in its transaction.
constexpr const char* kClaimRow =
    "EXECUTE BLOCK AS BEGIN UPDATE TMP_CLOSE_LOCK SET ATTACHMENT_ID = CURRENT_CONNECTION WHERE "
    "ID = 1; IF (ROW_COUNT = 0) THEN INSERT INTO TMP_CLOSE_LOCK (ID, ATTACHMENT_ID) VALUES (1, "
    "CURRENT_CONNECTION); END";

std::int64_t currentAttachment(db::SQLQuery& query) {
  const auto id = db::ReadRows(query, {"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"});
  return static_cast<std::int64_t>(db::valueToNumber(id[0][0]));
}

// Waits, bounded, until the attachment of the last close (a killed one's, still being cleaned
// up by the server) is gone: scratch tables dropped and made again meanwhile can break the
// database on Firebird 3.0.
void waitForEarlierClose(db::SQLQuery& query, std::int64_t own, const ClaimRules& rules) {
  const auto last = lastClose(query);
  if (!last || !last->attached || last->attachmentId == own || last->attachmentId == 0) return;
  const auto left = waitUntilGone(query, {last->attachmentId}, rules.waitSeconds,
                                  earlierCloseCleanUp(*last), rules.note);
  if (!left.empty())
    throw Refusal(RefusalKind::claimHeld, earlierCloseStayed(*last, rules.waitSeconds));
}

}  // namespace

int defaultRemainsWaitSeconds() {
  return platform::secondsSetting("KESTRANE_REMAINS_WAIT_SECONDS", 120);
}

bool closeProcessGone(const CloseRecord& record) {
  return record.pid > 0 && !record.host.empty() && record.host == platform::hostName() &&
         !platform::processAlive(record.pid);
}

CloseClaim::~CloseClaim() = default;  // the held transaction rolls back

std::unique_ptr<CloseClaim> CloseClaim::take(db::SQLQuery& query, const PeriodEnd& periodEnd,
                                             const ClaimRules& rules) {
  ensureLockTable(query);
  std::unique_ptr<CloseClaim> claim(new CloseClaim());
  claim->attachmentId_ = currentAttachment(query);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto lastNote = start - std::chrono::seconds(5);
  for (;;) {
    try {
      // No wait: a close that holds the claim answers at once.
      auto held = query.connection().hold(0);
      held->execute(kClaimRow, {});
      claim->held_ = std::move(held);
      break;
    } catch (const db::DbError& e) {
      if (!heldByAnother(e)) throw;
      const auto holder = lastClose(query);
      const auto waited =
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
      // A close of this machine that was killed: the server still cleans up its attachment.
      if (!holder || !closeProcessGone(*holder) || waited >= rules.waitSeconds)
        throw Refusal(RefusalKind::claimHeld, runningRefusal(holder));
      if (platform::stopRequested()) throw Stopped();
      if (rules.note && Clock::now() - lastNote >= std::chrono::seconds(5)) {
        rules.note(stoppedCloseWaitNote(*holder, waited, rules.waitSeconds));
        lastNote = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  waitForEarlierClose(query, claim->attachmentId_, rules);
  // The period's check and the record of this close in one transaction (one start and one
  // commit to a server instead of one each per statement).
  db::Transaction record(query.connection());
  // A close that ended while this one waited at its question closed the period: seen before
  // anything is rebuilt, and row 2 still tells what that close did.
  checkPeriodOpen(query, periodEnd);
  const std::vector<std::pair<std::string, db::Value>> values = {
      {"ATTACHMENT_ID", db::Value(claim->attachmentId_)},
      {"STARTED_AT", db::Value(nowText())},
      {"HOST", db::Value(platform::hostName())},
      {"PROGRAM", db::Value(platform::programName())},
      {"PID", db::Value(static_cast<std::int64_t>(platform::processId()))},
      {"PERIOD_END", db::Value(periodEnd.text())},
  };
  const auto rows = db::ReadRows(query, {"SELECT COUNT(*) FROM TMP_CLOSE_LOCK WHERE ID = 2"});
  if (db::valueToNumber(rows[0][0]) == 0)
    db::ExecWithParams(query,
                       {"INSERT INTO TMP_CLOSE_LOCK (ID, ATTACHMENT_ID, STARTED_AT, HOST, "
                        "PROGRAM, PID, PERIOD_END) VALUES (2, :ATTACHMENT_ID, :STARTED_AT, "
                        ":HOST, :PROGRAM, :PID, :PERIOD_END)"},
                       values);
  else
    db::ExecWithParams(query,
                       {"UPDATE TMP_CLOSE_LOCK SET ATTACHMENT_ID = :ATTACHMENT_ID, STARTED_AT = "
                        ":STARTED_AT, HOST = :HOST, PROGRAM = :PROGRAM, PID = :PID, PERIOD_END "
                        "= :PERIOD_END, COMMITTED_AT = NULL, FOLLOW_UP_AT = NULL WHERE ID = 2"},
                       values);
  record.commit();
  return claim;
}

bool claimHeldElsewhere(db::SQLQuery& query) {
  if (db::TableMissing(query, kLockTable)) {
    query.Close();
    return false;
  }
  query.Close();
  try {
    auto held = query.connection().hold(0);
    // A change of the value: an update that writes what is there meets no lock.
    held->execute("UPDATE TMP_CLOSE_LOCK SET ATTACHMENT_ID = CURRENT_CONNECTION WHERE ID = 1", {});
    return false;  // rolled back as it goes
  } catch (const db::DbError& e) {
    if (heldByAnother(e)) return true;
    throw;
  }
}

void releaseClaim(db::SQLQuery& query, const CloseRecord& holder, const ClaimRules& rules) {
  if (!claimHeldElsewhere(query)) throw Said(kNoClaimToRelease);
  if (holder.attachmentId == 0 || !holder.attached) throw Said(claimHolderNotFound(holder));
  db::ExecWithParam(query, {"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"}, "ID",
                    db::Value(holder.attachmentId));
  const auto left = waitUntilGone(query, {holder.attachmentId}, rules.waitSeconds,
                                  kEndingEarlierClose, rules.note);
  if (!left.empty()) throw Said(releaseTimedOut(rules.waitSeconds));
}

std::optional<CloseRecord> lastClose(db::SQLQuery& query) {
  if (db::TableMissing(query, kLockTable)) {
    query.Close();
    return std::nullopt;
  }
  // The recorded attachment is the close's only while its process matches too: attachment ids
  // start again at 1 in a database restored from a backup, where the id a close recorded may
  // now be anybody's. Every close sends its process id when it attaches.
  const auto rows = db::ReadRows(
      query, {"SELECT L.ATTACHMENT_ID, L.STARTED_AT, L.HOST, L.PROGRAM, L.PID, L.PERIOD_END, "
              "L.COMMITTED_AT, L.FOLLOW_UP_AT, A.MON$REMOTE_ADDRESS, A.MON$ATTACHMENT_ID "
              "FROM TMP_CLOSE_LOCK L LEFT JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = "
              "L.ATTACHMENT_ID AND (L.PID IS NULL OR A.MON$REMOTE_PID = L.PID) WHERE L.ID = 2"});
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  CloseRecord record;
  record.attachmentId = db::isNull(r[0]) ? 0 : static_cast<std::int64_t>(db::valueToNumber(r[0]));
  record.startedAt = text(r[1]);
  record.host = text(r[2]);
  record.program = text(r[3]);
  record.pid = db::isNull(r[4]) ? 0 : static_cast<long>(db::valueToNumber(r[4]));
  record.periodEnd = text(r[5]);
  record.committedAt = text(r[6]);
  record.followUpAt = text(r[7]);
  record.remoteAddress = text(r[8]);
  record.attached = !db::isNull(r[9]);
  return record;
}

void recordCommitted(db::SQLQuery& query) {
  db::ExecWithParam(query, {"UPDATE TMP_CLOSE_LOCK SET COMMITTED_AT = :COMMITTED_AT WHERE ID = 2"},
                    "COMMITTED_AT", db::Value(nowText()));
}

void recordFollowUpStarted(db::SQLQuery& query) {
  db::ExecWithParam(query, {"UPDATE TMP_CLOSE_LOCK SET FOLLOW_UP_AT = :FOLLOW_UP_AT WHERE ID = 2"},
                    "FOLLOW_UP_AT", db::Value(nowText()));
}

}  // namespace kestrane::rollover
