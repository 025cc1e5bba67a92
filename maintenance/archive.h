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

// Why an archive ended as it did; the fields of ArchiveResult each names are set with it.
enum class ArchiveEnd {
  done,              // made and verified (counts)
  exists,            // a file is there under the archive's name already
  unrecorded,        // ... a server's file this computer has no catalog entry for
  otherDatabase,     // ... a server's file whose entry names another database (otherDatabase)
  targetIsDatabase,  // the archive's name on the server is the store database itself (target)
  backupFailed,      // gbak could not back the database up (details)
  databaseHeld,      // ... an embedded database another program has open (details)
  noCounts,          // gbak reported no per-table counts to verify against
  noBackupFile,      // the backup to restore from is not there (file)
  noBackupCounts,    // the backup's log has no per-table counts of gbak's (file: the log)
  restoreFailed,     // gbak could not restore into the archive (details)
  noServerFolder,    // ... the server has no such folder (folder, details)
  unopenable,        // the restored copy could not be opened (details; onServer)
  incomplete,        // the copy's rows differ from gbak's counts (difference; onServer)
  renameFailed,      // the verified copy could not take its name (systemError)
  entryNotWritten,   // verified, but its catalog entry could not be written (file, systemError)
};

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
  ArchiveEnd end = ArchiveEnd::backupFailed;
  std::string archiveFile;  // the path in the archive folder
  std::string target;       // where gbak restores it: the path, or host[/port]:path
  bool onServer = false;    // a server's file (it cannot be removed or renamed from here)
  std::uintmax_t size = 0;  // bytes, when it is a local file
  TableCounts counts;       // per table, as verified
  std::optional<CountDifference> difference;
  std::string otherDatabase;
  std::string folder;
  std::string file;
  std::string systemError;  // the system's own words for a file it would not write
  std::string details;      // gbak's or the driver's own words behind the end, or ""
};

// What an archive is doing, as it goes: gbak's lines, and the archive's own steps.
struct ArchiveStep {
  enum class Kind {
    gbakLine,            // text: gbak's line as it printed it
    replacesUnverified,  // text: the file a stopped archive left; startedAt: when it began
    countingRows,        // the copy's rows are being counted against gbak's
  };
  Kind kind = Kind::gbakLine;
  std::string text;
  std::string startedAt;
};
using ArchiveSteps = std::function<void(const ArchiveStep& step)>;

// Makes the archive. `onStep` gets each step as it comes (on the calling thread).
// An existing archive file is never touched (the result is Exists), but for a server's file
// whose catalog entry says a stopped archive of this database left it unverified: that one
// is replaced. A copy that fails its check is removed (embedded), or left unverified for the
// next archive to replace (a server's).
ArchiveResult makeArchive(const ArchiveRequest& request, const ArchiveSteps& onStep);

// The archive restored from `backupFile`, a backup of the request's database made by the
// backup step (its gbak log <stamp>.log beside it gives the counts the archive is verified
// against). Which backup may be used is the caller's to decide. Otherwise as makeArchive.
ArchiveResult makeArchiveFromBackup(const ArchiveRequest& request, const std::string& backupFile,
                                    const ArchiveSteps& onStep);

}  // namespace kestrane::maintenance
