#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

extern char** environ;

namespace kestrane::platform {
namespace {

// A command line as the tool starts programs: words split on blanks, nothing quoted.
std::vector<std::string> splitOnBlanks(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  for (char c : commandLine) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The inherited environment with `overrides` added or replacing entries of the same name.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos && overrides.count(entry.substr(0, eq))) continue;
    entries.push_back(std::move(entry));
  }
  for (const auto& [key, value] : overrides) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Spawns the program; false when the command line is empty or the program cannot start.
bool spawn(const std::string& commandLine, const std::map<std::string, std::string>& environment,
           pid_t& pid) {
  auto words = splitOnBlanks(commandLine);
  if (words.empty()) return false;
  auto env = environmentWith(environment);
  auto argv = pointers(words);
  auto envp = pointers(env);
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0;
}

// The exit status, 128 + the signal number when a signal ended it, 127 when unknown.
int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace

std::string programFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string localTimeText(std::chrono::system_clock::time_point time, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  return std::strftime(text, sizeof text, format, &local) ? text : "";
}

std::string environmentValue(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

int secondsSetting(const char* name, int fallback) {
  const std::string text = environmentValue(name);
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || seconds < 0 || seconds > 86400) return fallback;
  return static_cast<int>(seconds);
}

void startProgram(const std::string& commandLine,
                  const std::map<std::string, std::string>& environment) {
  // Through a short-lived child, so the started program is never our zombie and we never
  // wait for it. The caller may have other threads: everything is made before the fork, and
  // the children only fork, exec and exit.
  auto words = splitOnBlanks(commandLine);
  if (words.empty()) return;
  auto env = environmentWith(environment);
  auto argv = pointers(words);
  auto envp = pointers(env);
  pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    _exit(0);
  }
  if (child > 0) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int runProgramAndWait(const std::string& commandLine,
                      const std::map<std::string, std::string>& environment) {
  pid_t pid = 0;
  if (!spawn(commandLine, environment, pid)) return 127;
  return waitForExit(pid);
}

int runProgramCapturing(const std::vector<std::string>& words,
                        const std::map<std::string, std::string>& environment,
                        const std::function<void(const std::string& line)>& onLine) {
  if (words.empty()) return 127;
  // Everything the child needs is made before the fork: after it, only exec-safe calls.
  std::vector<std::string> argvStrings = words;
  auto env = environmentWith(environment);
  auto argv = pointers(argvStrings);
  auto envp = pointers(env);
  int fds[2];
  // Close-on-exec, so a program started by another thread meanwhile does not hold the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) return 127;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return 127;
  }
  if (pid == 0) {
    // Ends with the thread that waits for it: a killed tool leaves no gbak restoring into a
    // scratch folder (or an archive) that nobody will check. Asked for before the check of
    // the parent, so a parent gone in between is seen.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    umask(077);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      onLine(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) onLine(pending);
  close(fds[0]);
  return waitForExit(pid);
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string programName() {
  return std::filesystem::path(programPath()).filename().string();
}

std::string programPath() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

long processId() {
  return static_cast<long>(getpid());
}

bool processAlive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

namespace {

std::atomic<bool> stopFlag{false};
std::atomic<int> honouringScopes{0};
struct sigaction previousInt {};
struct sigaction previousTerm {};

void onStopSignal(int signal, siginfo_t* info, void* context) {
  // Work that stops between two statements takes the first signal as its stop: nothing else
  // (the Firebird client's own handler would shut its connections) gets in the way of the
  // rollback and of what it says is left off. A second signal ends the process at once.
  if (honouringScopes.load() > 0) {
    if (!stopFlag.exchange(true)) return;
    // The second: now, not after the client's own clean-up, which waits for a connect that
    // hangs on a silent server. The server rolls back what this process had not committed.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  stopFlag.store(true);
  const struct sigaction& previous = signal == SIGINT ? previousInt : previousTerm;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // Nobody else handles it: end as the signal would have ended the process.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  } else if (previous.sa_handler != SIG_IGN && previous.sa_handler) {
    previous.sa_handler(signal);
  }
}

}  // namespace

void installStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = onStopSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
  });
}

bool stopRequested() {
  return stopFlag.load();
}

StopHonoured::StopHonoured() {
  honouringScopes.fetch_add(1);
}

StopHonoured::~StopHonoured() {
  honouringScopes.fetch_sub(1);
}

void requestStop() {
  stopFlag.store(true);
}

void clearStopRequest() {
  stopFlag.store(false);
}

}  // namespace kestrane::platform
