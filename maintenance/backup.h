#pragma once
// The backup: Backup.sh and go.sh at the root of drive C (the POSIX stand-ins for the batch
// files Backup.bat and go.bat, with their structure) run gbak; the backup is then proven by a
// restore into a scratch database whose row counts must equal the ones gbak reported.
// The caller asks for the drive; nothing here shows a box.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/param_list.h"
#include "db/sql_connection.h"

namespace kestrane::maintenance {

inline constexpr const char* kBackupInputCaption = "INPUT";
inline constexpr const char* kBackupInputPrompt = "備份磁碟機";
inline constexpr const char* kBackupDefaultDrive = "C";
// Shown when the drive text is not one letter: it would otherwise end up in a command line.
inline constexpr const char* kBadBackupDriveMessage = "備份磁碟機須為一個字母 A-Z (例如 C 或 D:)";

// Environment variables a caller hands to a started program (ISC_PASSWORD).
using ProgramEnvironment = std::map<std::string, std::string>;

struct BackupEnvironment {
  std::string programFolder;  // with a closing "/"
  std::function<std::chrono::system_clock::time_point()> now;
  // Runs a command line to its end: its exit status (platform::runProgramAndWait).
  std::function<int(const std::string& commandLine, const ProgramEnvironment& environment)> run;
  // Starts a command line and returns at once (platform::startProgram): the hand-off of
  // kestrane-cli backup --no-wait.
  std::function<void(const std::string& commandLine, const ProgramEnvironment& environment)> start;
};

// The program's folder, the system clock, the platform's run and start.
BackupEnvironment defaultBackupEnvironment();

// One backup, its scripts written, ready to run.
struct BackupPlan {
  std::string backupFile;          // <drive folder>/yyyymmdd_hhnnss.gbk
  std::string logFile;             // <drive folder>/yyyymmdd_hhnnss.log: everything gbak prints
  std::string verifyLogFile;       // <drive folder>/yyyymmdd_hhnnss.verify.log
  std::string backupScript;        // <drive C folder>/Backup.sh
  std::string goScript;            // <drive C folder>/go.sh
  std::string commandLine;         // "/bin/sh <go.sh>"
  ProgramEnvironment environment;  // ISC_PASSWORD: the password reaches gbak only here
};

// Writes Backup.sh and go.sh for a backup to the drive typed in `driveText`, with gbak
// reading `params` (the connection's parameter list in force). nullopt, with nothing
// written, when the text is not one letter (the caller shows kBadBackupDriveMessage).
// A script that cannot be written throws "Cannot create file "<path>". <reason>"; a drive C
// folder with a blank in its path, which the start could not run, throws before writing.
// Scripts and logs are made 0600 and new folders 0700, whatever the umask.
std::optional<BackupPlan> prepareBackup(const std::string& driveText, const db::ParamList& params,
                                        const BackupEnvironment& environment);

// --- The check by restore ---------------------------------------------------------------

// Records per table, by table name.
using TableCounts = std::map<std::string, long long>;

// The per-table counts in gbak -v's backup output: the last "gbak:N records written" after
// each "gbak:    writing data for table X".
TableCounts gbakBackupCounts(const std::string& verboseOutput);

// The rows of every user table of `database`, opened with the settings' user, password and
// driver. Throws when the database cannot be opened.
TableCounts tableRowCounts(const db::SettingsFiles& settings, const std::string& database);

// "" when `found` has exactly the tables and counts of `reported`; else the first difference,
// in words the operator can act on.
std::string countDifference(const TableCounts& reported, const TableCounts& found);

struct BackupCheck {
  std::string backupFile;
  std::uintmax_t size = 0;  // bytes of the backup file, 0 when there is none
  int gbakStatus = 0;
  bool verified = false;
  std::string reason;  // why it is not verified, or what the restore showed
  std::string logFile;
  std::string verifyLogFile;  // "" when the backup was not checked
};

// After go.sh ended with `gbakStatus`: restores the backup into a scratch database in a
// private temporary folder (gbak -c, embedded), compares its rows with gbak's counts in the
// log, removes the scratch database and writes <stamp>.verify.log (0600) beside the backup.
// `settings` gives the driver to open the scratch database with.
BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder);
// The end of a backup that was not checked: gbak's status and the file.
BackupCheck uncheckedBackup(const BackupPlan& plan, int gbakStatus);

// What the window's result box and the CLI show: file, size, verified or not, and why.
std::string backupReport(const BackupCheck& check);

// The newest backup (<stamp>.gbk, by the time in its name) in any of `folders`, and whether
// its verify log says it passed; nullopt when there is none.
struct BackupFound {
  std::string path;
  std::chrono::system_clock::time_point time;
  bool verified = false;
};
std::optional<BackupFound> newestVerifiedBackup(const std::vector<std::string>& folders);
// The newest backup in the folders of drives A to Z as one line for the pre-flight summary:
// its file, its age at `now` and whether its check passed, or what to do when there is none.
std::string newestBackupLine(std::chrono::system_clock::time_point now);

// --- Pieces -------------------------------------------------------------------------------

// The connections file's section "Halvern", as a connect would load it. Throws as a connect
// does when the file is missing.
db::ParamList connectionSettings(const db::SettingsFiles& settings);

// The password gbak gets: the list's "password", else KESTRANE_PASSWORD, as a connect does.
std::string gbakPassword(const db::ParamList& params);

// gbak beside the program when it is there, else the one in firebirdBinFolder().
std::string gbakProgram(const std::string& programFolder);

// The drive letter of the input box's text: one letter A-Z in either case, optionally
// followed by ":". nullopt for anything else.
std::optional<char> backupDriveLetter(const std::string& text);

// The local time as "yyyymmdd_hhnnss".
std::string backupStamp(std::chrono::system_clock::time_point time);
// The local time of a "yyyymmdd_hhnnss" stamp; nullopt for any other text.
std::optional<std::chrono::system_clock::time_point> stampTime(const std::string& stamp);

// `text` as one shell word: in single quotes, each "'" written as '\''.
std::string shellQuoted(const std::string& text);

// The lines of Backup.sh. gbak is `programFolder` + "gbak" when `gbakBeside`, else the one in
// `firebirdBin`, run from that folder as the batch file does.
std::vector<std::string> backupShLines(const std::string& driveCFolder,
                                       const std::string& programFolder, bool gbakBeside,
                                       const std::string& firebirdBin, const std::string& database,
                                       const std::string& backupFile);
// The lines of go.sh: umask 077 (gbak makes the backup file itself), everything it prints
// appended to `logFile`, then Backup.sh from drive C.
std::vector<std::string> goShLines(const std::string& driveCFolder, const std::string& logFile);
// A script's bytes: every line followed by LF.
std::string scriptText(const std::vector<std::string>& lines);

// The data folder: KESTRANE_DATA_DIR, else $XDG_DATA_HOME/kestrane, else
// ~/.local/share/kestrane.
std::string dataFolder();
// The folder standing for drive `letter`: KESTRANE_DRIVE_<L> when set, else
// <data folder>/drives/<l>.
std::string driveFolder(char letter);

// The folder of the server's tools: KESTRANE_FIREBIRD_BIN, else /usr/bin.
std::string firebirdBinFolder();

// `folder` + "/" + `name`, without doubling a closing "/".
std::string joinPath(const std::string& folder, const std::string& name);

// A private (0700) folder under TMPDIR (else /tmp), removed with its contents with the object.
// Its name carries the process id: a folder whose process is gone (killed) holds a copy of a
// store's data that no one removed, and the next ScratchFolder removes it.
class ScratchFolder {
 public:
  ScratchFolder();  // throws when it cannot be made
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether a process with this id is running.
bool processAlive(long pid);

// Creates `path` (0600 whatever the umask, replacing its contents) with `text`; throws
// "Cannot create file "<path>". <reason>".
void writePrivateFile(const std::string& path, const std::string& text);
// Creates `folder` and its missing parents; each folder made here is 0700. Existing folders
// are left as they are.
void makePrivateFolder(const std::string& folder);

}  // namespace kestrane::maintenance
