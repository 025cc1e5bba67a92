#pragma once
// Subcommands of kestrane-cli that live beside their own modules register themselves here.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "store/close.h"
#include "store/store.h"

namespace kestrane::cli {

// Exit statuses of every command.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;   // failed; nothing lost (the run rolls back)
inline constexpr int kExitUsage = 2;    // a bad date or bad usage
inline constexpr int kExitRefused = 3;  // refused by a guard, not confirmed, or already there

struct CliOptions {
  std::string connectionsFile;  // --connections (as KESTRANE_CONNECTIONS_FILE)
  std::string traceFile;        // --trace
  std::string statsFile;        // --stats: the run's page counters, written before disconnecting
};

// The settings files in force: --connections first, then the usual lookup.
store::SettingsFiles settingsFilesFor(const CliOptions& options);
// The store every command acts on: the connection section of those files.
store::Store storeFor(const CliOptions& options);

// Text that must not be missed, red when `fd` (stderr by default) is a terminal, as it stands
// in a pipe.
std::string paintedRed(const std::string& text, int fd = 2);

// `backup [--drive L] [--no-wait] [--verify]`: waits for gbak (exit 1 when it fails).
void registerBackupCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `archive PERIOD_END`: the verified copy POSDATA<yyyymm>.FDB; exit 3 when it exists.
void registerArchiveCommand(CLI::App& app, const CliOptions& options, int& exitCode);

// `run PERIOD_END`: the carry-forward run with progress on stderr.
void registerRunCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `preview PERIOD_END`: the pre-flight, the snapshots and the report; nothing deleted.
void registerPreviewCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `batch STORES DATE [--jobs N] [--only S1,S2] [--backup] [--yes] [--future]`: the chain.
void registerBatchCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `preview --stores STORES DATE`: the batch's pre-flight and a preview of every ready store.
int previewStores(const CliOptions& options, const std::string& storesFile,
                  const std::string& periodEnd, const std::string& only, int jobs);
// `demo-db PATH [--scale N]`: a new demo store database.
void registerDemoDbCommand(CLI::App& app, const CliOptions& options, int& exitCode);
// `restore-triggers`: the triggers the last run switched off back on; says how many.
void registerRestoreTriggersCommand(CLI::App& app, const CliOptions& options, int& exitCode);

}  // namespace kestrane::cli
