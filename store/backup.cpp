/*
 * Takes one store's gbak backup from a plan to a result, leaving the work to the maintenance
 * functions and adding the store's own facts and wording. The plan from planBackup goes to
 * runBackup, which runs its command line and hands the exit status to checkBackup when a check is
 * wanted. A standard exception on that path comes back as a notDone result that carries the error.
 */
#include "store/backup.h"

#include "store/error_text.h"

namespace kestrane::store {
namespace {

// An error the tool does not word itself is explained by its own text, in the details.
void detailsOfError(BackupCheck& check) {
  if (!check.error || toolSentence(check.error)) return;
  try {
    std::rethrow_exception(check.error);
  } catch (const std::exception& e) {
    check.details = e.what();
  } catch (...) {
  }
}

}  // namespace

std::optional<BackupPlan> planBackup(const Store& store, const std::string& driveText,
                                     const BackupEnvironment& environment) {
  return maintenance::prepareBackup(
      driveText,
      {store.params(), store.password(),
       [&store](char letter) { return store.driveFolder(letter); }, store.name},
      environment);
}

BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder) {
  BackupCheck check = maintenance::checkBackup(plan, gbakStatus, settings, programFolder);
  // The details go in before backupText turns the same check into the log's words.
  detailsOfError(check);
  maintenance::writeVerifyLog(check, backupText(check));
  return check;
}

BackupCheck runBackup(const Store& store, const BackupPlan& plan,
                      const BackupEnvironment& environment, bool verify,
                      const std::function<void(const std::string&)>& onStep) {
  try {
    if (onStep) onStep(backupStepText(1, verify, plan.backupFile));
    const int status = environment.run(plan.commandLine, plan.environment);
    if (onStep && verify && status == 0) onStep(backupStepText(2, verify, plan.backupFile));
    return verify ? store::checkBackup(plan, status, store.settings, environment.programFolder)
                  : maintenance::uncheckedBackup(plan, status);
  } catch (const std::exception&) {
    // -1 stands in for the exit status, since run may have thrown before it returned one.
    BackupCheck check = maintenance::uncheckedBackup(plan, -1);
    check.end = maintenance::BackupEnd::notDone;
    check.error = std::current_exception();
    detailsOfError(check);
    return check;
  }
}

}  // namespace kestrane::store
