#pragma once
// The check of a backup by restore: restored into a scratch database whose row counts must
// equal the ones gbak reported while writing it.
#include <cstdint>
#include <map>
#include <string>

#include "db/sql_connection.h"
#include "maintenance/backup_plan.h"

namespace kestrane::maintenance {

// The verify log's verdict lines, read back by the backup catalog.
inline constexpr const char* kVerifiedLine = "驗證: 通過";
inline constexpr const char* kNotVerifiedLine = "驗證: 未通過";

// Records per table, by table name.
using TableCounts = std::map<std::string, long long>;

// The per-table counts in gbak -v's backup output: the last "gbak:N records written" after
// each "gbak:    writing data for table X".
TableCounts gbakBackupCounts(const std::string& verboseOutput);

// The rows of every user table of `database`, opened with the settings' user, password and
// driver. Throws when the database cannot be opened.
TableCounts tableRowCounts(const db::SettingsFiles& settings, const std::string& database);

// "" when `found` has exactly the tables and counts of `reported`; else the first difference,
// in words the operator can act on.
std::string countDifference(const TableCounts& reported, const TableCounts& found);

struct BackupCheck {
  std::string backupFile;
  std::uintmax_t size = 0;  // bytes of the backup file, 0 when there is none
  int gbakStatus = 0;
  bool verified = false;
  std::string reason;  // why it is not verified, or what the restore showed
  std::string logFile;
  std::string verifyLogFile;  // "" when the backup was not checked
  std::string details;        // gbak's or the driver's own words behind the reason, or ""
};

// After go.sh ended with `gbakStatus`: restores the backup into a scratch database in a
// private temporary folder (gbak -c, embedded), compares its rows with gbak's counts in the
// log, removes the scratch database and writes <stamp>.verify.log (0600) beside the backup.
// `settings` gives the driver to open the scratch database with.
BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder);
// The end of a backup that was not checked: gbak's status and the file.
BackupCheck uncheckedBackup(const BackupPlan& plan, int gbakStatus);

// What the window's result box and the CLI show: file, size, verified or not, and why.
// `withDetails`: the 技術細節 line too (the CLI); a box folds it away.
std::string backupReport(const BackupCheck& check, bool withDetails = true);

}  // namespace kestrane::maintenance
