// kestrane-cli: the carry-forward run and the maintenance actions without a window.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/commands.h"
#include "db/sql_connection.h"

namespace kestrane::cli {

db::SettingsFiles settingsFilesFor(const CliOptions& options) {
  db::SettingsFiles files = db::defaultSettingsFiles();
  if (!options.connectionsFile.empty()) files.connections = options.connectionsFile;
  return files;
}

}  // namespace kestrane::cli

int main(int argc, char** argv) {
  using namespace kestrane::cli;
  CLI::App app{"Kestrane year-end carry-forward of the store database", "kestrane-cli"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kestrane-cli " KESTRANE_VERSION);

  CliOptions options;
  app.add_option("--connections", options.connectionsFile,
                 "Connections file (overrides KESTRANE_CONNECTIONS_FILE)");
  app.add_option("--trace", options.traceFile, "Write every statement sent to FILE as JSON Lines");

  int exitCode = 0;
  registerRunCommand(app, options, exitCode);
  registerDemoDbCommand(app, options, exitCode);
  registerRestoreTriggersCommand(app, options, exitCode);
  registerBackupCommand(app, options, exitCode);
  registerArchiveCommand(app, options, exitCode);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return exitCode;
}
