#pragma once
// Subcommands of kestrane-cli that live beside their own modules register themselves here.
#include <CLI/CLI.hpp>

#include <string>

#include "db/sql_connection.h"

namespace kestrane::cli {

struct CliOptions {
  std::string connectionsFile;  // --connections (as KESTRANE_CONNECTIONS_FILE)
  std::string traceFile;        // --trace
};

// The settings files in force: --connections first, then the usual lookup.
db::SettingsFiles settingsFilesFor(const CliOptions& options);

// `backup [--drive L] [--no-wait] [--verify]`: waits for gbak (exit 1 when it fails).
void registerBackupCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `archive PERIOD_END`: the verified copy POSDATA<yyyymm>.FDB; exit 3 when it exists.
void registerArchiveCommand(CLI::App& app, const CliOptions& options, int& exitCode);

// `run PERIOD_END`: the carry-forward run with progress on stderr.
void registerRunCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `demo-db PATH [--scale N]`: a new demo store database.
void registerDemoDbCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `restore-triggers`: every user trigger back on; prints the names switched.
void registerRestoreTriggersCommand(CLI::App& app, const CliOptions& options, int& exitCode);

}  // namespace kestrane::cli
