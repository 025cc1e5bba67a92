#pragma once
// A store: one store database and everything the tool keeps for it, resolved once where the
// program learns of it (the connections file of the window and the CLI, a section of a stores
// file for the chain), then handed around as this value, like PeriodEnd.
#include <array>
#include <string>

#include "db/param_list.h"
#include "db/sql_connection.h"

namespace kestrane::store {

// The connections and drivers files a store's settings come from, and the usual lookup of them
// (KESTRANE_CONNECTIONS_FILE, the program's folder).
using SettingsFiles = db::SettingsFiles;
inline SettingsFiles defaultSettingsFiles() {
  return db::defaultSettingsFiles();
}

struct Store {
  std::string name;            // display name: the stores file's section, else the connection's
  db::SettingsFiles settings;  // files, section, database override, password source
  std::string dataFolder;      // reports, drives and archive below it unless set apart
  std::string reportFolder;
  std::string archiveFolder;
  // For a server database: the folder on the server that takes its archives (set by
  // KESTRANE_ARCHIVE_DIR); empty: the database's own folder on the server.
  std::string archiveFolderOnServer;
  std::array<std::string, 26> drives;  // the folder standing for each drive letter A to Z
  std::string programFolder;           // Pellworth.exe, gbak beside the program; with a closing "/"
  bool followUp = true;                // start the follow-up program after the close

  // The section's list as a connect loads it; throws as a connect does.
  db::ParamList params() const;
  // Its "Database" (a path, or host[/port]:path), trimmed.
  std::string database() const;
  // The password gbak gets: the section's, else the settings' own source.
  std::string password() const;
  std::string driveFolder(char letter) const;
  // Where this store's archives go: for a local database the store's own folder in the
  // archive folder, named after the store (two stores' archives of one month never meet);
  // for a server database the folder the server writes them to (see archiveFolderOnServer).
  std::string storeArchiveFolder() const;
};

// The store of the window and the CLI: the connection section of `settings`, named after it,
// with the folders of the environment (KESTRANE_DATA_DIR, KESTRANE_DRIVE_<L>,
// KESTRANE_ARCHIVE_DIR) and the program's own folder.
Store singleStore(const db::SettingsFiles& settings);

// `text` as one word of a shell command the operator copies (a path with blanks in it).
std::string shellQuoted(const std::string& text);

// Where the closing reports of the window's and the CLI's store go: <data folder>/reports.
std::string defaultReportFolder();

}  // namespace kestrane::store
