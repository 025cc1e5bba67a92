#pragma once
// Runs the built kestrane-cli (or a copy of it) as a user would, without a terminal.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrane::test {

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string shellWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline const std::string kCli = KESTRANE_BIN_DIR "/kestrane-cli";

// Runs `program` with `arguments`, standard input from /dev/null; `environment` is put in
// front of the command ("NAME=value"). `folder` receives its output files.
inline CliResult runCli(const std::string& program, const std::string& folder,
                        const std::vector<std::string>& arguments,
                        const std::string& environment = {}) {
  std::string command = environment + " " + shellWord(program);
  for (const auto& a : arguments) command += " " + shellWord(a);
  const std::string out = folder + "/cli.out";
  const std::string err = folder + "/cli.err";
  command += " >" + shellWord(out) + " 2>" + shellWord(err) + " </dev/null";
  const int status = std::system(command.c_str());
  CliResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

}  // namespace kestrane::test
