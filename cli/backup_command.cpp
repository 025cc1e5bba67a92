#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "db/error.h"
#include "db/param_list.h"
#include "maintenance/backup.h"
#include "platform/dialogs.h"
#include "platform/platform.h"

namespace kestrane::cli {
namespace {

// The input box answers with --drive; boxes become lines on the console.
class ConsoleDialogs : public platform::Dialogs {
 public:
  explicit ConsoleDialogs(std::string drive) : drive_(std::move(drive)) {}
  void warning(const std::string& text) override {
    std::cerr << text << "\n";
    warned = true;
  }
  void information(const std::string& text) override { std::cout << text << "\n"; }
  std::string inputBox(const std::string&, const std::string&, const std::string&) override {
    return drive_;
  }
  void error(const std::string&, const std::string& message) override {
    std::cerr << message << "\n";
  }
  int confirmRun(const std::string&) override { return 1; }
  bool warned = false;

 private:
  std::string drive_;
};

// Without a window there is no connect before the backup: the settings in force are the
// ones a connect would load, the section "Halvern" of the connections file.
db::ParamList connectionParams(const CliOptions& options) {
  const db::SettingsFiles files = settingsFilesFor(options);
  auto lines = db::readIniSection(files.connections, "Halvern");
  if (!lines) throw Error("Driver/Connection Registry File '" + files.connections + "' not found");
  return db::ParamList(std::move(*lines));
}

}  // namespace

void registerBackupCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  struct Args {
    std::string drive = maintenance::kBackupDefaultDrive;
    bool wait = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = app.add_subcommand(
      "backup", "Write Backup.sh and go.sh at the root of drive C and start the backup");
  command->add_option("--drive", args->drive, "Backup drive letter (default C)");
  command->add_flag("--wait", args->wait, "Wait for gbak and exit with its status");

  command->callback([args, &options, &exitCode] {
    try {
      ConsoleDialogs dialogs(args->drive);
      maintenance::BackupEnvironment environment = maintenance::defaultBackupEnvironment();
      // The console is this one: go.sh writes to the log beside the backup.
      environment.terminal = [] { return std::string(); };
      int status = 0;
      if (args->wait)
        environment.start = [&status](const std::string& commandLine,
                                      const std::map<std::string, std::string>& env) {
          status = platform::runProgramAndWait(commandLine, env);
        };
      auto started = maintenance::startBackup(dialogs, connectionParams(options), environment);
      if (!started) {
        exitCode = 2;
        return;
      }
      std::cout << "backup file: " << started->backupFile << "\n"
                << "log: " << started->logFile << "\n";
      if (args->wait && status != 0)
        std::cerr << "gbak ended with status " << status << "; see " << started->logFile << "\n";
      exitCode = status;
    } catch (const std::exception& e) {
      std::cerr << platform::errorBoxText(e.what()) << "\n";
      exitCode = 1;
    }
  });
}

}  // namespace kestrane::cli
