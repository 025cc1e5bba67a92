#pragma once
// The backups a store has: the <stamp>.gbk files in its drive folders, whose each is (the
// catalog entry beside it) and what their verify logs say.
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
  std::string periodStart;  // from its catalog entry, when the search read it
};
std::optional<BackupFound> newestVerifiedBackup(const std::vector<std::string>& folders);

// Whose a backup is, kept beside it as <stamp>.catalog.json: a drive folder may hold the
// backups of several databases, and a file name says only when.
struct BackupEntry {
  std::string database;     // the Database backed up, as the store names it
  std::string store;        // the store's name
  std::string periodStart;  // the period start the backup holds (yyyy/mm/dd); "" not known
  std::string takenAt;      // local time, "yyyy/mm/dd hh:mm:ss"
};
// <stamp>.catalog.json beside `backupFile`.
std::string catalogFile(const std::string& backupFile);
// Writes the entry (0600); throws when it cannot.
void writeCatalogEntry(const std::string& backupFile, const BackupEntry& entry);
// The entry beside `backupFile`; nullopt when there is none or it cannot be read.
std::optional<BackupEntry> readCatalogEntry(const std::string& backupFile);
// Two Database values name the same database: the same text, or the same local file.
bool sameDatabase(const std::string& a, const std::string& b);

// The newest backup in `folders` whose catalog entry names `database` and was taken in the
// period that starts at `periodStart` (after the last close, so before the next): a backup
// whose period start the catalog does not know (it was not checked) counts, one of an earlier
// period or of another database never does.
std::optional<BackupFound> newestBackupOf(const std::vector<std::string>& folders,
                                          const std::string& database,
                                          const std::string& periodStart);

// The newest verified backup in `folders` whose catalog entry names `database` and holds a
// period that started on or before `periodEnd` (yyyy/mm/dd): a backup taken before the close
// of that period, which still holds its documents. One whose period start is not known (not
// verified) never counts.
std::optional<BackupFound> newestBackupBefore(const std::vector<std::string>& folders,
                                              const std::string& database,
                                              const std::string& periodEnd);

}  // namespace kestrane::maintenance
