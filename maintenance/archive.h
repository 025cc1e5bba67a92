#pragma once
// Step 2 of the year-end procedure: a full copy of the store database as POSDATA<yyyymm>.FDB,
// made the Firebird way (gbak backup, restored into the new file) so it is consistent while
// the store is in use, and verified table by table against gbak's own counts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/param_list.h"
#include "db/sql_connection.h"
#include "maintenance/backup.h"

namespace kestrane::maintenance {

// "POSDATA" + yyyymm + ".FDB"
std::string archiveFileName(const std::string& yearMonth);

// "host:" / "host/port:" of a server database value; nullopt for a plain path (embedded).
// A single letter before the colon is a drive, not a host.
std::optional<std::string> serverPrefix(const std::string& database);

// Where gbak restores the archive: the path itself for an embedded database; for a server
// database the same server with the path (a path on the server, which the server must be
// able to write).
std::string archiveTarget(const std::string& database, const std::string& archivePath);

// Where a server writes the archive of `database` (host[/port]:path): `configured` (the
// archive folder set for the server, KESTRANE_ARCHIVE_DIR) when set, else the database's own
// folder on the server, which the server writes already. No folder is made on a server.
std::string serverArchiveFolder(const std::string& database, const std::string& configured);

// Whose an archive is, as backups have it: a file name says only which month, and one
// archive folder may see the archives of several databases. A local archive gets its entry
// once verified and renamed, beside it as POSDATA<yyyymm>.catalog.json. A server's file cannot
// be renamed from here, so it counts only once its entry says it was verified; that entry is
// written before gbak starts, unverified, so a stopped archive leaves one: the next archive
// replaces that file, and never a file this machine has no entry for (another store's,
// another machine's). Kept as <data folder>/archives/<hash of the target>.json. Both are
// readable by the owner only.
struct ArchiveEntry {
  std::string target;    // the archive: a local path, or host[/port]:path
  std::string database;  // the Database archived
  std::string store;
  std::string periodEnd;   // yyyy/mm/dd of the period it holds; "" in entries of older versions
  std::string source;      // the backup it was restored from; "" when taken from the database
  std::string startedAt;   // local time, "yyyy/mm/dd hh:mm:ss"
  std::string verifiedAt;  // empty while not verified
  bool verified() const { return !verifiedAt.empty(); }
};
std::optional<ArchiveEntry> readArchiveEntry(const std::string& target);
// Writes the entry (0600, in a 0700 folder); throws when it cannot.
void writeArchiveEntry(const ArchiveEntry& entry);

// What this computer knows of this period's archive `archiveFile` of `database`: the file
// (local only) and its catalog entry, kept only when it is of this database.
struct ArchiveKnown {
  bool local = true;
  std::string target;                 // the file, or host[/port]:path of a server's
  bool exists = false;                // local only
  std::optional<ArchiveEntry> entry;  // of this database
  std::string otherDatabase;          // the database an entry of another database names
};
ArchiveKnown archiveKnown(const std::string& database, const std::string& archiveFile);

enum class ArchiveOutcome { Done, Failed, Exists };

struct ArchiveRequest {
  std::string yearMonth;       // of the period end: names the file
  db::ParamList params;        // Database for gbak
  std::string password;        // what gbak gets through ISC_PASSWORD
  db::SettingsFiles settings;  // the driver, user and password to open the archive with
  std::string programFolder;   // where gbak may lie beside the program
  std::string folder;          // the archive folder
  std::string periodEnd;       // yyyy/mm/dd, for the catalog entry
};

struct ArchiveResult {
  ArchiveOutcome outcome = ArchiveOutcome::Failed;
  std::string archiveFile;  // the path in the archive folder
  std::uintmax_t size = 0;  // bytes, when it is a local file
  TableCounts counts;       // per table, as verified
  std::string reason;       // what happened, and what to do next
  std::string details;      // gbak's or the driver's own words behind it (技術細節), or ""
};

// Makes the archive. `onStep` gets gbak's lines as it works (on the calling thread).
// An existing archive file is never touched (the result is Exists), but for a server's file
// whose catalog entry says a stopped archive of this database left it unverified: that one
// is replaced. A copy that fails its check is removed (embedded), or left unverified for the
// next archive to replace (a server's).
ArchiveResult makeArchive(const ArchiveRequest& request,
                          const std::function<void(const std::string& step)>& onStep);

// The archive restored from `backupFile`, a backup of the request's database made by the
// backup step (its gbak log <stamp>.log beside it gives the counts the archive is verified
// against). Which backup may be used is the caller's to decide. Otherwise as makeArchive.
ArchiveResult makeArchiveFromBackup(const ArchiveRequest& request, const std::string& backupFile,
                                    const std::function<void(const std::string& step)>& onStep);

// What the window's result box and the CLI show; the CLI adds the 技術細節 line, the window
// folds it away.
std::string archiveReport(const ArchiveResult& result, bool withDetails = true);

}  // namespace kestrane::maintenance
