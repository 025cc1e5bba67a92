/*
 * Tells whether an X11 window of a given class exists, and, separately, whether a process with a
 * given executable name is running. The window search asks the window manager's client list first
 * and walks the window tree only when that finds nothing. The process search reads /proc and needs
 * no display.
 */
#include "platform/window_lookup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace kestrane::platform {
namespace {

// A window may vanish between listing and asking; Xlib's default handler would end the
// process on the BadWindow that follows.
int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

// Xlib's error handler belongs to the whole process, not to one display, so errors on other
// connections are ignored too while one of these lives. The display must still be open when it is
// destroyed.
class XErrorsIgnored {
 public:
  explicit XErrorsIgnored(Display* display) : display_(display) {
    previous_ = XSetErrorHandler(ignoreXError);
  }
  ~XErrorsIgnored() {
    XSync(display_, False);  // deliver pending errors to our handler, not the previous one
    XSetErrorHandler(previous_);
  }
  XErrorsIgnored(const XErrorsIgnored&) = delete;
  XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
};

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

bool hasClass(Display* display, Window window, const std::string& windowClass) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(display, window, &hint)) return false;
  // Compares the class part of the hint, not the instance name, and the case must match.
  bool match = hint.res_class && windowClass == hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  // A window that has vanished or has no children gives an empty list.
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
    result.assign(children, children + count);
    XFree(children);
  }
  return result;
}

// A top-level client sits directly under the root without a window manager, or inside
// one or two frame windows with one.
bool searchTree(Display* display, Window window, const std::string& windowClass, int depth) {
  // `window` itself is not tested. Depth 3 from the root covers its children, grandchildren and
  // great-grandchildren.
  for (Window child : childrenOf(display, window)) {
    if (hasClass(display, child, windowClass)) return true;
    if (depth > 1 && searchTree(display, child, windowClass, depth - 1)) return true;
  }
  return false;
}

bool searchClientList(Display* display, Window root, const std::string& windowClass) {
  // True asks only for an existing atom; None means the list was never named on this server, and
  // the tree search decides.
  Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
  if (clientList == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 65536 window ids are read.
  if (XGetWindowProperty(display, root, clientList, 0, 1L << 16, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success ||
      !data)
    return false;
  std::vector<Window> clients;
  if (type == XA_WINDOW && format == 32) {
    auto* ids = reinterpret_cast<unsigned long*>(data);  // format 32 arrives as long
    clients.assign(ids, ids + count);
  }
  XFree(data);
  for (Window w : clients)
    if (hasClass(display, w, windowClass)) return true;
  return false;
}

std::string fileName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isZombie(const std::filesystem::path& procEntry) {
  std::ifstream stat(procEntry / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (comm) S ...": the state follows the last ")" (comm may itself contain ")").
  auto close = text.rfind(')');
  // In "5 (a) Z 1" the ")" is at 4 and the state at 6. An unreadable or empty stat counts as a
  // zombie, as when the process ended after it was listed.
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace

std::optional<bool> topLevelWindowOfClassExists(const std::string& windowClass) {
  const char* name = std::getenv("DISPLAY");
  // nullopt means that no display could be asked, which differs from false, where the search found
  // no such window.
  if (!name || !*name) return std::nullopt;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return std::nullopt;
  // Declared after `display`, so it is destroyed first and its XSync still has an open connection.
  XErrorsIgnored guard(display.get());
  Window root = DefaultRootWindow(display.get());
  return searchClientList(display.get(), root, windowClass) ||
         searchTree(display.get(), root, windowClass, 3);
}

bool processWithExecutableRunning(const std::string& executableName) {
  std::error_code ec;
  // If /proc cannot be opened, the loop has no entries and the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
    std::string program;
    if (!linkError) {
      program = exe.string();
      // A replaced or removed executable reads "path (deleted)".
      const std::string deleted = " (deleted)";
      if (program.size() > deleted.size() &&
          program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0)
        program.resize(program.size() - deleted.size());
    } else {
      // The exe link can be unreadable, as for another user's process. The first word of its
      // command line stands in; where that is empty too, the process is skipped.
      std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
      std::getline(cmdline, program, '\0');
    }
    if (program.empty() || fileName(program) != executableName) continue;
    // A zombie does not end the search: a later process of the same name may still be running.
    if (!isZombie(entry.path())) return true;
  }
  return false;
}

}  // namespace kestrane::platform
