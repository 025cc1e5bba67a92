#include "store/backup.h"

namespace kestrane::store {

std::optional<BackupPlan> planBackup(const Store& store, const std::string& driveText,
                                     const BackupEnvironment& environment) {
  return maintenance::prepareBackup(
      driveText,
      {store.params(), store.password(),
       [&store](char letter) { return store.driveFolder(letter); }, store.name},
      environment);
}

BackupCheck runBackup(const Store& store, const BackupPlan& plan,
                      const BackupEnvironment& environment, bool verify) {
  try {
    const int status = environment.run(plan.commandLine, plan.environment);
    return verify
               ? maintenance::checkBackup(plan, status, store.settings, environment.programFolder)
               : maintenance::uncheckedBackup(plan, status);
  } catch (const std::exception& e) {
    BackupCheck check = maintenance::uncheckedBackup(plan, -1);
    check.reason = std::string(e.what()) + "；請處理後再備份一次";
    return check;
  }
}

std::string backupText(const BackupCheck& check) {
  return maintenance::backupReport(check);
}

}  // namespace kestrane::store
