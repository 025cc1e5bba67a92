#pragma once
// Files and folders that only their owner may read, whatever the umask: backups, scripts, logs,
// reports and traces hold a store's data or its passwords' neighbours. One way for the tool.
#include <string>

namespace kestrane::platform {

// Opens `path` for writing with mode 0600 (set exactly, an existing file's too). `exclusive`:
// a file that exists already gives -1 (errno EEXIST) instead of being replaced. Throws Error
// "Cannot create file "<path>". <reason>" for any other failure.
int openPrivateFile(const std::string& path, bool exclusive = false);

// Writes all of `text` to `fd` and closes it; throws Error "Cannot write file "<path>". <reason>".
void writeAndClose(int fd, const std::string& path, const std::string& text);

// Creates `path` (0600, replacing its contents) with `text`.
void writePrivateFile(const std::string& path, const std::string& text);

// Creates `folder` and its missing parents; each folder made here is 0700. Existing folders are
// left as they are; a path that exists but is no folder throws Error.
void makePrivateFolder(const std::string& folder);

}  // namespace kestrane::platform
