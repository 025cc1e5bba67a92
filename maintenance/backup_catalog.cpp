#include "maintenance/backup_catalog.h"

#include <filesystem>
#include <sstream>

#include "maintenance/backup_plan.h"
#include "maintenance/folders.h"
#include "maintenance/verify.h"

namespace kestrane::maintenance {

namespace fs = std::filesystem;

std::optional<BackupFound> newestVerifiedBackup(const std::vector<std::string>& folders) {
  std::optional<BackupFound> newest;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() != ".gbk") continue;
      const auto time = stampTime(path.stem().string());
      if (!time || (newest && *time < newest->time)) continue;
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

std::string newestBackupLine(const std::vector<std::string>& folders,
                             std::chrono::system_clock::time_point now) {
  const auto found = newestVerifiedBackup(folders);
  if (!found) return "找不到備份檔：建議先按「1.資料備份」備份資料庫，再開始結轉。";
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - found->time).count();
  const std::string age = minutes >= 48 * 60 ? std::to_string(minutes / (24 * 60)) + " 天前"
                          : minutes >= 60    ? std::to_string(minutes / 60) + " 小時前"
                                          : std::to_string(minutes < 0 ? 0 : minutes) + " 分鐘前";
  return "最新備份：" + found->path + "（" + age + "，" +
         (found->verified ? "已驗證可還原" : "未通過驗證：建議重新備份") + "）";
}

}  // namespace kestrane::maintenance
