#pragma once
// Step 1 of the year-end as actions of the store, for the window and the CLI alike: the backup
// scripts written for a drive, then gbak run and (when asked) the backup checked by restore.
#include <functional>
#include <optional>
#include <string>

#include "maintenance/backup.h"
#include "store/action_text.h"
#include "store/store.h"

namespace kestrane::store {

using BackupEnvironment = maintenance::BackupEnvironment;
using BackupPlan = maintenance::BackupPlan;
using BackupCheck = maintenance::BackupCheck;

// The program's folder, the system clock, the platform's run and start.
inline BackupEnvironment defaultBackupEnvironment() {
  return maintenance::defaultBackupEnvironment();
}

// The drive the backup goes to unless the operator names another.
inline constexpr const char* kDefaultBackupDrive = maintenance::kBackupDefaultDrive;

// The scripts for a backup of the store's database to `driveText` (one letter), written and
// ready to run; nothing when the text is not one letter (nothing is written then; the caller
// says kBadBackupDrive). Throws when the store's settings cannot be read or a script cannot be
// written.
std::optional<BackupPlan> planBackup(const Store& store, const std::string& driveText,
                                     const BackupEnvironment& environment);

// Runs the plan to its end and checks the backup by restore when `verify`. Never throws: what
// went wrong is the result's end. `onStep` gets each step as it starts, in the operator's
// words (a busy box shows it).
BackupCheck runBackup(const Store& store, const BackupPlan& plan,
                      const BackupEnvironment& environment, bool verify,
                      const std::function<void(const std::string&)>& onStep = {});

// The check by restore after go.sh ended with `gbakStatus` (maintenance::checkBackup), with
// its verify log written beside the backup in the words of backupText. Throws when the log
// cannot be written.
BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder);

}  // namespace kestrane::store
