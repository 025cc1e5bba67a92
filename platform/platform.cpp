#include "platform/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

std::string programFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string environmentValue(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

void startProgram(const std::string& commandLine,
                  const std::map<std::string, std::string>& environment) {
  // Through a short-lived child, so the started program is never our zombie and we never
  // wait for it.
  pid_t child = fork();
  if (child == 0) {
    pid_t pid;
    spawn(commandLine, environment, pid);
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
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace kestrane::platform
