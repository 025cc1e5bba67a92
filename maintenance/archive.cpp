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

ArchiveResult failed(ArchiveResult result, ArchiveEnd end) {
  result.outcome = ArchiveOutcome::Failed;
  result.end = end;
  return result;
}

ArchiveResult exists(ArchiveResult result, ArchiveEnd end = ArchiveEnd::exists) {
  result.outcome = ArchiveOutcome::Exists;
  result.end = end;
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

// The result's names of the archive, before anything is known of it.
ArchiveResult resultFor(const ArchiveRequest& request, const std::string& database) {
  ArchiveResult result;
  result.archiveFile = joinPath(request.folder, archiveFileName(request.yearMonth));
  result.target = archiveTarget(database, result.archiveFile);
  result.onServer = serverPrefix(database).has_value();
  return result;
}

// gbak's lines as steps of the archive.
std::function<void(const std::string&)> gbakLines(const ArchiveSteps& onStep) {
  if (!onStep) return {};
  return [&onStep](const std::string& line) { onStep({ArchiveStep::Kind::gbakLine, line, {}}); };
}

// What both ways to an archive (from the database, from a backup) decide before gbak runs.
struct ArchivePlan {
  std::string database;
  bool embedded = true;
  std::string target;
  std::optional<ArchiveEntry> known;
  bool replacesUnverified = false;
};

// The plan, or the result that ends the archive before it starts.
std::variant<ArchivePlan, ArchiveResult> planArchive(const ArchiveRequest& request) {
  ArchivePlan plan;
  plan.database = std::string(platform::trimmed(request.params.value("Database")));
  plan.embedded = !serverPrefix(plan.database);
  const ArchiveResult result = resultFor(request, plan.database);
  plan.target = result.target;
  std::error_code ec;
  if (plan.embedded && fs::exists(result.archiveFile, ec)) return exists(result);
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
    return failed(result, ArchiveEnd::targetIsDatabase);
  if (plan.known && !ours) {
    ArchiveResult other = exists(result, ArchiveEnd::otherDatabase);
    other.otherDatabase = plan.known->database;
    return other;
  }
  return plan;
}

// Restores `backupFile` as the archive and verifies it against `reported`.
ArchiveResult restoreArchive(const ArchiveRequest& request, const ArchivePlan& plan,
                             const std::string& backupFile, const TableCounts& reported,
                             const std::string& source, const ArchiveSteps& onStep) {
  ArchiveResult result = resultFor(request, plan.database);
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
    return runGbak(request.programFolder, user, request.password, arguments, gbakLines(onStep));
  };
  ArchiveEntry entry{target,    database, request.settings.section, request.periodEnd, source,
                     nowText(), ""};
  // Before gbak makes the server's file: a stop from here on leaves an unverified entry, so
  // the next archive knows the file under the archive's name is a stopped one of its own.
  if (!embedded) writeArchiveEntry(entry);
  if (plan.replacesUnverified && onStep)
    onStep({ArchiveStep::Kind::replacesUnverified, target, known->startedAt});
  const GbakRun restore =
      gbak({plan.replacesUnverified ? "-rep" : "-c", "-v", backupFile, restoreTarget});
  // A database there ("already exists"), or any other file (the server's create fails on it).
  if (restore.output.find("already exists") != std::string::npos ||
      restore.output.find("File exists") != std::string::npos ||
      restore.output.find("file exists") != std::string::npos) {
    // Not a file of this archive's making: it stays, and so does what was known of it.
    if (!embedded && known) writeArchiveEntry(*known);
    if (!embedded && !known) removeArchiveEntry(target);
    return exists(result, !embedded && !known ? ArchiveEnd::unrecorded : ArchiveEnd::exists);
  }
  if (restore.status != 0) {
    result.details = restore.message;
    if (!embedded && restore.output.find("No such file or directory") != std::string::npos) {
      result.folder = request.folder;
      return failed(result, ArchiveEnd::noServerFolder);
    }
    return failed(result, ArchiveEnd::restoreFailed);
  }

  if (onStep) onStep({ArchiveStep::Kind::countingRows, {}, {}});
  try {
    result.counts = tableRowCounts(request.settings, restoreTarget);
  } catch (const std::exception& e) {
    result.details = e.what();
    return failed(result, ArchiveEnd::unopenable);
  }
  result.difference = countDifference(reported, result.counts);
  if (result.difference) return failed(result, ArchiveEnd::incomplete);
  entry.verifiedAt = nowText();
  if (!embedded) writeArchiveEntry(entry);
  if (embedded) {
    // The engine makes database files group-readable; the archive is its owner's alone.
    fs::permissions(restorePath, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!renameNoReplace(restorePath, result.archiveFile)) {
      if (errno == EEXIST) return exists(result);
      result.systemError = std::strerror(errno);
      return failed(result, ArchiveEnd::renameFailed);
    }
    partial.path.clear();
    // Only once the file is there under its name: an entry never names a file it did not make.
    try {
      writeArchiveEntry(entry);
    } catch (const std::exception& e) {
      result.file = catalogFile(result.archiveFile);
      result.systemError = e.what();
      return failed(result, ArchiveEnd::entryNotWritten);
    }
  }
  const auto size = fs::file_size(result.archiveFile, ec);
  result.size = ec ? 0 : size;
  result.outcome = ArchiveOutcome::Done;
  result.end = ArchiveEnd::done;
  return result;
}

}  // namespace

ArchiveResult makeArchive(const ArchiveRequest& request, const ArchiveSteps& onStep) {
  auto planned = planArchive(request);
  if (auto* ended = std::get_if<ArchiveResult>(&planned)) return *ended;
  const ArchivePlan& plan = std::get<ArchivePlan>(planned);
  ArchiveResult result = resultFor(request, plan.database);

  ScratchFolder scratch;
  const std::string backupFile = joinPath(scratch.path(), "archive.gbk");
  const GbakRun backup = runGbak(request.programFolder, gbakUser(request.params), request.password,
                                 {"-b", "-g", "-v", plan.database, backupFile}, gbakLines(onStep));
  if (backup.status != 0) {
    result.details = backup.message;
    return failed(result, backup.output.find("already opened") != std::string::npos
                              ? ArchiveEnd::databaseHeld
                              : ArchiveEnd::backupFailed);
  }
  const TableCounts reported = gbakBackupCounts(backup.output);
  if (reported.empty()) return failed(result, ArchiveEnd::noCounts);
  return restoreArchive(request, plan, backupFile, reported, "", onStep);
}

ArchiveResult makeArchiveFromBackup(const ArchiveRequest& request, const std::string& backupFile,
                                    const ArchiveSteps& onStep) {
  auto planned = planArchive(request);
  if (auto* ended = std::get_if<ArchiveResult>(&planned)) return *ended;
  ArchiveResult result = resultFor(request, std::get<ArchivePlan>(planned).database);
  std::error_code ec;
  if (!fs::is_regular_file(backupFile, ec)) {
    result.file = backupFile;
    return failed(result, ArchiveEnd::noBackupFile);
  }
  const fs::path backup(backupFile);
  const std::string logFile = (backup.parent_path() / (backup.stem().string() + ".log")).string();
  const TableCounts reported = gbakBackupCounts(readText(logFile));
  if (reported.empty()) {
    result.file = logFile;
    return failed(result, ArchiveEnd::noBackupCounts);
  }
  return restoreArchive(request, std::get<ArchivePlan>(planned), backupFile, reported, backupFile,
                        onStep);
}

}  // namespace kestrane::maintenance
