#pragma once
// The backups a store has: the <stamp>.gbk files in its drive folders and what their verify
// logs say.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::maintenance {

// The newest backup (<stamp>.gbk, by the time in its name) in any of `folders`, and whether
// its verify log says it passed; nullopt when there is none.
struct BackupFound {
  std::string path;
  std::chrono::system_clock::time_point time;
  bool verified = false;
};
std::optional<BackupFound> newestVerifiedBackup(const std::vector<std::string>& folders);
// The newest backup in `folders` (a store's drive folders) as one line for the pre-flight
// summary: its file, its age at `now` and whether its check passed, or what to do when there
// is none.
std::string newestBackupLine(const std::vector<std::string>& folders,
                             std::chrono::system_clock::time_point now);

}  // namespace kestrane::maintenance
