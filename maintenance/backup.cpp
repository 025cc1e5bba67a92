/*
 * Plans a gbak backup, then proves it by restoring the backup file and comparing row counts.
 * prepareBackup writes two shell scripts and an empty log, and returns a plan holding the command
 * line and environment to run them with. Once that command has ended, checkBackup takes the same
 * plan and gbak's exit status, reads gbak's counts from the log, restores into a ScratchFolder and
 * writes the verdict to the verify log. The files of one backup share a time stamp as their name,
 * which is how a later search pairs a .gbk with its verify log.
 */
#include "maintenance/backup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "db/error.h"
#include "db/sql_query.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;

// The -v output is what gbakBackupCounts parses, so without it no backup can be verified. The
// blanks at both ends separate the switches from the words joined on either side.
constexpr const char* kGbakSwitches = " -user SYSDBA -g -b -z -v ";
// The verify log's verdict line, read back by newestVerifiedBackup.
constexpr const char* kVerifiedLine = "驗證: 通過";
// The verdict is compared as a whole line, so this text is not mistaken for the passing one.
constexpr const char* kNotVerifiedLine = "驗證: 未通過";

// With the error_code a missing path gives false instead of an exception.
bool isExecutableFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

// A file that cannot be opened reads as "", which checkBackup then treats as a log without counts.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// compare stops at the end of a shorter text, which then counts as unequal, so no length check is
// needed.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Restores `backupFile` into a new scratch database and compares its rows with `reported`.
// Returns "" when they agree, else why not.
std::string restoreAndCompare(const std::string& backupFile, const TableCounts& reported,
                              const db::SettingsFiles& settings, const std::string& programFolder) {
  // Removes the restored copy on each way out of this function, exceptions included.
  ScratchFolder scratch;
  const std::string restored = joinPath(scratch.path(), "verify.fdb");
  std::string lastLine;
  // gbak -c creates a database and refuses one that exists; the new scratch folder guarantees the
  // name is free.
  const int status = platform::runProgramCapturing(
      {gbakProgram(programFolder), "-c", "-user", "SYSDBA", backupFile, restored}, {},
      [&](const std::string& line) {
        // The last non-empty line is kept as gbak's own explanation, for the message below.
        if (!line.empty()) lastLine = line;
      });
  if (status != 0)
    return "備份檔無法還原 (gbak 結束碼 " + std::to_string(status) + ": " + lastLine +
           ")；這份備份不能用，請再備份一次";
  TableCounts found;
  // A copy that restores but cannot be opened or counted is a failed check, so the exception
  // becomes a reason text.
  try {
    found = tableRowCounts(settings, restored);
  } catch (const std::exception& e) {
    return std::string("還原的資料庫無法開啟: ") + e.what() + "；請再備份一次";
  }
  const std::string difference = countDifference(reported, found);
  if (!difference.empty()) return difference + "；這份備份不完整，請再備份一次";
  return {};
}

// After the report comes one "table: count" line per table gbak reported; with no counts the log
// holds the report alone.
void writeVerifyLog(const BackupCheck& check, const TableCounts& counts) {
  std::string text = backupReport(check);
  for (const auto& [table, records] : counts) text += table + ": " + std::to_string(records) + "\n";
  writePrivateFile(check.verifyLogFile, text);
}

}  // namespace

// Signal 0 delivers nothing and only tests whether the process exists. EPERM means it exists but
// belongs to another user. The pid > 0 guard matters because kill takes 0 and negative numbers as
// process groups.
bool processAlive(long pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

namespace {

// kestrane-scratch-<pid>-XXXXXX folders of processes that are gone, and folders of the older
// kestrane-scratch-XXXXXX form untouched for an hour.
void removeAbandonedScratch(const std::string& parent) {
  const std::string prefix = "kestrane-scratch-";
  std::error_code ec;
  // A parent that cannot be opened gives an empty iteration, so nothing is removed.
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0 || !entry.is_directory(ec)) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    bool abandoned = false;
    // Digits up to the first dash are a process id: for "1234-AbC9xZ" the dash and the first
    // non-digit are both at 4, so process 1234 is looked up. A rest without a dash goes by age
    // instead.
    if (dash != std::string::npos && dash > 0 && rest.find_first_not_of("0123456789") == dash) {
      abandoned = !processAlive(std::stol(rest.substr(0, dash)));
    } else {
      // If the time cannot be read, ec is set and the folder stays, since its age is unknown.
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(entry.path(), ec);
      abandoned = !ec && age > std::chrono::hours(1);
    }
    if (abandoned) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

// Clears the leftovers of ended processes first, then makes its own folder. mkdtemp fills in the
// XXXXXX inside pattern itself, so pattern holds the real path afterwards.
ScratchFolder::ScratchFolder() {
  const std::string parent = platform::environmentValue("TMPDIR", "/tmp");
  removeAbandonedScratch(parent);
  // The process id in the name lets a later run see whether the folder's maker is still alive.
  std::string pattern =
      joinPath(parent, "kestrane-scratch-" + std::to_string(platform::processId()) + "-XXXXXX");
  if (!mkdtemp(pattern.data()))
    throw Error("無法建立暫存資料夾 " + pattern + ": " + std::strerror(errno) +
                "；請確認 TMPDIR 指向可寫入的資料夾後再試一次");
  path_ = pattern;
}

// The error_code form keeps a failed removal from throwing out of the destructor. What remains is
// picked up by removeAbandonedScratch once this process has ended.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// An empty folder gives the bare name, a relative path, and not "/name".
std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Replaces the file's content, readable and writable by the owner only. The first error is
// remembered and thrown after the close, so a failure does not leak the descriptor.
void writePrivateFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  // An existing file keeps its mode through O_CREAT: set it.
  if (fd >= 0 && fchmod(fd, 0600) != 0) error = errno;
  // write may take fewer bytes than asked, so the loop goes on from what is done; a call
  // interrupted by a signal is repeated.
  for (std::size_t done = 0; fd >= 0 && !error && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else
      done += static_cast<std::size_t>(n);
  }
  // close can be the first to report a failed write, so its error counts unless an earlier one is
  // already held.
  if (fd >= 0 && close(fd) != 0 && !error) error = errno;
  if (error) throw Error("Cannot create file \"" + path + "\". " + std::strerror(error));
}

// Collects the missing folders from the innermost outwards, then makes them in reverse: with only
// /a present, /a/b/c gives /a/b first and then /a/b/c.
void makePrivateFolder(const std::string& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = fs::path(folder); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so without this the walk would not end there.
    if (p == p.parent_path()) break;
  }
  // The umask can take bits from mkdir's mode, so chmod sets it exactly. Folders that existed
  // already keep their mode.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that cannot be made shows up as the failing write that follows.
    if (mkdir(it->c_str(), 0700) == 0) chmod(it->c_str(), 0700);
  }
}

// Clock and program starts are handed over as callables; prepareBackup takes its stamp from now()
// here and does not read the clock itself.
BackupEnvironment defaultBackupEnvironment() {
  return {platform::programFolder(), [] { return std::chrono::system_clock::now(); },
          [](const std::string& cmd, const ProgramEnvironment& env) {
            return platform::runProgramAndWait(cmd, env);
          },
          [](const std::string& cmd, const ProgramEnvironment& env) {
            platform::startProgram(cmd, env);
          }};
}

// Accepts "D" or "d:" and returns the letter in the case given, which driveFolder evens out. "D:/"
// is too long and gives nullopt.
std::optional<char> backupDriveLetter(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  const char c = text[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (!letter) return std::nullopt;
  if (text.size() == 2 && text[1] != ':') return std::nullopt;
  return c;
}

// Local time in 15 characters, such as 20240131_235959; stampTime reads the same form back, so the
// two must change together.
std::string backupStamp(std::chrono::system_clock::time_point time) {
  return platform::localTimeText(time, "%Y%m%d_%H%M%S");
}

// The inverse of backupStamp. A name of another shape gives nullopt, which is how searches pass
// over .gbk files that were not named by a stamp.
std::optional<std::chrono::system_clock::time_point> stampTime(const std::string& stamp) {
  if (stamp.size() != 15 || stamp[8] != '_') return std::nullopt;
  for (std::size_t i = 0; i < stamp.size(); ++i)
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) {
    return std::atoi(stamp.substr(at, length).c_str());
  };
  std::tm tm{};
  // tm counts years from 1900 and months from 0: 20240131 gives 124, 0 and 31.
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(4, 2) - 1;
  tm.tm_mday = number(6, 2);
  tm.tm_hour = number(9, 2);
  tm.tm_min = number(11, 2);
  tm.tm_sec = number(13, 2);
  // -1 lets mktime work out whether daylight saving applied at that local time.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the word, adds an escaped quote and opens the word again. O'Neil becomes 'O'\''Neil'.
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

// gbak is the last command in both forms, so its exit status becomes the script's. The script
// changes folder before gbak runs, so a relative database or backup path would be resolved against
// that folder and not the caller's.
std::vector<std::string> backupShLines(const std::string& driveCFolder,
                                       const std::string& programFolder, bool gbakBeside,
                                       const std::string& firebirdBin, const std::string& database,
                                       const std::string& backupFile) {
  const std::string arguments =
      kGbakSwitches + shellQuoted(database) + " " + shellQuoted(backupFile);
  // A failed cd ends the script with status 1, so gbak does not run from the wrong folder.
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

// umask 077 makes the backup file gbak creates private to the owner. The exec sends the output of
// what follows, a failed cd included, to the log. Backup.sh comes last so that its status, which
// is gbak's, is also the status of go.sh.
std::vector<std::string> goShLines(const std::string& driveCFolder, const std::string& logFile) {
  return {"#!/bin/sh", "umask 077", "exec >>" + shellQuoted(logFile) + " 2>&1",
          "cd " + shellQuoted(driveCFolder) + " || exit 1", "/bin/sh ./Backup.sh"};
}

std::string scriptText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The first variable that is not empty decides. KESTRANE_DATA_DIR is used as it stands, while the
// other two get a kestrane folder below them.
std::string dataFolder() {
  std::string data = platform::environmentValue("KESTRANE_DATA_DIR");
  if (!data.empty()) return data;
  const std::string xdg = platform::environmentValue("XDG_DATA_HOME");
  if (!xdg.empty()) return joinPath(xdg, "kestrane");
  return joinPath(platform::environmentValue("HOME", "/root"), ".local/share/kestrane");
}

// Both cases of a letter lead to one folder: 'd' and 'D' read KESTRANE_DRIVE_D, else use drives/d
// in the data folder.
std::string driveFolder(char letter) {
  const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  const char lower = (letter >= 'A' && letter <= 'Z') ? char(letter - 'A' + 'a') : letter;
  const std::string variable = std::string("KESTRANE_DRIVE_") + upper;
  std::string folder = platform::environmentValue(variable.c_str());
  if (!folder.empty()) return folder;
  return joinPath(joinPath(dataFolder(), "drives"), std::string(1, lower));
}

std::string firebirdBinFolder() {
  std::string folder = platform::environmentValue("KESTRANE_FIREBIRD_BIN");
  return folder.empty() ? "/usr/bin" : folder;
}

// prepareBackup chooses in the same way, so for the same program folder the backup and its test
// restore use the same gbak.
std::string gbakProgram(const std::string& programFolder) {
  const std::string beside = joinPath(programFolder, "gbak");
  return isExecutableFile(beside) ? beside : joinPath(firebirdBinFolder(), "gbak");
}

db::ParamList connectionSettings(const db::SettingsFiles& settings) {
  auto lines = db::readIniSection(settings.connections, "Halvern");
  if (!lines)
    throw Error("Driver/Connection Registry File '" + settings.connections + "' not found");
  return db::ParamList(std::move(*lines));
}

// The password in the settings wins; the environment is read only when that one is empty.
std::string gbakPassword(const db::ParamList& params) {
  std::string password = params.value("password");
  return password.empty() ? platform::environmentValue("KESTRANE_PASSWORD") : password;
}

// Checks the drive letter and the script path before touching the disk, so a refused request
// leaves no folder or file behind.
std::optional<BackupPlan> prepareBackup(const std::string& driveText, const db::ParamList& params,
                                        const BackupEnvironment& environment) {
  const auto drive = backupDriveLetter(driveText);
  if (!drive) return std::nullopt;

  // The connect trims "Database" before use; gbak gets the same value, now one quoted word in
  // which surrounding blanks would no longer be separators.
  const std::string database(platform::trimmed(params.value("Database")));
  // Read once, so the backup, its log and its verify log get the same name even if the second
  // changes meanwhile.
  const std::string stamp = backupStamp(environment.now());

  const std::string driveC = driveFolder('C');
  const std::string driveL = driveFolder(*drive);
  BackupPlan plan;
  plan.backupFile = joinPath(driveL, stamp + ".gbk");
  plan.logFile = joinPath(driveL, stamp + ".log");
  plan.verifyLogFile = joinPath(driveL, stamp + ".verify.log");
  plan.backupScript = joinPath(driveC, "Backup.sh");
  plan.goScript = joinPath(driveC, "go.sh");
  // The start splits its command line on blanks and knows no quoting: from a folder with a
  // blank, go.sh would silently never run.
  if (plan.goScript.find(' ') != std::string::npos)
    throw Error("Cannot start \"" + plan.goScript +
                "\". The folder of drive C contains a blank; set KESTRANE_DRIVE_C to one "
                "without.");

  // Folders come first because the files below go into them; a folder that could not be made shows
  // as the error of the first write into it.
  makePrivateFolder(driveC);
  makePrivateFolder(driveL);
  const bool gbakBeside = isExecutableFile(joinPath(environment.programFolder, "gbak"));
  writePrivateFile(plan.backupScript,
                   scriptText(backupShLines(driveC, environment.programFolder, gbakBeside,
                                            firebirdBinFolder(), database, plan.backupFile)));
  writePrivateFile(plan.goScript, scriptText(goShLines(driveC, plan.logFile)));
  // Creating the log here gives it mode 0600 before go.sh appends to it, and reports an unwritable
  // backup folder before gbak is started.
  writePrivateFile(plan.logFile, "");

  // The scripts are written with mode 0600, without execute permission, so the shell is named
  // explicitly.
  plan.commandLine = "/bin/sh " + plan.goScript;
  // gbak takes the password from this variable, which keeps it out of the scripts and the command
  // line.
  plan.environment = {{"ISC_PASSWORD", gbakPassword(params)}};
  return plan;
}

// Remembers the table last announced and gives it the counts that follow. "writing data for table
// ITEMS", then "20000 records written" and "25310 records written", ends as ITEMS = 25310. A table
// without a count line does not appear in the result.
TableCounts gbakBackupCounts(const std::string& verboseOutput) {
  static const std::string kTable = "gbak:    writing data for table ";
  static const std::string kGbak = "gbak:";
  static const std::string kWritten = " records written";
  TableCounts counts;
  std::string table;
  std::istringstream lines(verboseOutput);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (startsWith(line, kTable)) {
      table = std::string(platform::trimmed(line.substr(kTable.size())));
      continue;
    }
    // The length test comes before the subtraction, which would wrap around on a line shorter than
    // the ending.
    if (table.empty() || !startsWith(line, kGbak) || line.size() < kWritten.size() ||
        line.compare(line.size() - kWritten.size(), kWritten.size(), kWritten) != 0)
      continue;
    // The prefix and the ending have no character in common, so they cannot overlap and the length
    // here cannot go below zero.
    const std::string number(
        platform::trimmed(line.substr(kGbak.size(), line.size() - kGbak.size() - kWritten.size())));
    // Other text between prefix and ending is skipped, as stoll would throw on a word.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    counts[table] = std::stoll(number);  // a later progress line for the table replaces it
  }
  return counts;
}

TableCounts tableRowCounts(const db::SettingsFiles& settings, const std::string& database) {
  db::SQLConnection connection({settings.connections, settings.drivers, database});
  db::SQLQuery query(connection);
  std::vector<std::string> tables;
  // Selects ordinary user tables: system tables, views, and external, virtual or global temporary
  // tables are left out. COALESCE counts a null flag or type as 0.
  db::OpenCatalog(query, {"SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS",
                          "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL",
                          "AND COALESCE(RDB$RELATION_TYPE, 0) = 0"});
  // The names are collected first because the same query object is reopened for each count below.
  for (; !query.Eof(); query.Next()) tables.push_back(query.FieldByName("NAME").AsString());
  TableCounts counts;
  for (const auto& table : tables) {
    // The quotes keep the name exactly as stored; unquoted, Firebird would fold it to upper case.
    // COUNT(*) gives one row even for an empty table, so no Eof test is needed.
    db::OpenCatalog(query, {"SELECT COUNT(*) AS N FROM \"" + table + "\""});
    counts[table] = std::stoll(query.FieldByName("N").AsString());
  }
  query.Close();
  return counts;
}

// Returns the first difference found, or "" when both sides hold the same tables with the same
// counts.
std::string countDifference(const TableCounts& reported, const TableCounts& found) {
  for (const auto& [table, records] : reported) {
    const auto it = found.find(table);
    if (it == found.end()) return "資料表 " + table + " 在還原的資料庫中不存在";
    if (it->second != records)
      return "資料表 " + table + ": gbak 備份 " + std::to_string(records) + " 筆，還原後 " +
             std::to_string(it->second) + " 筆";
  }
  // The loop above covers the reported tables, so what is left to find is a table that only the
  // restored copy has.
  for (const auto& [table, records] : found)
    if (!reported.count(table)) return "資料表 " + table + " 不在 gbak 的備份記錄中";
  return {};
}

// Describes a backup by gbak's status alone. verifyLogFile is not filled in, and so backupReport
// prints no verdict line for it.
BackupCheck uncheckedBackup(const BackupPlan& plan, int gbakStatus) {
  BackupCheck check;
  check.backupFile = plan.backupFile;
  check.logFile = plan.logFile;
  check.gbakStatus = gbakStatus;
  std::error_code ec;
  const auto size = fs::file_size(plan.backupFile, ec);
  // On failure file_size returns the largest possible value, so a missing file is given as 0.
  check.size = ec ? 0 : size;
  if (gbakStatus != 0)
    check.reason = "gbak 失敗 (結束碼 " + std::to_string(gbakStatus) + ")；請看記錄檔 " +
                   plan.logFile + " 找出原因，處理後再備份一次";
  else
    check.reason = "未驗證；要以還原證明這份備份，請執行 kestrane-cli backup --verify";
  return check;
}

// Starts from uncheckedBackup, whose reason stands when gbak failed. Otherwise the reason is
// replaced by the outcome of the restore, and verified is set only after the counts agreed.
BackupCheck checkBackup(const BackupPlan& plan, int gbakStatus, const db::SettingsFiles& settings,
                        const std::string& programFolder) {
  BackupCheck check = uncheckedBackup(plan, gbakStatus);
  check.verifyLogFile = plan.verifyLogFile;
  TableCounts reported;
  if (gbakStatus == 0) {
    reported = gbakBackupCounts(readText(plan.logFile));
    // Without counts there is nothing to compare against: an empty list would agree with an empty
    // copy and prove nothing.
    if (reported.empty()) {
      check.reason = "記錄檔 " + plan.logFile +
                     " 沒有 gbak 報告的各資料表筆數，無法驗證；請確認 Backup.sh 的 gbak 帶 -v "
                     "參數後再備份一次";
    } else {
      // A failure to set up the restore, such as no scratch folder, also becomes the reason, so
      // the verify log is still written.
      try {
        check.reason = restoreAndCompare(plan.backupFile, reported, settings, programFolder);
      } catch (const std::exception& e) {
        check.reason = e.what();
      }
      if (check.reason.empty()) {
        check.verified = true;
        check.reason = "已還原到暫存資料庫，" + std::to_string(reported.size()) +
                       " 個資料表的筆數都與 gbak 備份時相同";
      }
    }
  }
  // Written for failed checks too, so the reason stays beside the backup.
  writeVerifyLog(check, reported);
  return check;
}

// The verdict must stay alone on its line, since the search for backups compares the whole line
// with it.
std::string backupReport(const BackupCheck& check) {
  std::string text = "備份檔: " + check.backupFile + "\n";
  text += "大小: " + std::to_string(check.size) + " bytes\n";
  if (!check.verifyLogFile.empty())
    text += std::string(check.verified ? kVerifiedLine : kNotVerifiedLine) + "\n";
  text += "說明: " + check.reason + "\n";
  text += "gbak 記錄檔: " + check.logFile + "\n";
  return text;
}

// Returns the newest backup whether or not it passed; the verified flag tells which. Age comes
// from the stamp in the name, so copying a file does not make it newer.
std::optional<BackupFound> newestVerifiedBackup(const std::vector<std::string>& folders) {
  std::optional<BackupFound> newest;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() != ".gbk") continue;
      const auto time = stampTime(path.stem().string());
      if (!time || (newest && *time < newest->time)) continue;
      // Equal stamps in two folders are settled by the greater path, so the order of reading does
      // not change the result.
      if (newest && *time == newest->time && path.string() < newest->path) continue;
      const fs::path verifyLog = path.parent_path() / (path.stem().string() + ".verify.log");
      std::istringstream log(readText(verifyLog.string()));
      bool verified = false;
      for (std::string line; std::getline(log, line);) verified = verified || line == kVerifiedLine;
      newest = BackupFound{path.string(), *time, verified};
    }
  }
  return newest;
}

std::string newestBackupLine(std::chrono::system_clock::time_point now) {
  std::vector<std::string> folders;
  for (char letter = 'A'; letter <= 'Z'; ++letter) folders.push_back(driveFolder(letter));
  const auto found = newestVerifiedBackup(folders);
  if (!found) return "找不到備份檔：建議先按「1.資料備份」備份資料庫，再開始結轉。";
  // Whole units, rounded down: 59 minutes stay minutes, 2879 minutes show as 47 hours and 2880 as
  // 2 days. A stamp later than now shows as 0 minutes.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - found->time).count();
  const std::string age = minutes >= 48 * 60 ? std::to_string(minutes / (24 * 60)) + " 天前"
                          : minutes >= 60    ? std::to_string(minutes / 60) + " 小時前"
                                          : std::to_string(minutes < 0 ? 0 : minutes) + " 分鐘前";
  return "最新備份：" + found->path + "（" + age + "，" +
         (found->verified ? "已驗證可還原" : "未通過驗證：建議重新備份") + "）";
}

}  // namespace kestrane::maintenance
