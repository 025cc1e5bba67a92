// kestrane-cli: the carry-forward run and the maintenance actions without a window.
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "db/sql_connection.h"
#include "maintenance/backup.h"

namespace kestrane::cli {

db::SettingsFiles settingsFilesFor(const CliOptions& options) {
  db::SettingsFiles files = db::defaultSettingsFiles();
  if (!options.connectionsFile.empty()) files.connections = options.connectionsFile;
  return files;
}

store::Store storeFor(const CliOptions& options) {
  return store::singleStore(settingsFilesFor(options));
}

}  // namespace kestrane::cli

int main(int argc, char** argv) {
  using namespace kestrane::cli;
  CLI::App app{"Kestrane year-end carry-forward of the store database", "kestrane-cli"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("kestrane-cli ") + KESTRANE_VERSION);
  app.footer(
      "Exit status: 0 done; 1 failed, nothing lost; 2 bad date or usage; 3 refused by a guard "
      "or not confirmed.");

  CliOptions options;
  app.add_option("--connections", options.connectionsFile,
                 "Connections file (overrides KESTRANE_CONNECTIONS_FILE)");
  app.add_option("--trace", options.traceFile, "Write every statement sent to FILE as JSON Lines");
  app.add_option("--stats", options.statsFile,
                 "After a run, append its page reads and writes (Firebird's counters) to FILE");

  int exitCode = 0;
  registerRunCommand(app, options, exitCode);
  registerPreviewCommand(app, options, exitCode);
  registerDemoDbCommand(app, options, exitCode);
  registerRestoreTriggersCommand(app, options, exitCode);
  registerBackupCommand(app, options, exitCode);
  registerArchiveCommand(app, options, exitCode);
  registerBatchCommand(app, options, exitCode);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);  // prints what is wrong
    return kExitUsage;
  }
  return exitCode;
}
