#include "maintenance/archive.h"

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

ArchiveResult failed(ArchiveResult result, std::string reason) {
  result.outcome = ArchiveOutcome::Failed;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

std::string archiveFolder() {
  const std::string folder = platform::environmentValue("KESTRANE_ARCHIVE_DIR");
  return folder.empty() ? joinPath(dataFolder(), "archive") : folder;
}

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
  const std::string refusal =
      "封存檔 " + result.archiveFile + " 已存在，不會覆寫；要重做請先把它移到別處或改名，再按一次";
  std::error_code ec;
  if (embedded && fs::exists(result.archiveFile, ec)) {
    result.outcome = ArchiveOutcome::Exists;
    result.reason = refusal;
    return result;
  }
  // A server writes the archive into a folder of its own machine; only a local one is made.
  if (embedded) makePrivateFolder(request.folder);

  const std::string gbak = gbakProgram(request.programFolder);
  const std::string password = gbakPassword(request.params);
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
      runGbak({gbak, "-c", "-v", "-user", "SYSDBA", backupFile, target}, password, onStep);
  if (restore.output.find("already exists") != std::string::npos) {
    result.outcome = ArchiveOutcome::Exists;
    result.reason = refusal;
    return result;
  }
  if (restore.status != 0) {
    if (embedded) fs::remove(result.archiveFile, ec);
    return failed(result, "gbak 還原到封存檔失敗 (" + restore.message +
                              ")；請確認封存資料夾可寫入、磁碟空間足夠後再做一次");
  }

  if (onStep) onStep("核對各資料表筆數");
  std::string difference;
  try {
    result.counts = tableRowCounts(request.settings, target);
    difference = countDifference(reported, result.counts);
  } catch (const std::exception& e) {
    difference = std::string("封存檔無法開啟: ") + e.what();
  }
  if (!difference.empty()) {
    if (embedded) {
      fs::remove(result.archiveFile, ec);
      return failed(result, difference + "；未通過驗證的封存檔已刪除，請再做一次");
    }
    return failed(result, difference + "；封存檔未通過驗證，請刪除它後再做一次");
  }
  // The engine makes database files group-readable; the archive is its owner's alone.
  if (embedded)
    fs::permissions(result.archiveFile, fs::perms::owner_read | fs::perms::owner_write, ec);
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
