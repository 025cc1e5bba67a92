#pragma once
// Where the tool keeps what it writes for a store, as the environment sets it for the store of
// the window and the CLI (the store value is resolved from these once), and the scratch folders
// the backup check and the archive work in.
#include <string>

#include "platform/error.h"
#include "platform/private_files.h"

namespace kestrane::maintenance {

// The data folder: KESTRANE_DATA_DIR, else $XDG_DATA_HOME/kestrane, else
// ~/.local/share/kestrane.
std::string dataFolder();
// The folder standing for drive `letter`: KESTRANE_DRIVE_<L> when set, else
// <data folder>/drives/<l>.
std::string driveFolder(char letter);
// KESTRANE_ARCHIVE_DIR, else <data folder>/archive.
std::string archiveFolder();
// The folder of the server's tools: KESTRANE_FIREBIRD_BIN, else /usr/bin.
std::string firebirdBinFolder();

// `folder` + "/" + `name`, without doubling a closing "/".
std::string joinPath(const std::string& folder, const std::string& name);
// `name` as one folder name: a "/" or a control character becomes "_", and a name of dots
// only, or none, gets a "_" before it, so no name leads out of the folder it is put in.
std::string folderNameFor(const std::string& name);
// A whole file, or "" when it cannot be read.
std::string readText(const std::string& path);

// Whether a process with this id is running.
bool processAlive(long pid);

// A scratch folder that could not be made: the name it was to have and the system's reason.
class ScratchFolderError : public Error {
 public:
  ScratchFolderError(std::string folder, int errorNumber);
  const std::string& folder() const { return folder_; }
  int errorNumber() const { return errorNumber_; }

 private:
  std::string folder_;
  int errorNumber_;
};

// A private (0700) folder under TMPDIR (else /tmp), removed with its contents with the object.
// Its name carries the process id: a folder whose process is gone (killed) holds a copy of a
// store's data that no one removed, and the next ScratchFolder removes it.
class ScratchFolder {
 public:
  ScratchFolder();  // throws ScratchFolderError when it cannot be made
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestrane::maintenance
