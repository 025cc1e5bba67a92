#include "platform/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace kestrane::platform {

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
  if (words.empty()) return;

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos && environment.count(entry.substr(0, eq))) continue;
    envStrings.push_back(std::move(entry));
  }
  for (const auto& [k, v] : environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Double fork through a short-lived child, so the started program is never our zombie
  // and we never wait for it.
  pid_t child = fork();
  if (child == 0) {
    pid_t pid;
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    _exit(0);
  }
  if (child > 0) {
    int status;
    waitpid(child, &status, 0);
  }
}

}  // namespace kestrane::platform
