#include "maintenance/backup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "db/error.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGbakSwitches = " -user SYSDBA -g -b -z -v ";

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A missing or unwritable file stops the click with the message the batch writer gives.
void writeFile(const std::string& path, const std::string& text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out << text;
    out.close();
  }
  if (!out) {
    const int error = errno ? errno : EIO;
    throw Error("Cannot create file \"" + path + "\". " + std::strerror(error));
  }
}

bool isExecutableFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

BackupEnvironment defaultBackupEnvironment() {
  return {platform::programFolder(), [] { return std::chrono::system_clock::now(); },
          [](const std::string& cmd, const std::map<std::string, std::string>& env) {
            platform::startProgram(cmd, env);
          }};
}

std::optional<char> backupDriveLetter(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  const char c = text[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (!letter) return std::nullopt;
  if (text.size() == 2 && text[1] != ':') return std::nullopt;
  return c;
}

std::string backupStamp(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string WindowsBackupFileName(char drive, std::chrono::system_clock::time_point time) {
  return std::string(1, drive) + ":\\" + backupStamp(time) + ".gbk";
}

std::vector<std::string> BackupBatLines(const std::string& programFolder, bool gbakBeside,
                                        const std::string& database,
                                        const std::string& backupFileName) {
  const std::string arguments = kGbakSwitches + database + " " + backupFileName;
  if (gbakBeside) return {"@c:", programFolder + "gbak.exe" + arguments};
  return {"@c:", "@cd\\program Files\\Firebird\\FireBird_1_5\\bin", "@rem " + std::string(49, '='),
          "@gbak" + arguments};
}

std::vector<std::string> GoBatLines() {
  return {"@c:", "@cd\\", "@Backup.bat"};
}

std::string BatchFileText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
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
    lines.push_back("cd " + shellQuoted(firebirdBin) + " || exit 1");
    lines.push_back("# " + std::string(49, '='));
    lines.push_back("./gbak" + arguments);
  }
  return lines;
}

std::vector<std::string> goShLines(const std::string& driveCFolder, const std::string& logFile) {
  std::vector<std::string> lines = {"#!/bin/sh"};
  if (!logFile.empty()) lines.push_back("exec >>" + shellQuoted(logFile) + " 2>&1");
  lines.push_back("cd " + shellQuoted(driveCFolder) + " || exit 1");
  lines.push_back("/bin/sh ./Backup.sh");
  return lines;
}

std::string scriptText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string driveFolder(char letter) {
  const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  const char lower = (letter >= 'A' && letter <= 'Z') ? char(letter - 'A' + 'a') : letter;
  const std::string variable = std::string("KESTRANE_DRIVE_") + upper;
  std::string folder = platform::environmentValue(variable.c_str());
  if (!folder.empty()) return folder;

  std::string data = platform::environmentValue("KESTRANE_DATA_DIR");
  if (data.empty()) {
    const std::string xdg = platform::environmentValue("XDG_DATA_HOME");
    if (!xdg.empty())
      data = joinPath(xdg, "kestrane");
    else
      data = joinPath(platform::environmentValue("HOME", "/root"), ".local/share/kestrane");
  }
  return joinPath(joinPath(data, "drives"), std::string(1, lower));
}

std::string firebirdBinFolder() {
  std::string folder = platform::environmentValue("KESTRANE_FIREBIRD_BIN");
  return folder.empty() ? "/usr/bin" : folder;
}

std::string findTerminalProgram() {
  if (platform::environmentValue("DISPLAY").empty()) return {};
  const std::string path = platform::environmentValue("PATH", "/usr/bin:/bin");
  for (const char* name : {"x-terminal-emulator", "xterm"}) {
    std::size_t begin = 0;
    while (begin <= path.size()) {
      std::size_t end = path.find(':', begin);
      if (end == std::string::npos) end = path.size();
      const std::string folder = path.substr(begin, end - begin);
      if (!folder.empty()) {
        const std::string candidate = joinPath(folder, name);
        if (isExecutableFile(candidate)) return candidate;
      }
      begin = end + 1;
    }
  }
  return {};
}

std::string goScriptCommandLine(const std::string& goScript, const std::string& terminal) {
  const std::string run = "/bin/sh " + goScript;
  return terminal.empty() ? run : terminal + " -e " + run;
}

std::optional<BackupStarted> startBackup(platform::Dialogs& dialogs, const db::ParamList& params,
                                         const BackupEnvironment& environment) {
  // Cancel returns the default text, so the backup goes on in every case.
  const std::string driveText =
      dialogs.inputBox(kBackupInputCaption, kBackupInputPrompt, kBackupDefaultDrive);
  const auto drive = backupDriveLetter(driveText);
  if (!drive) {
    dialogs.warning(kBadBackupDriveMessage);
    return std::nullopt;
  }

  // The connect trims "Database" before use; gbak gets the same value, now one quoted word in
  // which surrounding blanks would no longer be separators.
  const std::string database(platform::trimmed(params.value("Database")));
  // As the connect does: an empty Password is taken from KESTRANE_PASSWORD.
  std::string password = params.value("password");
  if (password.empty()) password = platform::environmentValue("KESTRANE_PASSWORD");
  const std::string stamp = backupStamp(environment.now());

  const std::string driveC = driveFolder('C');
  const std::string driveL = driveFolder(*drive);
  std::error_code ignored;  // a folder that cannot be made shows up as the failing write
  fs::create_directories(driveC, ignored);
  fs::create_directories(driveL, ignored);

  BackupStarted started;
  started.backupFile = joinPath(driveL, stamp + ".gbk");
  started.backupScript = joinPath(driveC, "Backup.sh");
  started.goScript = joinPath(driveC, "go.sh");
  const std::string terminal =
      environment.terminal ? environment.terminal() : findTerminalProgram();
  if (terminal.empty()) started.logFile = joinPath(driveL, stamp + ".log");

  // The start splits its command line on blanks and knows no quoting: from a folder with a
  // blank, go.sh would silently never run.
  if (started.goScript.find(' ') != std::string::npos)
    throw Error("Cannot start \"" + started.goScript +
                "\". The folder of drive C contains a blank; set KESTRANE_DRIVE_C to one "
                "without.");

  const bool gbakBeside = isExecutableFile(joinPath(environment.programFolder, "gbak"));
  writeFile(started.backupScript,
            scriptText(backupShLines(driveC, environment.programFolder, gbakBeside,
                                     firebirdBinFolder(), database, started.backupFile)));
  writeFile(started.goScript, scriptText(goShLines(driveC, started.logFile)));

  // The password reaches gbak only through the started process's environment.
  started.commandLine = goScriptCommandLine(started.goScript, terminal);
  environment.start(started.commandLine, {{"ISC_PASSWORD", password}});
  return started;
}

void Backup(platform::Dialogs& dialogs, const db::ParamList& params,
            const BackupEnvironment& environment) {
  startBackup(dialogs, params, environment);
}

}  // namespace kestrane::maintenance
