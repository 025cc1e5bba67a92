#pragma once
// The check of a backup by restore: restored into a scratch database whose row counts must
// equal the ones gbak reported while writing it.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "db/sql_connection.h"
#include "maintenance/backup_plan.h"

namespace kestrane::maintenance {

// The verify log's line that says the backup passed. The backup catalog reads it back from
// every verify log ever written, so it is a line of the log's format, fixed where it is read;
// the words of the log around it are made above this layer.
inline constexpr const char* kVerifiedLine = "驗證: 通過";

// Records per table, by table name.
using TableCounts = std::map<std::string, long long>;

// The per-table counts in gbak -v's backup output: the last "gbak:N records written" after
// each "gbak:    writing data for table X".
TableCounts gbakBackupCounts(const std::string& verboseOutput);

// The rows of every user table of `database`, opened with the settings' user, password and
// driver. Throws when the database cannot be opened.
TableCounts tableRowCounts(const db::SettingsFiles& settings, const std::string& database);

// The first table whose rows differ between what gbak reported and what was found.
struct CountDifference {
  enum class Kind {
    missing,  // reported, not found
    differs,  // found with another count
    extra,    // found, never reported
  };
  Kind kind = Kind::differs;
  std::string table;
  long long reported = 0;
  long long found = 0;
  bool operator==(const CountDifference&) const = default;
};
// nullopt when `found` has exactly the tables and counts of `reported`; else the first
// difference (reported tables first, in name order).
std::optional<CountDifference> countDifference(const TableCounts& reported,
                                               const TableCounts& found);

// How a backup ended, as far as this layer can tell.
enum class BackupEnd {
  verified,       // restored, every table's rows as gbak reported (`reported`)
  gbakFailed,     // gbak ended with `gbakStatus`
  notChecked,     // gbak ended well; no check was asked for
  noCounts,       // the log has no per-table counts of gbak's to check against
  restoreFailed,  // gbak could not restore it (`restoreStatus`, details)
  unopenable,     // the restored database could not be opened (details)
  incomplete,     // its rows differ from gbak's counts (`difference`)
  checkFailed,    // the check itself stopped on an error (`error`)
  notDone,        // the backup did not run to its end: an error (`error`)
};

struct BackupCheck {
  std::string backupFile;
  std::uintmax_t size = 0;  // bytes of the backup file, 0 when there is none
  int gbakStatus = 0;
  bool verified = false;
  BackupEnd end = BackupEnd::notChecked;
  int restoreStatus = 0;                      // restoreFailed
  std::optional<CountDifference> difference;  // incomplete
  TableCounts reported;                       // gbak's counts the check read from the log
  std::exception_ptr error;                   // checkFailed, notDone
  std::string logFile;
  std::string verifyLogFile;  // "" when the backup was not checked
  std::string details;        // gbak's or the driver's own words behind the end, or ""
};

// After go.sh ended with `gbakStatus`: restores the backup into a scratch database in a
// private temporary folder (gbak -c, embedded), compares its rows with gbak's counts in the
// log and removes the scratch database. The verify log is the caller's to write (its words
// are made above this layer): writeVerifyLog. `settings` gives the driver to open the
// scratch database with.
BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder);
// The end of a backup that was not checked: gbak's status and the file.
BackupCheck uncheckedBackup(const BackupPlan& plan, int gbakStatus);

// Writes <stamp>.verify.log (0600) beside the backup: `report`, then each table gbak reported
// with its rows. Throws when it cannot.
void writeVerifyLog(const BackupCheck& check, const std::string& report);

}  // namespace kestrane::maintenance
