/*
 * Splits a command line into words, merges the given variables into the inherited environment,
 * spawns the program and blocks until it ends. Every outcome is folded into one int, so 127 can
 * also be the program's own exit status.
 */
#include "maintenance/run_and_wait.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace kestrane::maintenance {

int RunProgramAndWait(const std::string& commandLine,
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
  if (words.empty()) return 127;

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // An inherited entry with the same name is dropped, so the program sees just the caller's
    // value.
    if (eq != std::string::npos && environment.count(entry.substr(0, eq))) continue;
    entries.push_back(std::move(entry));
  }
  for (const auto& [key, value] : environment) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : entries) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first word must be a path.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 127;
  int status = 0;
  // A signal handler can interrupt the wait; only EINTR is retried.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace kestrane::maintenance
