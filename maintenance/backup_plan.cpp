/*
 * Turns a typed drive letter and a store's connection settings into a backup that is ready to run
 * but not yet started. prepareBackup does the writing, while the functions around it build or
 * parse text and pick paths. At run time control goes from the plan's command line to go.sh, which
 * sends output to the log and calls Backup.sh, which runs gbak as its last command. The exit
 * status of gbak therefore comes back through both scripts to a caller that waits. One time stamp
 * names the backup, its log and its verify log.
 */
#include "maintenance/backup_plan.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "db/error.h"
#include "maintenance/backup_catalog.h"
#include "maintenance/folders.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::maintenance {

BlankFolderError::BlankFolderError(std::string goScript)
    : Error("Cannot start \"" + goScript +
            "\". The folder of drive C contains a blank; set KESTRANE_DRIVE_C to one without."),
      goScript_(std::move(goScript)) {}
namespace {

namespace fs = std::filesystem;

// The blanks at both ends keep the switches apart from the program word before and the database
// word after. -v must stay: checkBackup reads the table and record lines it puts in the log.
constexpr const char* kGbakSwitches = " -user SYSDBA -g -b -z -v ";

bool isExecutableFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

BackupEnvironment defaultBackupEnvironment() {
  return {platform::programFolder(), [] { return std::chrono::system_clock::now(); },
          [](const std::string& cmd, const ProgramEnvironment& env) {
            return platform::runProgramAndWait(cmd, env);
          },
          [](const std::string& cmd, const ProgramEnvironment& env) {
            platform::startProgram(cmd, env);
          }};
}

std::optional<char> backupDriveLetter(const std::string& text) {
  // "d" and "d:" both give 'd', in the case typed; "d:\" is too long and "5" is no letter, so both
  // give nullopt.
  if (text.empty() || text.size() > 2) return std::nullopt;
  const char c = text[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (!letter) return std::nullopt;
  if (text.size() == 2 && text[1] != ':') return std::nullopt;
  return c;
}

std::string backupStamp(std::chrono::system_clock::time_point time) {
  return platform::localTimeText(time, "%Y%m%d_%H%M%S");
}

std::optional<std::chrono::system_clock::time_point> stampTime(const std::string& stamp) {
  if (stamp.size() != 15 || stamp[8] != '_') return std::nullopt;
  for (std::size_t i = 0; i < stamp.size(); ++i)
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) {
    return std::atoi(stamp.substr(at, length).c_str());
  };
  std::tm tm{};
  // For "20240309_141500" the fields become year 124, month 2 and day 9, because tm counts years
  // from 1900 and months from 0.
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(4, 2) - 1;
  tm.tm_mday = number(6, 2);
  tm.tm_hour = number(9, 2);
  tm.tm_min = number(11, 2);
  tm.tm_sec = number(13, 2);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::vector<std::string> backupShLines(const std::string& driveCFolder,
                                       const std::string& programFolder, bool gbakBeside,
                                       const std::string& firebirdBin, const std::string& database,
                                       const std::string& backupFile) {
  const std::string arguments =
      kGbakSwitches + shellQuoted(database) + " " + shellQuoted(backupFile);
  std::vector<std::string> lines = {"#!/bin/sh", "cd " + shellQuoted(driveCFolder) + " || exit 1"};
  if (gbakBeside) {
    lines.push_back(shellQuoted(joinPath(programFolder, "gbak")) + arguments);
  } else {
    // The cd makes ./gbak the one in this folder; without the exit, a failed cd would go on to
    // look for it in drive C's folder.
    lines.push_back("cd " + shellQuoted(firebirdBin) + " || exit 1");
    lines.push_back("# " + std::string(49, '='));
    lines.push_back("./gbak" + arguments);
  }
  return lines;
}

std::vector<std::string> goShLines(const std::string& driveCFolder, const std::string& logFile) {
  // The order matters: the redirect comes before the cd so that a failed cd also leaves its
  // message in the log, and the umask is inherited by gbak.
  return {"#!/bin/sh", "umask 077", "exec >>" + shellQuoted(logFile) + " 2>&1",
          "cd " + shellQuoted(driveCFolder) + " || exit 1", "/bin/sh ./Backup.sh"};
}

std::string scriptText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string gbakProgram(const std::string& programFolder) {
  const std::string beside = joinPath(programFolder, "gbak");
  return isExecutableFile(beside) ? beside : joinPath(firebirdBinFolder(), "gbak");
}

std::optional<BackupPlan> prepareBackup(const std::string& driveText, const BackupSource& source,
                                        const BackupEnvironment& environment) {
  const db::ParamList& params = source.params;
  const auto drive = backupDriveLetter(driveText);
  if (!drive) return std::nullopt;

  // The connect trims "Database" before use; gbak gets the same value, now one quoted word in
  // which surrounding blanks would no longer be separators.
  const std::string database(platform::trimmed(params.value("Database")));
  // Read once, so the file names and the catalog entry carry the same moment.
  const auto now = environment.now();
  const std::string stamp = backupStamp(now);

  const std::string driveC = source.driveFolder('C');
  const std::string driveL = source.driveFolder(*drive);
  BackupPlan plan;
  plan.backupFile = joinPath(driveL, stamp + ".gbk");
  plan.logFile = joinPath(driveL, stamp + ".log");
  plan.verifyLogFile = joinPath(driveL, stamp + ".verify.log");
  plan.backupScript = joinPath(driveC, "Backup.sh");
  plan.goScript = joinPath(driveC, "go.sh");
  // The start splits its command line on blanks and knows no quoting: from a folder with a
  // blank, go.sh would silently never run.
  if (environment.splitsOnBlanks && plan.goScript.find(' ') != std::string::npos)
    throw BlankFolderError(plan.goScript);

  platform::makePrivateFolder(driveC);
  platform::makePrivateFolder(driveL);
  const bool gbakBeside = isExecutableFile(joinPath(environment.programFolder, "gbak"));
  platform::writePrivateFile(
      plan.backupScript, scriptText(backupShLines(driveC, environment.programFolder, gbakBeside,
                                                  firebirdBinFolder(), database, plan.backupFile)));
  platform::writePrivateFile(plan.goScript, scriptText(goShLines(driveC, plan.logFile)));
  // Created empty before the start so that the log has its private mode from the beginning; go.sh
  // appends and so keeps this file.
  platform::writePrivateFile(plan.logFile, "");
  plan.database = database;
  writeCatalogEntry(plan.backupFile, {database, source.store, "",
                                      platform::localTimeText(now, "%Y/%m/%d %H:%M:%S")});

  // No quotes here: a split on blanks would pass them on as part of the path.
  plan.commandLine = "/bin/sh " + plan.goScript;
  plan.environment = {{"ISC_PASSWORD", source.password}};
  return plan;
}

}  // namespace kestrane::maintenance
