/*
 * Finds backups in the drive folders and tells whose they are from a small JSON entry beside each.
 * The three public searches share one scan, newestOf, and differ in the condition they pass to it.
 * The two that ask for a database read the entry and compare it through sameDatabase, so a backup
 * must have been given its entry by writeCatalogEntry before they can find it. Whether a backup
 * passed its check comes from its verify log, not from the entry.
 */
#include "maintenance/backup_catalog.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "maintenance/backup_plan.h"
#include "maintenance/folders.h"
#include "maintenance/verify.h"
#include "platform/private_files.h"

namespace kestrane::maintenance {

namespace fs = std::filesystem;

namespace {

// The log's name comes from the stem: 20240131_235959.gbk leads to 20240131_235959.verify.log. The
// verdict must fill its line exactly.
bool verifiedByLog(const fs::path& backup) {
  const fs::path verifyLog = backup.parent_path() / (backup.stem().string() + ".verify.log");
  std::istringstream log(readText(verifyLog.string()));
  for (std::string line; std::getline(log, line);)
    if (line == kVerifiedLine) return true;
  return false;
}

// The newest <stamp>.gbk of `folders` that `wanted` accepts.
std::optional<BackupFound> newestOf(const std::vector<std::string>& folders,
                                    const std::function<bool(const std::string&)>& wanted) {
  std::optional<BackupFound> newest;
  for (const auto& folder : folders) {
    // A folder that cannot be opened sets ec, which skips the loop and goes on to the next folder.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() != ".gbk") continue;
      const auto time = stampTime(path.stem().string());
      // Name and time are tested before wanted is called, so files beside a backup are read only
      // when it could become the newest.
      if (!time || (newest && *time < newest->time)) continue;
      if (newest && *time == newest->time && path.string() < newest->path) continue;
      if (!wanted(path.string())) continue;
      newest = BackupFound{path.string(), *time, verifiedByLog(path)};
    }
  }
  return newest;
}

}  // namespace

// Accepts each stamped backup, so the result can be one that did not pass; callers must look at
// verified.
std::optional<BackupFound> newestVerifiedBackup(const std::vector<std::string>& folders) {
  return newestOf(folders, [](const std::string&) { return true; });
}

std::string catalogFile(const std::string& backupFile) {
  const fs::path path(backupFile);
  return (path.parent_path() / (path.stem().string() + ".catalog.json")).string();
}

void writeCatalogEntry(const std::string& backupFile, const BackupEntry& entry) {
  const nlohmann::ordered_json json = {{"database", entry.database},
                                       {"store", entry.store},
                                       {"periodStart", entry.periodStart},
                                       {"takenAt", entry.takenAt}};
  // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
  platform::writePrivateFile(
      catalogFile(backupFile),
      json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::optional<BackupEntry> readCatalogEntry(const std::string& backupFile) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
  // as nullopt.
  const auto json = nlohmann::json::parse(readText(catalogFile(backupFile)), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  // A missing key or a value that is not a string reads as "", which for periodStart means not
  // known.
  const auto field = [&json](const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  BackupEntry entry{field("database"), field("store"), field("periodStart"), field("takenAt")};
  // Without a database the entry cannot say whose the backup is, so it counts as none.
  if (entry.database.empty()) return std::nullopt;
  return entry;
}

bool sameDatabase(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // A server database (host:path) is named as the server knows it; only a local file has a
  // second name on this machine.
  const auto local = [](const std::string& d) {
    // A colon in second place marks a drive letter: "C:/pos.fdb" is local, "srv:/pos.fdb" is a
    // server's.
    return d.find(':') == std::string::npos || (d.size() > 1 && d[1] == ':');
  };
  if (!local(a) || !local(b)) return false;
  std::error_code ea, eb;
  // Resolves links and dot segments, and accepts a path whose last parts do not exist. A path that
  // cannot be resolved counts as different.
  const fs::path pa = fs::weakly_canonical(a, ea), pb = fs::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

std::optional<BackupFound> newestBackupOf(const std::vector<std::string>& folders,
                                          const std::string& database,
                                          const std::string& periodStart) {
  return newestOf(folders, [&](const std::string& backup) {
    // No verified log is demanded here; the result's verified flag carries that.
    const auto entry = readCatalogEntry(backup);
    return entry && sameDatabase(entry->database, database) &&
           (entry->periodStart.empty() || entry->periodStart == periodStart);
  });
}

std::optional<BackupFound> newestBackupBefore(const std::vector<std::string>& folders,
                                              const std::string& database,
                                              const std::string& periodEnd) {
  // For a periodEnd of 2024/12/31, a backup of the period from 2024/01/01 qualifies and one from
  // 2025/01/01 does not. The log is read last, once the entry has matched.
  auto found = newestOf(folders, [&](const std::string& backup) {
    const auto entry = readCatalogEntry(backup);
    // yyyy/mm/dd texts order as their dates do.
    return entry && sameDatabase(entry->database, database) && !entry->periodStart.empty() &&
           entry->periodStart <= periodEnd && verifiedByLog(backup);
  });
  // newestOf leaves periodStart empty, so it is filled in from the entry of the backup chosen.
  if (found) found->periodStart = readCatalogEntry(found->path)->periodStart;
  return found;
}

}  // namespace kestrane::maintenance
