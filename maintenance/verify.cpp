/*
 * Checks a finished backup by restoring it and comparing row counts. checkBackup starts from
 * uncheckedBackup, parses what gbak reported from the log, restores into a scratch database,
 * counts the rows there and stops at the first step that fails, leaving the reason in check.end.
 * The restored copy also supplies the period start, which is then added to the backup's catalog
 * entry. writeVerifyLog is a separate call that stores the caller's report followed by the
 * reported counts.
 */
#include "maintenance/verify.h"

#include <filesystem>
#include <sstream>

#include "db/error.h"
#include "db/sql_query.h"
#include "maintenance/backup_catalog.h"
#include "maintenance/folders.h"
#include "maintenance/gbak.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The period start a store database holds: the latest date among its PUB_PARAM rows, as
// yyyy/mm/dd; "" when there is none.
std::string periodStartIn(const db::SettingsFiles& settings, const std::string& database) {
  db::SettingsFiles other = settings;
  other.database = database;
  db::SQLConnection connection(other);
  db::SQLQuery query(connection);
  std::string latest;
  db::OpenCatalog(query, {"SELECT BEGIN_DATE FROM PUB_PARAM"});
  for (; !query.Eof(); query.Next()) {
    std::string date(platform::trimmed(query.FieldByName("BEGIN_DATE").AsString()));
    // Only ten-character dates count. "2024-03-01" becomes "2024/03/01", and in this fixed-width
    // form text order is date order, so > finds the latest.
    if (date.size() != 10) continue;
    if (date[4] == '-' && date[7] == '-') date[4] = date[7] = '/';
    if (date[4] == '/' && date[7] == '/' && date > latest) latest = date;
  }
  query.Close();
  return latest;
}

// Restores the backup into a new scratch database and compares its rows with gbak's counts;
// `check` gets what went wrong, `periodStart` the period start the backup holds. True when
// they agree.
bool restoreAndCompare(BackupCheck& check, const db::SettingsFiles& settings,
                       const std::string& programFolder, std::string& periodStart) {
  // Declared first and so destroyed last: the restored file and its folder go on every way out,
  // after the connections the helpers opened on it are gone.
  ScratchFolder scratch;
  const std::string restored = joinPath(scratch.path(), "verify.fdb");
  // Embedded: the user only owns the scratch copy; settings that cannot be read are named
  // when the copy is opened below.
  std::string user = gbakUser({});
  try {
    user = gbakUser(db::loadConnectionParams(settings));
  } catch (const std::exception&) {
  }
  const GbakRun run = runGbak(programFolder, user, {}, {"-c", check.backupFile, restored});
  if (run.status != 0) {
    check.details = run.message;
    check.end = BackupEnd::restoreFailed;
    check.restoreStatus = run.status;
    return false;
  }
  TableCounts found;
  // Caught here, apart from checkBackup's own handler, so that a copy that restores but cannot be
  // read ends as unopenable rather than checkFailed.
  try {
    found = tableRowCounts(settings, restored);
  } catch (const std::exception& e) {
    check.details = e.what();
    check.end = BackupEnd::unopenable;
    return false;
  }
  check.difference = countDifference(check.reported, found);
  if (check.difference) {
    check.end = BackupEnd::incomplete;
    return false;
  }
  try {
    periodStart = periodStartIn(settings, restored);
  } catch (const std::exception&) {
    // Not a store database (no PUB_PARAM): the catalog keeps the period start unknown.
  }
  return true;
}

}  // namespace

// Remembers the latest table line and files the record lines after it under that table. For a
// table ITEMS, lines with 20000 and then 20345 records written leave ITEMS at 20345. Record lines
// before the first table line are skipped.
TableCounts gbakBackupCounts(const std::string& verboseOutput) {
  static const std::string kTable = "gbak:    writing data for table ";
  static const std::string kGbak = "gbak:";
  static const std::string kWritten = " records written";
  TableCounts counts;
  std::string table;
  std::istringstream lines(verboseOutput);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (startsWith(line, kTable)) {
      table = std::string(platform::trimmed(line.substr(kTable.size())));
      continue;
    }
    if (table.empty() || !startsWith(line, kGbak) || line.size() < kWritten.size() ||
        line.compare(line.size() - kWritten.size(), kWritten.size(), kWritten) != 0)
      continue;
    // The lengths cannot underflow: the suffix starts with a blank and "gbak:" has none, so prefix
    // and suffix never overlap.
    const std::string number(
        platform::trimmed(line.substr(kGbak.size(), line.size() - kGbak.size() - kWritten.size())));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    counts[table] = std::stoll(number);  // a later progress line for the table replaces it
  }
  return counts;
}

TableCounts tableRowCounts(const db::SettingsFiles& settings, const std::string& database) {
  db::SettingsFiles other = settings;
  other.database = database;
  db::SQLConnection connection(other);
  db::SQLQuery query(connection);
  std::vector<std::string> tables;
  // Keeps the user's persistent tables: system tables, views and other relation types such as
  // global temporary tables are left out, and a NULL flag counts as 0.
  db::OpenCatalog(query, {"SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS",
                          "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL",
                          "AND COALESCE(RDB$RELATION_TYPE, 0) = 0"});
  // The names are collected first because the same query object is reused for the counts below.
  for (; !query.Eof(); query.Next()) tables.push_back(query.FieldByName("NAME").AsString());
  TableCounts counts;
  for (const auto& table : tables) {
    db::OpenCatalog(query, {"SELECT COUNT(*) AS N FROM \"" + table + "\""});
    counts[table] = std::stoll(query.FieldByName("N").AsString());
  }
  query.Close();
  return counts;
}

std::optional<CountDifference> countDifference(const TableCounts& reported,
                                               const TableCounts& found) {
  using Kind = CountDifference::Kind;
  // Stops at the first difference, with the reported tables going first. Reported A 5, B 7 against
  // found A 5, B 6, C 1 gives differs for B with 7 and 6; C is never reached.
  for (const auto& [table, records] : reported) {
    const auto it = found.find(table);
    if (it == found.end()) return CountDifference{Kind::missing, table, records, 0};
    if (it->second != records) return CountDifference{Kind::differs, table, records, it->second};
  }
  for (const auto& [table, records] : found)
    if (!reported.count(table)) return CountDifference{Kind::extra, table, 0, records};
  return std::nullopt;
}

BackupCheck uncheckedBackup(const BackupPlan& plan, int gbakStatus) {
  BackupCheck check;
  check.backupFile = plan.backupFile;
  check.logFile = plan.logFile;
  check.gbakStatus = gbakStatus;
  std::error_code ec;
  const auto size = fs::file_size(plan.backupFile, ec);
  check.size = ec ? 0 : size;
  check.end = gbakStatus != 0 ? BackupEnd::gbakFailed : BackupEnd::notChecked;
  return check;
}

BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder) {
  BackupCheck check = uncheckedBackup(plan, gbakStatus);
  check.verifyLogFile = plan.verifyLogFile;
  if (gbakStatus != 0) return check;
  check.reported = gbakBackupCounts(readText(plan.logFile));
  // Without counts there is nothing to hold the restored rows against, so the restore is not
  // tried.
  if (check.reported.empty()) {
    check.end = BackupEnd::noCounts;
    return check;
  }
  std::string periodStart;
  try {
    // On false, restoreAndCompare has already set check.end. An exception that escapes it is kept
    // in check.error, so the caller can still get at the cause.
    if (!restoreAndCompare(check, settings, programFolder, periodStart)) return check;
  } catch (const std::exception&) {
    check.end = BackupEnd::checkFailed;
    check.error = std::current_exception();
    return check;
  }
  check.verified = true;
  check.end = BackupEnd::verified;
  // The entry is rewritten only when it can be read and a period start was found; a missing one is
  // not created here.
  if (auto entry = readCatalogEntry(plan.backupFile); entry && !periodStart.empty()) {
    entry->periodStart = periodStart;
    writeCatalogEntry(plan.backupFile, *entry);
  }
  return check;
}

void writeVerifyLog(const BackupCheck& check, const std::string& report) {
  std::string text = report;
  for (const auto& [table, records] : check.reported)
    text += table + ": " + std::to_string(records) + "\n";
  platform::writePrivateFile(check.verifyLogFile, text);
}

}  // namespace kestrane::maintenance
