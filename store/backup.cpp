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
                      const BackupEnvironment& environment, bool verify,
                      const std::function<void(const std::string&)>& onStep) {
  const std::string steps = verify ? "，共 2 步" : "，共 1 步";
  try {
    if (onStep)
      onStep("第 1 步" + steps + "：gbak 正在把整個資料庫備份到 " + plan.backupFile +
             "（資料庫越大越久，請稍候）");
    const int status = environment.run(plan.commandLine, plan.environment);
    if (onStep && verify && status == 0)
      onStep("第 2 步" + steps + "：把備份還原到暫存資料庫，核對每個資料表的筆數");
    return verify
               ? maintenance::checkBackup(plan, status, store.settings, environment.programFolder)
               : maintenance::uncheckedBackup(plan, status);
  } catch (const std::exception& e) {
    BackupCheck check = maintenance::uncheckedBackup(plan, -1);
    // The tool's own words are the reason; a driver's go to the details.
    const std::string said = e.what();
    if (!said.empty() && static_cast<unsigned char>(said.front()) >= 0x80) {
      check.reason = said + "；請處理後再備份一次";
    } else {
      check.details = said;
      check.reason = "備份沒有完成（原因在技術細節）；請處理後再備份一次";
    }
    return check;
  }
}

std::string backupText(const BackupCheck& check, bool withDetails) {
  return maintenance::backupReport(check, withDetails);
}

}  // namespace kestrane::store
