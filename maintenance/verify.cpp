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
    if (date.size() != 10) continue;
    if (date[4] == '-' && date[7] == '-') date[4] = date[7] = '/';
    if (date[4] == '/' && date[7] == '/' && date > latest) latest = date;
  }
  query.Close();
  return latest;
}

// Restores `backupFile` into a new scratch database and compares its rows with `reported`.
// Returns "" when they agree, else why not; `periodStart` gets the period start the backup
// holds.
std::string restoreAndCompare(const std::string& backupFile, const TableCounts& reported,
                              const db::SettingsFiles& settings, const std::string& programFolder,
                              std::string& periodStart, std::string& details) {
  ScratchFolder scratch;
  const std::string restored = joinPath(scratch.path(), "verify.fdb");
  // Embedded: the user only owns the scratch copy; settings that cannot be read are named
  // when the copy is opened below.
  std::string user = gbakUser({});
  try {
    user = gbakUser(db::loadConnectionParams(settings));
  } catch (const std::exception&) {
  }
  const GbakRun run = runGbak(programFolder, user, {}, {"-c", backupFile, restored});
  if (run.status != 0) {
    details = run.message;
    return "備份檔無法還原（gbak 結束碼 " + std::to_string(run.status) +
           "，訊息在技術細節）；這份備份不能用，請再備份一次";
  }
  TableCounts found;
  try {
    found = tableRowCounts(settings, restored);
  } catch (const std::exception& e) {
    details = e.what();
    return "還原的資料庫無法開啟（原因在技術細節）；請再備份一次";
  }
  const std::string difference = countDifference(reported, found);
  if (!difference.empty()) return difference + "；這份備份不完整，請再備份一次";
  try {
    periodStart = periodStartIn(settings, restored);
  } catch (const std::exception&) {
    // Not a store database (no PUB_PARAM): the catalog keeps the period start unknown.
  }
  return {};
}

void writeVerifyLog(const BackupCheck& check, const TableCounts& counts) {
  std::string text = backupReport(check);
  for (const auto& [table, records] : counts) text += table + ": " + std::to_string(records) + "\n";
  platform::writePrivateFile(check.verifyLogFile, text);
}

}  // namespace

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
  db::OpenCatalog(query, {"SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS",
                          "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL",
                          "AND COALESCE(RDB$RELATION_TYPE, 0) = 0"});
  for (; !query.Eof(); query.Next()) tables.push_back(query.FieldByName("NAME").AsString());
  TableCounts counts;
  for (const auto& table : tables) {
    db::OpenCatalog(query, {"SELECT COUNT(*) AS N FROM \"" + table + "\""});
    counts[table] = std::stoll(query.FieldByName("N").AsString());
  }
  query.Close();
  return counts;
}

std::string countDifference(const TableCounts& reported, const TableCounts& found) {
  for (const auto& [table, records] : reported) {
    const auto it = found.find(table);
    if (it == found.end()) return "資料表 " + table + " 在還原的資料庫中不存在";
    if (it->second != records)
      return "資料表 " + table + ": gbak 備份 " + std::to_string(records) + " 筆，還原後 " +
             std::to_string(it->second) + " 筆";
  }
  for (const auto& [table, records] : found)
    if (!reported.count(table)) return "資料表 " + table + " 不在 gbak 的備份記錄中";
  return {};
}

BackupCheck uncheckedBackup(const BackupPlan& plan, int gbakStatus) {
  BackupCheck check;
  check.backupFile = plan.backupFile;
  check.logFile = plan.logFile;
  check.gbakStatus = gbakStatus;
  std::error_code ec;
  const auto size = fs::file_size(plan.backupFile, ec);
  check.size = ec ? 0 : size;
  if (gbakStatus != 0)
    check.reason = "gbak 失敗 (結束碼 " + std::to_string(gbakStatus) + ")；請看記錄檔 " +
                   plan.logFile + " 找出原因，處理後再備份一次";
  else
    check.reason = "未驗證；要以還原證明這份備份，請執行 kestrane-cli backup --verify";
  return check;
}

BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder) {
  BackupCheck check = uncheckedBackup(plan, gbakStatus);
  check.verifyLogFile = plan.verifyLogFile;
  TableCounts reported;
  if (gbakStatus == 0) {
    reported = gbakBackupCounts(readText(plan.logFile));
    if (reported.empty()) {
      check.reason = "記錄檔 " + plan.logFile +
                     " 沒有 gbak 報告的各資料表筆數，無法驗證；請確認 Backup.sh 的 gbak 帶 -v "
                     "參數後再備份一次";
    } else {
      std::string periodStart;
      try {
        check.reason = restoreAndCompare(plan.backupFile, reported, settings, programFolder,
                                         periodStart, check.details);
      } catch (const std::exception& e) {
        // The tool's own words are the reason; a driver's go to the details.
        const std::string said = e.what();
        if (!said.empty() && static_cast<unsigned char>(said.front()) >= 0x80) {
          check.reason = said;
        } else {
          check.details = said;
          check.reason = "無法驗證這份備份（原因在技術細節）；請處理後再備份一次";
        }
      }
      if (check.reason.empty()) {
        check.verified = true;
        if (auto entry = readCatalogEntry(plan.backupFile); entry && !periodStart.empty()) {
          entry->periodStart = periodStart;
          writeCatalogEntry(plan.backupFile, *entry);
        }
        check.reason = "已還原到暫存資料庫，" + std::to_string(reported.size()) +
                       " 個資料表的筆數都與 gbak 備份時相同";
      }
    }
  }
  writeVerifyLog(check, reported);
  return check;
}

std::string backupReport(const BackupCheck& check, bool withDetails) {
  std::string text = "備份檔: " + check.backupFile + "\n";
  text += "大小: " + fileSizeText(check.size) + "\n";
  if (!check.verifyLogFile.empty())
    text += std::string(check.verified ? kVerifiedLine : kNotVerifiedLine) + "\n";
  text += "說明: " + check.reason + "\n";
  text += "gbak 記錄檔: " + check.logFile + "\n";
  if (withDetails && !check.details.empty()) text += "技術細節: " + check.details + "\n";
  return text;
}

}  // namespace kestrane::maintenance
