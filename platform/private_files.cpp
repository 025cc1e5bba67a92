#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/error.h"

namespace kestrane::platform {

namespace fs = std::filesystem;

int openPrivateFile(const std::string& path, bool exclusive) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (exclusive && errno == EEXIST) return -1;
    throw Error("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  // The umask can only take bits away, and an existing file keeps its mode: set it exactly.
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    throw Error("Cannot create file \"" + path + "\". " + std::strerror(error));
  }
  return fd;
}

void writeAndClose(int fd, const std::string& path, const std::string& text) {
  int error = 0;
  for (std::size_t done = 0; !error && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else
      done += static_cast<std::size_t>(n);
  }
  // A report or a verify log is what a store owner files: on the disk before it is "written".
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (error) throw Error("Cannot write file \"" + path + "\". " + std::strerror(error));
}

void writePrivateFile(const std::string& path, const std::string& text) {
  writeAndClose(openPrivateFile(path), path, text);
}

void makePrivateFolder(const std::string& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = fs::path(folder); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that cannot be made shows up as the failing write that follows.
    if (::mkdir(it->c_str(), 0700) == 0) ::chmod(it->c_str(), 0700);
  }
  if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
    throw Error("Cannot create folder \"" + folder + "\". " + std::strerror(ENOTDIR));
}

}  // namespace kestrane::platform
