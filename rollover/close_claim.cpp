#include "rollover/close_claim.h"

#include <variant>

#include "db/catalog.h"
#include "db/error.h"
#include "db/transaction.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
#include "rollover/refusal.h"

namespace kestrane::rollover {
namespace {

constexpr const char* kLockTable = "TMP_CLOSE_LOCK";

std::string nowText() {
  return platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S");
}

std::string text(const db::Value& value) {
  return db::isNull(value) ? std::string() : std::string(platform::trimmed(db::valueToText(value)));
}

// Two closes may both find the table missing; the one whose CREATE loses finds it made.
void ensureLockTable(db::SQLQuery& query) {
  if (!db::TableMissing(query, kLockTable)) return;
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
}

// Whether a statement failed on a row another transaction holds.
bool heldByAnother(const db::DbError& e) {
  return e.sqlState() == "40001" || e.sqlState() == "23000";
}

}  // namespace

CloseClaim::CloseClaim(const db::SettingsFiles& files) : connection_(files), query_(connection_) {}

CloseClaim::~CloseClaim() {
  query_.Close();
  if (held_) connection_.rollback();  // never throws; a dead attachment let it go already
}

std::unique_ptr<CloseClaim> CloseClaim::take(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  ensureLockTable(query);
  std::unique_ptr<CloseClaim> claim(new CloseClaim(query.connection().settingsFiles()));
  db::SQLQuery& own = claim->query_;
  try {
    // No wait: a close that holds the claim answers at once.
    claim->connection_.startTransaction(0);
    claim->held_ = true;
    db::ExecStatement(own, {"UPDATE TMP_CLOSE_LOCK SET ATTACHMENT_ID = CURRENT_CONNECTION "
                            "WHERE ID = 1"});
    const auto mine = db::ReadRows(own, {"SELECT COUNT(*) FROM TMP_CLOSE_LOCK WHERE ID = 1 AND "
                                         "ATTACHMENT_ID = CURRENT_CONNECTION"});
    if (db::valueToNumber(mine[0][0]) == 0)
      db::ExecStatement(own, {"INSERT INTO TMP_CLOSE_LOCK (ID, ATTACHMENT_ID) VALUES (1, "
                              "CURRENT_CONNECTION)"});
    const auto id = db::ReadRows(own, {"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"});
    claim->attachmentId_ = static_cast<std::int64_t>(db::valueToNumber(id[0][0]));
  } catch (const db::DbError& e) {
    if (!heldByAnother(e)) throw;
    claim.reset();
    const auto holder = lastClose(query);
    std::string who =
        holder && holder->running ? describeClose(*holder) : "另一個結轉剛剛開始（還沒有記下是誰）";
    throw Refusal("這個資料庫正在結轉：" + who +
                  "。\n同一個資料庫一次只能有一個結轉。請等它結束（或向開始它的人確認）後，"
                  "再執行一次：屆時若該期間已經結轉，會顯示已結轉。資料庫沒有任何變更。");
  }
  // A close that ended while this one waited at its question closed the period: seen before
  // anything is rebuilt, and row 2 still tells what that close did.
  try {
    checkPeriodOpen(query, periodEnd);
  } catch (...) {
    claim.reset();
    throw;
  }
  // Row 2 is written by the close's own attachment: the claim's transaction holds row 1 only.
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
  return claim;
}

std::optional<CloseRecord> lastClose(db::SQLQuery& query) {
  if (db::TableMissing(query, kLockTable)) {
    query.Close();
    return std::nullopt;
  }
  const auto rows = db::ReadRows(
      query, {"SELECT L.ATTACHMENT_ID, L.STARTED_AT, L.HOST, L.PROGRAM, L.PID, L.PERIOD_END, "
              "L.COMMITTED_AT, L.FOLLOW_UP_AT, A.MON$REMOTE_ADDRESS, A.MON$ATTACHMENT_ID "
              "FROM TMP_CLOSE_LOCK L LEFT JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = "
              "L.ATTACHMENT_ID WHERE L.ID = 2"});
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
  record.running = !db::isNull(r[9]);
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

std::string describeClose(const CloseRecord& r) {
  std::string where = r.host.empty() ? std::string("另一台電腦") : r.host;
  std::string details;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    details += details.empty() ? part : "，" + part;
  };
  add(r.remoteAddress);
  add(r.program);
  if (r.pid > 0) add("PID " + std::to_string(r.pid));
  if (!details.empty()) where += "（" + details + "）";
  return r.startedAt + " 由 " + where + " 開始結轉到 " + r.periodEnd;
}

std::string unfinishedCloseNote(const CloseRecord& r, const std::string& programFolder) {
  if (r.committedAt.empty() || !r.followUpAt.empty() || r.periodEnd.empty()) return {};
  const auto end = PeriodEnd::parse(r.periodEnd);
  if (!end) return {};
  return "上一次結轉（" + r.periodEnd + "，" + r.committedAt +
         " 完成寫入）在啟動後續程式之前就停止了：後續程式還沒有執行。請執行 " +
         followUpCommandLine(programFolder, *end) + "。";
}

}  // namespace kestrane::rollover
