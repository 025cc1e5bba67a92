#pragma once
// The backup: Backup.sh and go.sh at the root of drive C (the POSIX stand-ins for the batch
// files Backup.bat and go.bat, with their structure) run gbak. The caller asks for the drive;
// nothing here shows a box.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/param_list.h"

namespace kestrane::maintenance {

inline constexpr const char* kBackupDefaultDrive = "C";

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
  // run and start split the command line on blanks (the platform's): a go.sh in a folder with
  // a blank is refused. A caller that runs the plan's go.sh as one word of its own (the batch,
  // whose store folders are named after stores) sets this false.
  bool splitsOnBlanks = true;
};

// The program's folder, the system clock, the platform's run and start.
BackupEnvironment defaultBackupEnvironment();

// One backup, its scripts written, ready to run.
// The start of go.sh splits its command line on blanks, and the folder of drive C has one: the
// script would never run. Refused before anything is written.
class BlankFolderError : public Error {
 public:
  explicit BlankFolderError(std::string goScript);
  const std::string& goScript() const { return goScript_; }

 private:
  std::string goScript_;
};

struct BackupPlan {
  std::string backupFile;          // <drive folder>/yyyymmdd_hhnnss.gbk
  std::string logFile;             // <drive folder>/yyyymmdd_hhnnss.log: everything gbak prints
  std::string verifyLogFile;       // <drive folder>/yyyymmdd_hhnnss.verify.log
  std::string database;            // the Database backed up: the catalog entry's
  std::string backupScript;        // <drive C folder>/Backup.sh
  std::string goScript;            // <drive C folder>/go.sh
  std::string commandLine;         // "/bin/sh <go.sh>"
  ProgramEnvironment environment;  // ISC_PASSWORD: the password reaches gbak only here
};

// What is backed up, and where its drives are: the store's connection list in force (its
// Database is backed up), the password gbak gets, and the folder of each drive letter.
struct BackupSource {
  db::ParamList params;
  std::string password;
  std::function<std::string(char letter)> driveFolder;
  std::string store{};  // its name, for the catalog entry beside the backup
};

// Writes Backup.sh and go.sh for a backup to the drive typed in `driveText`, with gbak
// reading `source`, and the backup's catalog entry (whose it is, when; its period start is
// filled in by the check). nullopt, with nothing written, when the text is not one letter: it
// would otherwise end up in a command line (the caller says so).
// A script that cannot be written throws "Cannot create file "<path>". <reason>"; a drive C
// folder with a blank in its path, which the start could not run, throws before writing.
// Scripts and logs are made 0600 and new folders 0700, whatever the umask.
std::optional<BackupPlan> prepareBackup(const std::string& driveText, const BackupSource& source,
                                        const BackupEnvironment& environment);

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

}  // namespace kestrane::maintenance
