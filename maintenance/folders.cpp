/*
 * Resolves the folders the maintenance work writes to from environment variables, and provides
 * scratch folders that are deleted with their object. A folder variable that is empty counts as
 * unset, and the drive and archive folders then fall back to places below dataFolder.
 * ScratchFolder puts the process id in its folder's name, and a later one with the same parent
 * uses that id to find and delete folders whose process has ended.
 */
#include "maintenance/folders.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/platform.h"

namespace kestrane::maintenance {

namespace fs = std::filesystem;

std::string dataFolder() {
  std::string data = platform::environmentValue("KESTRANE_DATA_DIR");
  if (!data.empty()) return data;
  const std::string xdg = platform::environmentValue("XDG_DATA_HOME");
  if (!xdg.empty()) return joinPath(xdg, "kestrane");
  return joinPath(platform::environmentValue("HOME", "/root"), ".local/share/kestrane");
}

std::string driveFolder(char letter) {
  // Both cases lead to one folder: 'd' and 'D' read KESTRANE_DRIVE_D and otherwise end in
  // drives/d.
  const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  const char lower = (letter >= 'A' && letter <= 'Z') ? char(letter - 'A' + 'a') : letter;
  const std::string variable = std::string("KESTRANE_DRIVE_") + upper;
  std::string folder = platform::environmentValue(variable.c_str());
  if (!folder.empty()) return folder;
  return joinPath(joinPath(dataFolder(), "drives"), std::string(1, lower));
}

std::string archiveFolder() {
  const std::string folder = platform::environmentValue("KESTRANE_ARCHIVE_DIR");
  return folder.empty() ? joinPath(dataFolder(), "archive") : folder;
}

std::string firebirdBinFolder() {
  std::string folder = platform::environmentValue("KESTRANE_FIREBIRD_BIN");
  return folder.empty() ? "/usr/bin" : folder;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string folderNameFor(const std::string& name) {
  std::string out = name;
  // The cast matters where char is signed: bytes of UTF-8 text above 0x7F would be negative there
  // and be replaced as control characters.
  for (char& c : out)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  // An empty name also gives npos, so "" becomes "_" and ".." becomes "_..".
  if (out.find_first_not_of('.') == std::string::npos) out = "_" + out;
  return out;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool processAlive(long pid) {
  // Signal 0 only tests for the process, and EPERM means it exists under another user. Zero and
  // negative ids address process groups, so they are ruled out first.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

namespace {

// kestrane-scratch-<pid>-XXXXXX folders of processes that are gone, and folders of the older
// kestrane-scratch-XXXXXX form untouched for an hour.
void removeAbandonedScratch(const std::string& parent) {
  const std::string prefix = "kestrane-scratch-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0 || !entry.is_directory(ec)) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    bool abandoned = false;
    // "1234-aBcDeF" has its first non-digit at the dash, so 1234 is a process id; "aBcDeF" has no
    // dash and is judged by age.
    if (dash != std::string::npos && dash > 0 && rest.find_first_not_of("0123456789") == dash) {
      abandoned = !processAlive(std::stol(rest.substr(0, dash)));
    } else {
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(entry.path(), ec);
      abandoned = !ec && age > std::chrono::hours(1);
    }
    if (abandoned) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

ScratchFolderError::ScratchFolderError(std::string folder, int errorNumber)
    : Error("Cannot create the scratch folder " + folder + ": " + std::strerror(errorNumber)),
      folder_(std::move(folder)),
      errorNumber_(errorNumber) {}

ScratchFolder::ScratchFolder() {
  const std::string parent = platform::environmentValue("TMPDIR", "/tmp");
  removeAbandonedScratch(parent);
  std::string pattern =
      joinPath(parent, "kestrane-scratch-" + std::to_string(platform::processId()) + "-XXXXXX");
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw ScratchFolderError(pattern, errno);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // Errors are dropped because a destructor must not throw; what stays behind is left for a later
  // ScratchFolder.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace kestrane::maintenance
