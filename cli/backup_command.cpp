#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "maintenance/backup.h"
#include "platform/text.h"

namespace kestrane::cli {

void registerBackupCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  struct Args {
    std::string drive = maintenance::kBackupDefaultDrive;
    bool noWait = false;
    bool verify = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = app.add_subcommand(
      "backup", "Write Backup.sh and go.sh at the root of drive C and run the gbak backup");
  command->add_option("--drive", args->drive, "Backup drive letter (default C)");
  command->add_flag("--no-wait", args->noWait, "Start the backup and return without waiting");
  command->add_flag("--verify", args->verify,
                    "Restore the new backup into a scratch database and compare every table");

  command->callback([args, &options, &exitCode] {
    try {
      if (args->noWait && args->verify) {
        std::cerr << "--no-wait 與 --verify 不能同時使用；要驗證請等備份結束 (拿掉 --no-wait)\n";
        exitCode = kExitUsage;
        return;
      }
      const store::Store store = storeFor(options);
      const maintenance::BackupEnvironment environment = maintenance::defaultBackupEnvironment();
      const auto plan = maintenance::prepareBackup(
          args->drive,
          {store.params(), store.password(), [&store](char l) { return store.driveFolder(l); },
           store.name},
          environment);
      if (!plan) {
        std::cerr << maintenance::kBadBackupDriveMessage << "\n";
        exitCode = kExitUsage;
        return;
      }
      if (args->noWait) {
        environment.start(plan->commandLine, plan->environment);
        std::cout << "備份檔: " << plan->backupFile << "\n"
                  << "gbak 記錄檔: " << plan->logFile << "\n";
        exitCode = kExitDone;
        return;
      }
      const int status = environment.run(plan->commandLine, plan->environment);
      const auto check = args->verify ? maintenance::checkBackup(*plan, status, store.settings,
                                                                 environment.programFolder)
                                      : maintenance::uncheckedBackup(*plan, status);
      std::cout << maintenance::backupReport(check);
      if (!check.verifyLogFile.empty()) std::cout << "驗證記錄: " << check.verifyLogFile << "\n";
      exitCode = (status != 0 || (args->verify && !check.verified)) ? kExitFailed : kExitDone;
    } catch (const std::exception& e) {
      std::cerr << platform::errorBoxText(e.what()) << "\n";
      exitCode = kExitFailed;
    }
  });
}

}  // namespace kestrane::cli
