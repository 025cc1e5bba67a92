#pragma once
// The few operating-system services the tool needs, in the shape the tool uses them.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrane::platform {

// Folder of the running executable, with a closing "/".
std::string programFolder();

// Starts a program the way the tool always does: the command line split on blanks (no
// shell, no quoting), no working folder, no wait; whether it started is not looked at.
// `environment` entries are added to (or replace in) the inherited environment.
void startProgram(const std::string& commandLine,
                  const std::map<std::string, std::string>& environment = {});

// As startProgram, but waits: the exit status, 128 + the signal number when a signal ended
// it, or 127 when it could not start (for the command line's `backup --wait`; the window
// never waits).
int runProgramAndWait(const std::string& commandLine,
                      const std::map<std::string, std::string>& environment = {});

// Runs the program `words[0]` with the arguments `words[1..]` (each passed as given, so a
// path may hold blanks) and waits. Every line it writes, to its output or its error output,
// goes to `onLine` as it comes. It starts with the umask 077: what it creates (a backup file,
// a restored database) is its owner's alone. Exit status as runProgramAndWait.
int runProgramCapturing(const std::vector<std::string>& words,
                        const std::map<std::string, std::string>& environment,
                        const std::function<void(const std::string& line)>& onLine);

// The local time of `time` in strftime's `format` (e.g. "%Y/%m/%d %H:%M:%S").
std::string localTimeText(std::chrono::system_clock::time_point time, const char* format);

// This machine's name, and the running program's file name and process id: who a close on a
// shared store database was started by.
std::string hostName();
std::string programName();
std::string programPath();  // the running program's whole path
long processId();
// Whether a process of this machine with that id is running.
bool processAlive(long pid);

// SIGINT and SIGTERM set a flag that waits of the tool's own (the sale date index retry) look
// at between tries; handlers installed before (the Firebird client's) still run after ours.
// Installed once per process, after the first connect, so the client's handlers are there.
void installStopSignals();
bool stopRequested();
// While one lives, the first SIGINT/SIGTERM only sets the flag: the work looks at it between
// every two statements and stops with a rollback. A second one ends the process.
class StopHonoured {
 public:
  StopHonoured();
  ~StopHonoured();
  StopHonoured(const StopHonoured&) = delete;
  StopHonoured& operator=(const StopHonoured&) = delete;
};
// The same flag set from within (the window asked to close by a shutdown during a run), and
// cleared (the window, before a run of its own: an old request is not this run's).
void requestStop();
void clearStopRequest();

// The value of an environment variable, or `fallback` when unset.
std::string environmentValue(const char* name, const std::string& fallback = {});
// A number of seconds (0 to a day) from an environment variable, or `fallback`.
int secondsSetting(const char* name, int fallback);

}  // namespace kestrane::platform
