/*
 * Registers the backup subcommand: its callback plans the backup first, then either starts it and
 * returns or runs it to the end, with an optional check. Both ways use the same plan and
 * environment.
 */
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "store/backup.h"
#include "store/error_text.h"

namespace kestrane::cli {

void registerBackupCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  struct Args {
    std::string drive = store::kDefaultBackupDrive;
    bool noWait = false;
    bool verify = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command =
      app.add_subcommand("backup", "在 C 槽根目錄寫入 Backup.sh 與 go.sh，並執行 gbak 備份");
  command->add_option("--drive", args->drive, "備份的磁碟代號（預設 C）");
  command->add_flag("--no-wait", args->noWait, "啟動備份後立即返回，不等它結束");
  command->add_flag("--verify", args->verify, "把新備份還原到暫存資料庫，逐表核對筆數");

  command->callback([args, &options, &exitCode] {
    const store::Store store = storeFor(options);
    try {
      // Verification needs a finished backup, so the pair is refused before anything is planned or
      // started.
      if (args->noWait && args->verify) {
        std::cerr << "--no-wait 與 --verify 不能同時使用；要驗證請等備份結束 (拿掉 --no-wait)\n";
        exitCode = kExitUsage;
        return;
      }
      const store::BackupEnvironment environment = store::defaultBackupEnvironment();
      const auto plan = store::planBackup(store, args->drive, environment);
      if (!plan) {
        std::cerr << store::kBadBackupDrive << "\n";
        exitCode = kExitUsage;
        return;
      }
      if (args->noWait) {
        // kExitDone here means only that the start call returned; the backup's own result is not
        // known yet, so the log path is printed.
        environment.start(plan->commandLine, plan->environment);
        std::cout << "備份檔: " << plan->backupFile << "\n"
                  << "gbak 記錄檔: " << plan->logFile << "\n";
        exitCode = kExitDone;
        return;
      }
      const auto check = store::runBackup(store, *plan, environment, args->verify);
      std::cout << store::backupText(check);
      if (!check.verifyLogFile.empty()) std::cout << "驗證記錄: " << check.verifyLogFile << "\n";
      // verified counts only when asked for: gbak status 0 with verified false gives kExitDone
      // without --verify and kExitFailed with it. A nonzero status fails either way.
      exitCode =
          (check.gbakStatus != 0 || (args->verify && !check.verified)) ? kExitFailed : kExitDone;
    } catch (const std::exception& e) {
      std::cerr << store::errorText(e, store) << "\n";
      exitCode = kExitFailed;
    }
  });
}

}  // namespace kestrane::cli
