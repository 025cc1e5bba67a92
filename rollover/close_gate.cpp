/*
 * Keeps other programs out of the database by a connect trigger, and reports what the admitted
 * ones wrote. raiseGate creates the log table if it is missing, then sends the refusal text and
 * two triggers; lowerGate drops those again and leaves the log. All state sits in the database, so
 * another process can ask about the gate, lower it or read its log. The triggers fill
 * TMP_CLOSE_GATE_LOG, noteGateEvent adds its own marks, and gateEventTime and writesWhileGated
 * read it back. These last three cope with a missing log.
 */
#include "rollover/close_gate.h"

#include <algorithm>
#include <cctype>

#include "db/catalog.h"
#include "db/error.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "platform/text.h"
#include "report/captions.h"

namespace kestrane::rollover {
namespace {

// Used for the existence checks; the SQL below spells the name out again, so a rename has to
// change both.
constexpr const char* kLog = "TMP_CLOSE_GATE_LOG";

// A text inside a quoted SQL literal.
std::string quoted(const std::string& text) {
  // Each quote inside is doubled, so O'Brien becomes 'O''Brien' and cannot end the literal early.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Works byte by byte. The cast matters where char is signed: toupper on a negative value is
// undefined.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A program's file name as the gate compares it: without its folder, upper case.
std::string programKey(const std::string& path) {
  // Accepts both separators, as the path may come from either kind of system: C:\Pos\Corvane.exe
  // gives CORVANE.EXE. A path that ends in a separator gives an empty key.
  const auto slash = path.find_last_of("/\\");
  return upper(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Only a plain file name can go into the gate's list as it stands.
bool plainName(const std::string& name) {
  return !name.empty() && name.size() <= 63 &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '_' || c == '-';
         });
}

// NULL reads as an empty text.
std::string text(const db::Value& value) {
  return db::isNull(value) ? std::string() : std::string(platform::trimmed(db::valueToText(value)));
}

std::int64_t number(const db::Value& value) {
  return static_cast<std::int64_t>(db::valueToNumber(value));
}

// `name` goes into the literal unescaped, so pass constants, in upper case as the catalog stores
// unquoted names. COUNT(*) returns a row even when nothing matches, so rows[0][0] exists.
bool triggerExists(db::SQLQuery& query, const char* name) {
  const auto rows = db::ReadRows(
      query,
      {std::string("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = '") + name + "'"});
  return db::valueToNumber(rows[0][0]) > 0;
}

// Both lists are admitted, but writesWhileGated treats them differently: writes of kHandOff are
// listed with a mark, those of kTool are left out.
const std::vector<std::string> kHandOff = {"PELLWORTH.EXE", "CORVANE.EXE"};
const std::vector<std::string> kTool = {"KESTRANE", "KESTRANE-CLI"};

// Compares whole names, so the entries must be upper case like the keys, and a name with .EXE is a
// different entry from one without.
bool among(const std::vector<std::string>& names, const std::string& key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace

const std::vector<std::string>& gateAdmits() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = kTool;
    all.insert(all.end(), kHandOff.begin(), kHandOff.end());
    all.push_back("GBAK");  // a backup only reads
    all.push_back("GBAK.EXE");
    return all;
  }();
  return names;
}

// The empty key is turned away first; otherwise an unknown program would match an empty `closer`.
// `closer` is upper-cased but keeps any folder, so it must be a bare file name.
bool gateAdmits(const std::string& programPath, const std::string& closer) {
  const std::string key = programKey(programPath);
  return !key.empty() && (among(gateAdmits(), key) || key == upper(closer));
}

// The log table is made ahead of the triggers because they name it and could not be compiled
// without it. CREATE OR ALTER lets a gate that is still up be raised again, with the new message
// and list.
void raiseGate(db::SQLQuery& query, const GateOwner& owner) {
  if (db::TableMissing(query, kLog))
    db::ExecStatement(query, {"CREATE TABLE TMP_CLOSE_GATE_LOG (LOGGED_AT TIMESTAMP, "
                              "ATTACHMENT_ID BIGINT, EVENT VARCHAR(8), USER_NAME VARCHAR(63), "
                              "ADDRESS VARCHAR(255), PROCESS VARCHAR(255), TABLE_NAME "
                              "VARCHAR(63), INSERTS BIGINT, UPDATES BIGINT, DELETES BIGINT)"});
  query.Close();
  // The log's emptying, the exception and both triggers sent together as one statement: one
  // round trip and one commit, so the gate goes up whole or not at all.
  std::vector<std::vector<std::string>> statements;
  // Each raise starts the log afresh: CONNECT, WRITES, OFF and ON rows of an earlier gate are gone
  // afterwards.
  statements.push_back({"DELETE FROM TMP_CLOSE_GATE_LOG"});
  // What a kept-out till shows its cashier (in the database's own bytes, as the tills read
  // every other text of it).
  statements.push_back(
      {"CREATE OR ALTER EXCEPTION TMP_CLOSE_GATE_REFUSED " +
       quoted("門市資料庫正在做年度結轉（" + owner.host + " 於 " + owner.startedAt +
              " 開始），收銀與後台程式暫時不能連線，以免銷售沒有扣庫存。請稍候，等結轉"
              "完成並按「" +
              report::kRestoreCaption + "」後再連線；有疑問請洽總部資訊人員。")});
  // Logs one row per table the leaving attachment changed, from the server's own statistics. The
  // EXISTS test skips attachments without a CONNECT row, such as those that connected before the
  // gate went up. A table with 3 inserts and no other change sums to 3 and is logged; one merely
  // read sums to 0 and is not.
  statements.push_back(
      {"CREATE OR ALTER TRIGGER TMP_CLOSE_GATE_OUT ACTIVE ON DISCONNECT POSITION 0 AS BEGIN ",
       "IF (EXISTS (SELECT 1 FROM TMP_CLOSE_GATE_LOG WHERE ATTACHMENT_ID = CURRENT_CONNECTION "
       "AND EVENT = 'CONNECT')) THEN ",
       "INSERT INTO TMP_CLOSE_GATE_LOG (LOGGED_AT, ATTACHMENT_ID, EVENT, USER_NAME, ADDRESS, "
       "PROCESS, TABLE_NAME, INSERTS, UPDATES, DELETES) ",
       "SELECT CURRENT_TIMESTAMP, CURRENT_CONNECTION, 'WRITES', CURRENT_USER, "
       "RDB$GET_CONTEXT('SYSTEM', 'CLIENT_ADDRESS'), RDB$GET_CONTEXT('SYSTEM', "
       "'CLIENT_PROCESS'), T.MON$TABLE_NAME, R.MON$RECORD_INSERTS, R.MON$RECORD_UPDATES, "
       "R.MON$RECORD_DELETES ",
       "FROM MON$ATTACHMENTS A JOIN MON$TABLE_STATS T ON T.MON$STAT_ID = A.MON$STAT_ID "
       "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = T.MON$RECORD_STAT_ID ",
       "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION AND R.MON$RECORD_INSERTS + "
       "R.MON$RECORD_UPDATES + R.MON$RECORD_DELETES > 0 AND T.MON$TABLE_NAME NOT STARTING "
       "WITH 'TMP_' AND T.MON$TABLE_NAME NOT STARTING WITH 'RDB$' AND T.MON$TABLE_NAME NOT "
       "STARTING WITH 'MON$'; ",
       "END"});
  std::string admits;
  // A copy, so that this closer's name does not stay in the shared static list.
  std::vector<std::string> names = gateAdmits();
  const std::string closer = upper(owner.program);
  if (plainName(closer) && !among(names, closer)) names.push_back(closer);
  // Builds 'KESTRANE', 'KESTRANE-CLI' and so on. The trigger below upper-cases and strips folders
  // the way programKey does; change both together, or gateAdmits will disagree with the database.
  // A client that reports no process becomes '' there and is refused.
  for (const auto& name : names) admits += (admits.empty() ? "" : ", ") + quoted(name);
  // From the commit on, a program not in the list is refused at connect.
  statements.push_back(
      {"CREATE OR ALTER TRIGGER TMP_CLOSE_GATE ACTIVE ON CONNECT POSITION 0 AS ",
       "DECLARE P VARCHAR(255); BEGIN ",
       "P = UPPER(COALESCE(RDB$GET_CONTEXT('SYSTEM', 'CLIENT_PROCESS'), '')); ",
       "WHILE (POSITION('/' IN P) > 0) DO P = SUBSTRING(P FROM POSITION('/' IN P) + 1); ",
       "WHILE (POSITION('\\' IN P) > 0) DO P = SUBSTRING(P FROM POSITION('\\' IN P) + 1); ",
       "IF (P NOT IN (" + admits + ")) THEN EXCEPTION TMP_CLOSE_GATE_REFUSED; ",
       "INSERT INTO TMP_CLOSE_GATE_LOG (LOGGED_AT, ATTACHMENT_ID, EVENT, USER_NAME, ADDRESS, "
       "PROCESS) VALUES (CURRENT_TIMESTAMP, CURRENT_CONNECTION, 'CONNECT', CURRENT_USER, "
       "RDB$GET_CONTEXT('SYSTEM', 'CLIENT_ADDRESS'), RDB$GET_CONTEXT('SYSTEM', "
       "'CLIENT_PROCESS')); ",
       "END"});
  db::ExecTogether(query, statements);
}

// A further gate trigger has to be added here and in lowerGate.
bool isGateTrigger(const std::string& name) {
  const auto bare = platform::withoutTrailingBlanks(name);
  return bare == "TMP_CLOSE_GATE" || bare == "TMP_CLOSE_GATE_OUT";
}

// Asks for the connect trigger alone, since the disconnect one keeps nobody out. A NULL inactive
// flag counts as active.
bool gateIsUp(db::SQLQuery& query) {
  const auto rows =
      db::ReadRows(query, {"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = "
                           "'TMP_CLOSE_GATE' AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0"});
  return db::valueToNumber(rows[0][0]) > 0;
}

// Each drop is preceded by its own check, so this can run again after stopping halfway, or where
// no gate was raised.
void lowerGate(db::SQLQuery& query) {
  // The gate first: from this commit on the tills may connect again.
  if (triggerExists(query, "TMP_CLOSE_GATE"))
    db::ExecStatement(query, {"DROP TRIGGER TMP_CLOSE_GATE"});
  if (triggerExists(query, "TMP_CLOSE_GATE_OUT"))
    db::ExecStatement(query, {"DROP TRIGGER TMP_CLOSE_GATE_OUT"});
  // Comes last because the server refuses to drop an exception that a trigger still uses.
  const auto exceptions = db::ReadRows(query, {"SELECT COUNT(*) FROM RDB$EXCEPTIONS WHERE "
                                               "RDB$EXCEPTION_NAME = 'TMP_CLOSE_GATE_REFUSED'"});
  if (db::valueToNumber(exceptions[0][0]) > 0)
    db::ExecStatement(query, {"DROP EXCEPTION TMP_CLOSE_GATE_REFUSED"});
}

// Without a log table the event is dropped silently. `event` must fit the column's 8 characters.
void noteGateEvent(db::SQLQuery& query, const std::string& event) {
  if (db::TableMissing(query, kLog)) {
    query.Close();
    return;
  }
  query.Close();
  db::ExecWithParam(query,
                    {"INSERT INTO TMP_CLOSE_GATE_LOG (LOGGED_AT, ATTACHMENT_ID, EVENT) VALUES "
                     "(CURRENT_TIMESTAMP, CURRENT_CONNECTION, :EVENT)"},
                    "EVENT", db::Value(event));
}

std::string gateEventTime(db::SQLQuery& query, const std::string& event) {
  if (db::TableMissing(query, kLog)) {
    query.Close();
    return {};
  }
  query.Close();
  const auto rows = db::ReadRows(
      query,
      {"SELECT CAST(MAX(LOGGED_AT) AS VARCHAR(24)) FROM TMP_CLOSE_GATE_LOG WHERE EVENT = :EVENT"},
      {{"EVENT", db::Value(event)}});
  // MAX over no rows is NULL and ends as an empty text. Otherwise 2024-03-31 18:05:07.1230 is cut
  // to 19 characters and becomes 2024/03/31 18:05:07.
  std::string stamp = rows.empty() ? std::string() : text(rows[0][0]).substr(0, 19);
  std::replace(stamp.begin(), stamp.end(), '-', '/');
  return stamp;
}

std::vector<GatedWrite> writesWhileGated(db::SQLQuery& query, std::int64_t closer) {
  std::vector<GatedWrite> writes;
  // Both reads must select the same order of columns: attachment, user, address, program, table,
  // then the three counts.
  auto add = [&](const std::vector<db::Value>& r, bool attached) {
    // 0 means that no closer was given, so nothing is left out on its account.
    if (number(r[0]) == closer && closer != 0) return;
    GatedWrite w;
    w.user = text(r[1]);
    w.address = text(r[2]);
    w.program = text(r[3]);
    const std::string key = programKey(w.program);
    if (among(kTool, key)) return;  // the tool's own work
    w.table = text(r[4]);
    w.inserts = number(r[5]);
    w.updates = number(r[6]);
    w.deletes = number(r[7]);
    w.handOff = among(kHandOff, key);
    w.stillAttached = attached;
    writes.push_back(std::move(w));
  };
  // Both reads in one read-only transaction (one start and one end to a server); the
  // monitoring tables' snapshot is taken at their read, after the log's.
  db::ReadTransaction reads(query.connection());
  if (!db::TableMissing(query, kLog)) {
    query.Close();
    for (const auto& r : db::ReadRows(query, {"SELECT ATTACHMENT_ID, USER_NAME, ADDRESS, PROCESS, "
                                              "TABLE_NAME, INSERTS, UPDATES, DELETES FROM "
                                              "TMP_CLOSE_GATE_LOG WHERE EVENT = 'WRITES' ORDER "
                                              "BY LOGGED_AT, TABLE_NAME"}))
      add(r, false);
  }
  query.Close();
  // The system flag leaves out the server's own background attachments. The statistics count from
  // the start of each attachment.
  for (const auto& r : db::ReadRows(
           query, {"SELECT A.MON$ATTACHMENT_ID, A.MON$USER, A.MON$REMOTE_ADDRESS, "
                   "A.MON$REMOTE_PROCESS, T.MON$TABLE_NAME, R.MON$RECORD_INSERTS, "
                   "R.MON$RECORD_UPDATES, R.MON$RECORD_DELETES FROM MON$ATTACHMENTS A JOIN "
                   "MON$TABLE_STATS T ON T.MON$STAT_ID = A.MON$STAT_ID JOIN MON$RECORD_STATS R "
                   "ON R.MON$STAT_ID = T.MON$RECORD_STAT_ID WHERE A.MON$ATTACHMENT_ID <> "
                   "CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0 AND R.MON$RECORD_INSERTS + "
                   "R.MON$RECORD_UPDATES + R.MON$RECORD_DELETES > 0 AND T.MON$TABLE_NAME NOT "
                   "STARTING WITH 'TMP_' AND T.MON$TABLE_NAME NOT STARTING WITH 'RDB$' AND "
                   "T.MON$TABLE_NAME NOT STARTING WITH 'MON$' ORDER BY A.MON$ATTACHMENT_ID, "
                   "T.MON$TABLE_NAME"}))
    add(r, true);
  return writes;
}

}  // namespace kestrane::rollover
