#pragma once
// The backup button: asks for a drive, writes the two scripts at the root of drive C and
// starts them; gbak runs in its own processes and is never waited for.
//
// On Linux the scripts are POSIX shell (Backup.sh, go.sh) with the structure of the Windows
// batch files (Backup.bat, go.bat); the batch text is still produced, by the pure functions
// below, so the two flavours stay in step.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/param_list.h"
#include "platform/dialogs.h"

namespace kestrane::maintenance {

inline constexpr const char* kBackupInputCaption = "INPUT";
inline constexpr const char* kBackupInputPrompt = "備份磁碟機";
inline constexpr const char* kBackupDefaultDrive = "C";
// Shown when the drive text is not one letter: it would otherwise end up in a command line.
inline constexpr const char* kBadBackupDriveMessage = "備份磁碟機須為一個字母 A-Z (例如 C 或 D:)";

struct BackupEnvironment {
  std::string programFolder;  // with a closing "/"
  std::function<std::chrono::system_clock::time_point()> now;
  // Starts a program without waiting (platform::startProgram unless a test replaces it).
  std::function<void(const std::string& commandLine,
                     const std::map<std::string, std::string>& environment)>
      start;
  // The terminal program go.sh runs in, "" for none (its output then goes to a log file
  // beside the backup). Unset: findTerminalProgram() at the click.
  std::function<std::string()> terminal{};
};

// The default environment: the program's folder, the system clock, platform::startProgram.
BackupEnvironment defaultBackupEnvironment();

// What one click wrote and started.
struct BackupStarted {
  std::string backupFile;    // <drive folder>/yyyymmdd_hhnnss.gbk
  std::string logFile;       // beside it; "" when a terminal shows the output
  std::string backupScript;  // <drive C folder>/Backup.sh
  std::string goScript;      // <drive C folder>/go.sh
  std::string commandLine;   // as handed to environment.start
};

// SpeedButton2Click's work. `params` is the connection's parameter list in force now.
// A drive text that is not one letter shows kBadBackupDriveMessage and does nothing else.
// A script that cannot be written throws "Cannot create file "<path>". <reason>"; a drive C
// folder with a blank in its path, which the start could not run, throws before writing.
void Backup(platform::Dialogs& dialogs, const db::ParamList& params,
            const BackupEnvironment& environment);
// The same, saying what was written and started; nullopt when the drive text was refused.
std::optional<BackupStarted> startBackup(platform::Dialogs& dialogs, const db::ParamList& params,
                                         const BackupEnvironment& environment);

// --- Pieces -------------------------------------------------------------------------------

// The drive letter of the input box's text: one letter A-Z in either case, optionally
// followed by ":". nullopt for anything else.
std::optional<char> backupDriveLetter(const std::string& text);

// The local time as "yyyymmdd_hhnnss".
std::string backupStamp(std::chrono::system_clock::time_point time);

// "<drive>:\yyyymmdd_hhnnss.gbk"
std::string WindowsBackupFileName(char drive, std::chrono::system_clock::time_point time);

// The lines of c:\Backup.bat. `programFolder` is the tool's folder with its closing
// backslash; `gbakBeside` says whether gbak.exe is in it.
std::vector<std::string> BackupBatLines(const std::string& programFolder, bool gbakBeside,
                                        const std::string& database,
                                        const std::string& backupFileName);
// The lines of c:\go.bat.
std::vector<std::string> GoBatLines();
// A batch file's bytes: every line followed by CR LF.
std::string BatchFileText(const std::vector<std::string>& lines);

// `text` as one shell word: in single quotes, each "'" written as '\''.
std::string shellQuoted(const std::string& text);

// The lines of Backup.sh. gbak is `programFolder` + "gbak" when `gbakBeside`, else the one in
// `firebirdBin`, run from that folder as the batch file does.
std::vector<std::string> backupShLines(const std::string& driveCFolder,
                                       const std::string& programFolder, bool gbakBeside,
                                       const std::string& firebirdBin, const std::string& database,
                                       const std::string& backupFile);
// The lines of go.sh; with a `logFile`, everything it prints is appended there.
std::vector<std::string> goShLines(const std::string& driveCFolder, const std::string& logFile);
// A script's bytes: every line followed by LF.
std::string scriptText(const std::vector<std::string>& lines);

// The folder standing for drive `letter`: KESTRANE_DRIVE_<L> when set, else
// <data folder>/drives/<l>, the data folder being KESTRANE_DATA_DIR, else
// $XDG_DATA_HOME/kestrane, else ~/.local/share/kestrane.
std::string driveFolder(char letter);

// The folder of the server's tools: KESTRANE_FIREBIRD_BIN, else /usr/bin.
std::string firebirdBinFolder();

// A terminal program to show go.sh in: with an X display, x-terminal-emulator or xterm
// from PATH (full path); "" when there is none.
std::string findTerminalProgram();

// How go.sh is started: "/bin/sh <go.sh>", inside `terminal` ("<terminal> -e /bin/sh
// <go.sh>") when one is given.
std::string goScriptCommandLine(const std::string& goScript, const std::string& terminal);

}  // namespace kestrane::maintenance
