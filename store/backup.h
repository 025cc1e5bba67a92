#pragma once
// Step 1 of the year-end as actions of the store, for the window and the CLI alike: the backup
// scripts written for a drive, then gbak run and (when asked) the backup checked by restore.
#include <functional>
#include <optional>
#include <string>

#include "maintenance/backup.h"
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
// Said when the drive text is not one letter.
inline constexpr const char* kBadBackupDrive = maintenance::kBadBackupDriveMessage;

// The scripts for a backup of the store's database to `driveText` (one letter), written and
// ready to run; nothing when the text is not one letter (nothing is written then). Throws when
// the store's settings cannot be read or a script cannot be written.
std::optional<BackupPlan> planBackup(const Store& store, const std::string& driveText,
                                     const BackupEnvironment& environment);

// Runs the plan to its end and checks the backup by restore when `verify`. Never throws: what
// went wrong is the result's reason. `onStep` gets each step as it starts, in the operator's
// words (a busy box shows it).
BackupCheck runBackup(const Store& store, const BackupPlan& plan,
                      const BackupEnvironment& environment, bool verify,
                      const std::function<void(const std::string&)>& onStep = {});

// What the window's box and the CLI say of a backup's end; the window folds gbak's own words
// away (`withDetails` false), the CLI prints them last.
std::string backupText(const BackupCheck& check, bool withDetails = true);

}  // namespace kestrane::store
