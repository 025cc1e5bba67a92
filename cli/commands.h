#pragma once
// Subcommands of kestrane-cli that live beside their own modules register themselves here.
#include <CLI/CLI.hpp>

#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"

namespace kestrane::cli {

struct CliOptions {
  std::string connectionsFile;  // --connections (as KESTRANE_CONNECTIONS_FILE)
  std::string traceFile;        // --trace
  std::string statsFile;        // --stats: the run's page counters, written before disconnecting
};

// The settings files in force: --connections first, then the usual lookup.
db::SettingsFiles settingsFilesFor(const CliOptions& options);

// Appends the I/O counters of the session's own attachment (MON$IO_STATS) to `path`, one
// "name value" line each. Read outside the trace, so the trace stays the run's statements.
void writeIoStats(db::SQLQuery& query, const std::string& path);

// `backup [--drive L] [--wait]`; sets exitCode when it runs.
void registerBackupCommand(CLI::App& app, const CliOptions& options, int& exitCode);

// `run PERIOD_END`: the carry-forward run with progress on stderr.
void registerRunCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `demo-db PATH [--scale N]`: a new demo store database.
void registerDemoDbCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `restore-triggers`: every user trigger back on; prints the names switched.
void registerRestoreTriggersCommand(CLI::App& app, const CliOptions& options, int& exitCode);

}  // namespace kestrane::cli
