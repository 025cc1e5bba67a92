#pragma once
// Asking whether another program is still on screen (FindWindowA by class on Windows).
#include <optional>
#include <string>

namespace kestrane::platform {

// A top-level window whose X11 WM_CLASS class (its second string) is `windowClass` exists,
// mapped or not. Window managers reparent clients into frames, so the children of the root
// window are searched a few levels down, together with _NET_CLIENT_LIST when a window
// manager keeps one. std::nullopt when no X display can be opened (DISPLAY unset or
// unreachable): there are no windows to ask about.
std::optional<bool> topLevelWindowOfClassExists(const std::string& windowClass);

// A running process (not a zombie) whose executable file name is `executableName`
// ("Corvane.exe"): /proc/<pid>/exe, or the first word of its command line when the link
// cannot be read (another user's process).
bool processWithExecutableRunning(const std::string& executableName);

}  // namespace kestrane::platform
