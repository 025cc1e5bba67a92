/*
 * Derives a store's values from its settings and builds the single store used by the window and
 * the CLI. database() and password() call params() each time and the Store keeps no copy of the
 * result, so each of them can throw when the settings cannot be loaded.
 */
#include "store/store.h"

#include "maintenance/archive.h"
#include "maintenance/backup_plan.h"
#include "maintenance/folders.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::store {

db::ParamList Store::params() const {
  return db::loadConnectionParams(settings);
}

std::string Store::database() const {
  return std::string(platform::trimmed(params().value("Database")));
}

std::string Store::password() const {
  return db::passwordFor(params(), settings);
}

std::string Store::driveFolder(char letter) const {
  // Folds a to z by hand: 'c' becomes 'C', which is index 2 below. Anything else outside A to Z
  // returns an empty string, so the index stays within the 26 entries.
  const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  if (upper < 'A' || upper > 'Z') return {};
  return drives[static_cast<std::size_t>(upper - 'A')];
}

std::string Store::storeArchiveFolder() const {
  // A store value without settings (nothing to connect to) has only local folders.
  const std::string db = settings.connections.empty() ? std::string() : database();
  // The store's name enters only the local path; for a server the folder follows from the database
  // string and archiveFolderOnServer.
  if (maintenance::serverPrefix(db))
    return maintenance::serverArchiveFolder(db, archiveFolderOnServer);
  return maintenance::joinPath(archiveFolder, maintenance::folderNameFor(name));
}

std::string shellQuoted(const std::string& text) {
  return maintenance::shellQuoted(text);
}

std::string defaultReportFolder() {
  return maintenance::joinPath(maintenance::dataFolder(), "reports");
}

Store singleStore(const db::SettingsFiles& settings) {
  Store store;
  store.name = settings.section;
  store.settings = settings;
  store.dataFolder = maintenance::dataFolder();
  store.reportFolder = defaultReportFolder();
  store.archiveFolder = maintenance::archiveFolder();
  store.archiveFolderOnServer = platform::environmentValue("KESTRANE_ARCHIVE_DIR");
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    store.drives[static_cast<std::size_t>(letter - 'A')] = maintenance::driveFolder(letter);
  store.programFolder = platform::programFolder();
  return store;
}

}  // namespace kestrane::store
