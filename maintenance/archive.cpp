#include "maintenance/archive.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;

struct GbakRun {
  int status = 0;
  std::string output;
  std::string message;  // gbak's error line, else its last line
};

GbakRun runGbak(const std::vector<std::string>& words, const std::string& password,
                const std::function<void(const std::string&)>& onStep) {
  GbakRun run;
  std::string lastLine;
  run.status = platform::runProgramCapturing(
      words, {{"ISC_PASSWORD", password}}, [&](const std::string& line) {
        run.output += line + "\n";
        if (line.empty()) return;
        lastLine = line;
        if (run.message.empty() && line.find("ERROR:") != std::string::npos) run.message = line;
        if (onStep) onStep(line);
      });
  if (run.message.empty()) run.message = lastLine;
  return run;
}

// A copy still being made or checked is restored under this name beside the archive, so that
// a stopped archive never leaves a file that passes for the archive.
std::string partialPath(const std::string& archiveFile) {
  const fs::path path(archiveFile);
  return (path.parent_path() / ("." + path.filename().string() + "." +
                                std::to_string(platform::processId()) + ".partial"))
      .string();
}

// Copies a stopped archive left behind (its process is gone).
void removeStalePartials(const std::string& archiveFile) {
  const fs::path path(archiveFile);
  const std::string prefix = "." + path.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 8, 8, ".partial") != 0)
      continue;
    const std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - 8);
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!processAlive(std::stol(pid))) fs::remove(entry.path(), ec);
  }
}

// Moves the checked copy to its name, never over a file that is there already.
bool renameNoReplace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

ArchiveResult failed(ArchiveResult result, std::string reason) {
  result.outcome = ArchiveOutcome::Failed;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

std::string archiveFileName(const std::string& yearMonth) {
  return "POSDATA" + yearMonth + ".FDB";
}

std::optional<std::string> serverPrefix(const std::string& database) {
  const auto colon = database.find(':');
  if (colon == std::string::npos || colon <= 1 || database[0] == '/') return std::nullopt;
  return database.substr(0, colon + 1);
}

std::string archiveTarget(const std::string& database, const std::string& archivePath) {
  return serverPrefix(database).value_or("") + archivePath;
}

ArchiveResult makeArchive(const ArchiveRequest& request,
                          const std::function<void(const std::string& step)>& onStep) {
  ArchiveResult result;
  result.archiveFile = joinPath(request.folder, archiveFileName(request.yearMonth));
  const std::string database(platform::trimmed(request.params.value("Database")));
  const bool embedded = !serverPrefix(database);
  const std::string target = archiveTarget(database, result.archiveFile);
  const std::string refusal = "封存檔 " + result.archiveFile +
                              " 已存在，不會覆寫；要重做請先把它移到別處或改名，再做一次封存";
  std::error_code ec;
  if (embedded && fs::exists(result.archiveFile, ec)) {
    result.outcome = ArchiveOutcome::Exists;
    result.reason = refusal;
    return result;
  }
  // A server writes the archive into a folder of its own machine; only a local one is made.
  if (embedded) {
    platform::makePrivateFolder(request.folder);
    removeStalePartials(result.archiveFile);
  }
  // Restored under a name of its own and renamed once verified (embedded); a server's copy
  // cannot be renamed from here and is restored in place.
  const std::string restorePath = embedded ? partialPath(result.archiveFile) : result.archiveFile;
  const std::string restoreTarget = archiveTarget(database, restorePath);
  struct PartialGuard {
    std::string path;
    ~PartialGuard() {
      std::error_code ignored;
      if (!path.empty()) fs::remove(path, ignored);
    }
  } partial{embedded ? restorePath : std::string()};

  const std::string gbak = gbakProgram(request.programFolder);
  const std::string& password = request.password;
  ScratchFolder scratch;
  const std::string backupFile = joinPath(scratch.path(), "archive.gbk");

  const GbakRun backup =
      runGbak({gbak, "-b", "-g", "-v", "-user", "SYSDBA", database, backupFile}, password, onStep);
  if (backup.status != 0) {
    std::string reason = "gbak 備份失敗 (" + backup.message + ")";
    if (backup.output.find("already opened") != std::string::npos)
      reason += "；內嵌資料庫同時只能由一個程式開啟，請關閉本視窗後以 kestrane-cli archive 執行";
    else
      reason += "；請確認連線設定的 Database 與密碼後再做一次";
    return failed(result, reason);
  }
  const TableCounts reported = gbakBackupCounts(backup.output);
  if (reported.empty())
    return failed(result, "gbak 沒有報告各資料表的筆數，無法驗證封存檔；請再做一次");

  const GbakRun restore =
      runGbak({gbak, "-c", "-v", "-user", "SYSDBA", backupFile, restoreTarget}, password, onStep);
  if (restore.output.find("already exists") != std::string::npos) {
    result.outcome = ArchiveOutcome::Exists;
    result.reason = refusal;
    return result;
  }
  if (restore.status != 0) {
    return failed(result, "gbak 還原到封存檔失敗 (" + restore.message +
                              ")；請確認封存資料夾可寫入、磁碟空間足夠後再做一次");
  }

  if (onStep) onStep("核對各資料表筆數");
  std::string difference;
  try {
    result.counts = tableRowCounts(request.settings, restoreTarget);
    difference = countDifference(reported, result.counts);
  } catch (const std::exception& e) {
    difference = std::string("封存檔無法開啟: ") + e.what();
  }
  if (!difference.empty()) {
    if (embedded) return failed(result, difference + "；未通過驗證的封存檔已刪除，請再做一次");
    return failed(result, difference + "；封存檔未通過驗證，請刪除它後再做一次");
  }
  if (embedded) {
    // The engine makes database files group-readable; the archive is its owner's alone.
    fs::permissions(restorePath, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!renameNoReplace(restorePath, result.archiveFile)) {
      if (errno == EEXIST) {
        result.outcome = ArchiveOutcome::Exists;
        result.reason = refusal;
        return result;
      }
      return failed(result, "無法把驗證過的封存檔改名為 " + result.archiveFile + ": " +
                                std::strerror(errno) + "；請確認封存資料夾可寫入後再做一次");
    }
    partial.path.clear();
  }
  const auto size = fs::file_size(result.archiveFile, ec);
  result.size = ec ? 0 : size;
  result.outcome = ArchiveOutcome::Done;
  result.reason = "已完成並驗證: " + std::to_string(result.counts.size()) +
                  " 個資料表的筆數都與 gbak 備份時相同；可以進行下一步";
  return result;
}

std::string archiveReport(const ArchiveResult& result) {
  std::string text = "封存檔: " + result.archiveFile + "\n";
  if (result.outcome == ArchiveOutcome::Done)
    text += "大小: " + std::to_string(result.size) + " bytes\n";
  text += "說明: " + result.reason + "\n";
  return text;
}

}  // namespace kestrane::maintenance
