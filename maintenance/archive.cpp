#include "maintenance/archive.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "maintenance/backup_catalog.h"
#include "maintenance/folders.h"
#include "maintenance/gbak.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "platform/text.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;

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

std::string entryFile(const std::string& target) {
  if (!serverPrefix(target)) return catalogFile(target);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name in every version
  for (unsigned char c : target) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(hash));
  return joinPath(joinPath(dataFolder(), "archives"), name);
}

void removeArchiveEntry(const std::string& target) {
  std::error_code ignored;
  fs::remove(entryFile(target), ignored);
}

std::string nowText() {
  return platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S");
}

// The folder part of a path on a server, whichever separator the server's system uses.
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

std::string serverArchiveFolder(const std::string& database, const std::string& configured) {
  if (!configured.empty()) return configured;
  const auto prefix = serverPrefix(database);
  return folderOf(prefix ? database.substr(prefix->size()) : database);
}

void writeArchiveEntry(const ArchiveEntry& entry) {
  if (serverPrefix(entry.target)) platform::makePrivateFolder(joinPath(dataFolder(), "archives"));
  const nlohmann::ordered_json json = {
      {"target", entry.target},        {"database", entry.database}, {"store", entry.store},
      {"periodEnd", entry.periodEnd},  {"source", entry.source},     {"startedAt", entry.startedAt},
      {"verifiedAt", entry.verifiedAt}};
  platform::writePrivateFile(
      entryFile(entry.target),
      json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::optional<ArchiveEntry> readArchiveEntry(const std::string& target) {
  const auto json = nlohmann::json::parse(readText(entryFile(target)), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto field = [&json](const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  ArchiveEntry entry{field("target"), field("database"),  field("store"),     field("periodEnd"),
                     field("source"), field("startedAt"), field("verifiedAt")};
  if (entry.target != target) return std::nullopt;  // another target with the same hash
  return entry;
}

ArchiveKnown archiveKnown(const std::string& database, const std::string& archiveFile) {
  ArchiveKnown known;
  known.local = !serverPrefix(database);
  known.target = archiveTarget(database, archiveFile);
  if (known.local) {
    std::error_code ec;
    known.exists = fs::exists(archiveFile, ec);
    // An entry whose archive is gone says nothing of the file that may come under its name.
    if (!known.exists) return known;
  }
  known.entry = readArchiveEntry(known.target);
  if (known.entry && !sameDatabase(known.entry->database, database)) {
    known.otherDatabase = known.entry->database;
    known.entry.reset();
  }
  return known;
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

namespace {

// What both ways to an archive (from the database, from a backup) decide before gbak runs.
struct ArchivePlan {
  std::string database;
  bool embedded = true;
  std::string target;
  std::string refusal;  // the words for a file already there
  std::optional<ArchiveEntry> known;
  bool replacesUnverified = false;
};

// The plan, or the result that ends the archive before it starts.
std::variant<ArchivePlan, ArchiveResult> planArchive(const ArchiveRequest& request) {
  ArchiveResult result;
  result.archiveFile = joinPath(request.folder, archiveFileName(request.yearMonth));
  ArchivePlan plan;
  plan.database = std::string(platform::trimmed(request.params.value("Database")));
  plan.embedded = !serverPrefix(plan.database);
  plan.target = archiveTarget(plan.database, result.archiveFile);
  plan.refusal = "封存檔 " + result.archiveFile +
                 " 已存在，不會覆寫；要重做請先把它移到別處或改名，再做一次封存";
  std::error_code ec;
  if (plan.embedded && fs::exists(result.archiveFile, ec)) {
    result.outcome = ArchiveOutcome::Exists;
    result.reason = plan.refusal;
    return result;
  }
  // A server writes the archive into a folder of its own machine; only a local one is made.
  if (plan.embedded) {
    platform::makePrivateFolder(request.folder);
    removeStalePartials(result.archiveFile);
  }
  // A server's copy: what this machine knows of a file already there.
  if (!plan.embedded) plan.known = readArchiveEntry(plan.target);
  const bool ours = plan.known && sameDatabase(plan.known->database, plan.database);
  plan.replacesUnverified = ours && !plan.known->verified();
  if (!plan.embedded && plan.target == plan.database)
    return failed(result,
                  "封存檔的名稱 " + plan.target +
                      " 就是門市資料庫本身；請讓 KESTRANE_ARCHIVE_DIR 指向伺服器上另一個資料夾");
  if (plan.known && !ours) {
    result.outcome = ArchiveOutcome::Exists;
    result.reason = "封存檔 " + plan.target + " 是另一個資料庫（" + plan.known->database +
                    "）的封存檔，不會覆寫；請把 KESTRANE_ARCHIVE_DIR 指向這個門市自己的資料夾";
    return result;
  }
  return plan;
}

// Restores `backupFile` as the archive and verifies it against `reported`.
ArchiveResult restoreArchive(const ArchiveRequest& request, const ArchivePlan& plan,
                             const std::string& backupFile, const TableCounts& reported,
                             const std::string& source,
                             const std::function<void(const std::string& step)>& onStep) {
  ArchiveResult result;
  result.archiveFile = joinPath(request.folder, archiveFileName(request.yearMonth));
  const bool embedded = plan.embedded;
  const std::string& database = plan.database;
  const std::string& target = plan.target;
  const auto& known = plan.known;
  std::error_code ec;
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

  const std::string user = gbakUser(request.params);
  const auto gbak = [&](const std::vector<std::string>& arguments) {
    return runGbak(request.programFolder, user, request.password, arguments, onStep);
  };
  ArchiveEntry entry{target,    database, request.settings.section, request.periodEnd, source,
                     nowText(), ""};
  // Before gbak makes the server's file: a stop from here on leaves an unverified entry, so
  // the next archive knows the file under the archive's name is a stopped one of its own.
  if (!embedded) writeArchiveEntry(entry);
  if (plan.replacesUnverified && onStep)
    onStep("取代上次沒有完成的封存檔 " + target + "（" + known->startedAt + " 開始，未通過驗證）");
  const GbakRun restore =
      gbak({plan.replacesUnverified ? "-rep" : "-c", "-v", backupFile, restoreTarget});
  // A database there ("already exists"), or any other file (the server's create fails on it).
  if (restore.output.find("already exists") != std::string::npos ||
      restore.output.find("File exists") != std::string::npos ||
      restore.output.find("file exists") != std::string::npos) {
    // Not a file of this archive's making: it stays, and so does what was known of it.
    if (!embedded && known) writeArchiveEntry(*known);
    if (!embedded && !known) removeArchiveEntry(target);
    result.outcome = ArchiveOutcome::Exists;
    result.reason = plan.refusal;
    if (!embedded && !known)
      result.reason += "（這台電腦沒有它的封存紀錄，不知道是誰、何時建立的）";
    return result;
  }
  if (restore.status != 0) {
    result.details = restore.message;
    std::string reason = "gbak 無法把資料還原成封存檔（gbak 的訊息在技術細節）";
    if (!embedded && restore.output.find("No such file or directory") != std::string::npos)
      reason += "；伺服器上沒有資料夾 " + request.folder +
                "：請在伺服器上建立它並讓 Firebird 可寫入，或讓 KESTRANE_ARCHIVE_DIR 指向伺服器上"
                "已有的資料夾，再做一次";
    else
      reason += "；請確認封存資料夾可寫入、磁碟空間足夠後再做一次";
    return failed(result, reason);
  }

  if (onStep) onStep("核對各資料表筆數");
  std::string difference;
  try {
    result.counts = tableRowCounts(request.settings, restoreTarget);
    difference = countDifference(reported, result.counts);
  } catch (const std::exception& e) {
    result.details = e.what();
    difference = "封存檔無法開啟（原因在技術細節）";
  }
  if (!difference.empty()) {
    if (embedded) return failed(result, difference + "；未通過驗證的封存檔已刪除，請再做一次");
    return failed(result, difference +
                              "；封存檔未通過驗證，不能當作這一期的資料，請再做一次封存"
                              "（新的封存會取代它）");
  }
  entry.verifiedAt = nowText();
  if (!embedded) writeArchiveEntry(entry);
  if (embedded) {
    // The engine makes database files group-readable; the archive is its owner's alone.
    fs::permissions(restorePath, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!renameNoReplace(restorePath, result.archiveFile)) {
      if (errno == EEXIST) {
        result.outcome = ArchiveOutcome::Exists;
        result.reason = plan.refusal;
        return result;
      }
      return failed(result, "無法把驗證過的封存檔改名為 " + result.archiveFile + ": " +
                                std::strerror(errno) + "；請確認封存資料夾可寫入後再做一次");
    }
    partial.path.clear();
    // Only once the file is there under its name: an entry never names a file it did not make.
    try {
      writeArchiveEntry(entry);
    } catch (const std::exception& e) {
      return failed(result, "封存檔 " + result.archiveFile + " 已驗證，但無法寫下它的封存紀錄 " +
                                catalogFile(result.archiveFile) + ": " + e.what() +
                                "；沒有紀錄，結轉前的檢查認不出它是這個資料庫的：請確認封存資料夾"
                                "可寫入，把這個封存檔移到別處後再做一次");
    }
  }
  const auto size = fs::file_size(result.archiveFile, ec);
  result.size = ec ? 0 : size;
  result.outcome = ArchiveOutcome::Done;
  result.reason = "已完成並驗證: " + std::to_string(result.counts.size()) +
                  " 個資料表的筆數都與 gbak 備份時相同；可以進行下一步";
  return result;
}

}  // namespace

ArchiveResult makeArchive(const ArchiveRequest& request,
                          const std::function<void(const std::string& step)>& onStep) {
  auto planned = planArchive(request);
  if (auto* ended = std::get_if<ArchiveResult>(&planned)) return *ended;
  const ArchivePlan& plan = std::get<ArchivePlan>(planned);
  ArchiveResult result;
  result.archiveFile = joinPath(request.folder, archiveFileName(request.yearMonth));

  ScratchFolder scratch;
  const std::string backupFile = joinPath(scratch.path(), "archive.gbk");
  const GbakRun backup = runGbak(request.programFolder, gbakUser(request.params), request.password,
                                 {"-b", "-g", "-v", plan.database, backupFile}, onStep);
  if (backup.status != 0) {
    result.details = backup.message;
    std::string reason = "gbak 無法備份資料庫（gbak 的訊息在技術細節）";
    if (backup.output.find("already opened") != std::string::npos)
      reason += "；內嵌資料庫同時只能由一個程式開啟，請關閉本視窗後以 kestrane-cli archive 執行";
    else
      reason += "；請確認連線設定的 Database 與密碼後再做一次";
    return failed(result, reason);
  }
  const TableCounts reported = gbakBackupCounts(backup.output);
  if (reported.empty())
    return failed(result, "gbak 沒有報告各資料表的筆數，無法驗證封存檔；請再做一次");
  return restoreArchive(request, plan, backupFile, reported, "", onStep);
}

ArchiveResult makeArchiveFromBackup(const ArchiveRequest& request, const std::string& backupFile,
                                    const std::function<void(const std::string& step)>& onStep) {
  auto planned = planArchive(request);
  if (auto* ended = std::get_if<ArchiveResult>(&planned)) return *ended;
  ArchiveResult result;
  result.archiveFile = joinPath(request.folder, archiveFileName(request.yearMonth));
  std::error_code ec;
  if (!fs::is_regular_file(backupFile, ec))
    return failed(result, "找不到備份檔 " + backupFile + "；請確認檔名後再做一次");
  const fs::path backup(backupFile);
  const std::string logFile = (backup.parent_path() / (backup.stem().string() + ".log")).string();
  const TableCounts reported = gbakBackupCounts(readText(logFile));
  if (reported.empty())
    return failed(result, "備份的記錄檔 " + logFile +
                              " 沒有 gbak 報告的各資料表筆數，無法驗證封存檔；請改用同一資料夾裡"
                              "記錄檔完整、通過驗證的備份");
  return restoreArchive(request, std::get<ArchivePlan>(planned), backupFile, reported, backupFile,
                        onStep);
}

std::string archiveReport(const ArchiveResult& result, bool withDetails) {
  std::string text = "封存檔: " + result.archiveFile + "\n";
  if (result.outcome == ArchiveOutcome::Done) text += "大小: " + fileSizeText(result.size) + "\n";
  text += "說明: " + result.reason + "\n";
  if (withDetails && !result.details.empty()) text += "技術細節: " + result.details + "\n";
  return text;
}

}  // namespace kestrane::maintenance
