#pragma once
// What the reliability tests share: the CLI started as a child that can be killed, the
// digest of a database, and a demo store made once per test process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/error.h"
#include "tests/support/cli_runner.h"
#include "tests/support/store_fixture.h"

namespace kestrane::test {

// A started program: its pid until it is reaped.
class Child {
 public:
  // `program` with `arguments`, `environment` added; stdout and stderr to the given files,
  // stdin from /dev/null.
  Child(const std::string& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment, const std::string& outFile,
        const std::string& errFile) {
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (pid_ < 0) throw Error("fork failed");
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    reaped(status);
    return false;
  }
  void killNow() { signal(SIGKILL); }
  // Sends `number` while the program has not been reaped (never kill(-1, …), which would reach
  // every process of the user).
  void signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  // Exit status, or 128 + the signal that ended it.
  int wait() {
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      reaped(status);
    }
    return status_;
  }
  // wait(), but a program still running after `seconds` is killed and -1 returned, so a hang
  // fails its test with the program's own output instead of running into the suite's timeout.
  int waitAtMost(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (running()) {
      if (std::chrono::steady_clock::now() >= until) {
        killNow();
        wait();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status_;
  }

 private:
  void reaped(int status) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int status_ = -1;
};

// Lines in a file so far (0 when it does not exist yet).
inline std::size_t lineCount(const std::string& path) {
  std::size_t lines = 0;
  for (char c : readFile(path))
    if (c == '\n') ++lines;
  return lines;
}

// The folder of a database file, also when named through a server ("host/port:path").
inline std::string folderOf(const std::string& database) {
  const auto colon = database.find(":/");
  return std::filesystem::path(colon == std::string::npos ? database : database.substr(colon + 1))
      .parent_path()
      .string();
}

// scripts/db-digest: table name (or catalog:<part>) to "rows sha256".
inline std::map<std::string, std::string> digestOf(const std::string& database, bool catalog,
                                                   const std::string& environment = {}) {
  const std::string out = folderOf(database) + "/digest.out";
  const std::string command = environment + " " + std::string(KESTRANE_SOURCE_DIR) +
                              "/scripts/db-digest " + (catalog ? "--catalog " : "") +
                              shellWord(database) + " >" + shellWord(out) + " 2>&1";
  if (std::system(command.c_str()) != 0) throw Error("db-digest failed: " + readFile(out));
  std::map<std::string, std::string> lines;
  std::istringstream text(readFile(out));
  for (std::string name, rows, sha; text >> name >> rows >> sha;) lines[name] = rows + " " + sha;
  return lines;
}

// The parts whose digests differ (either side missing counts), for messages.
inline std::vector<std::string> differingParts(const std::map<std::string, std::string>& a,
                                               const std::map<std::string, std::string>& b) {
  std::vector<std::string> parts;
  for (const auto& [name, line] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second != line) parts.push_back(name);
  }
  for (const auto& [name, line] : b)
    if (!a.count(name)) parts.push_back(name);
  return parts;
}

inline std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// Statements run through embedded isql on a store copy before the case runs.
inline void isql(const std::string& database, const std::string& script) {
  const std::string folder = folderOf(database);
  std::ofstream(folder + "/fault.sql", std::ios::binary) << script;
  const std::string out = folder + "/fault.out";
  const std::string command =
      "bash -c " +
      shellWord(". " + shellWord(std::string(KESTRANE_SOURCE_DIR) + "/scripts/lock-env") +
                "; isql-fb -q -b -user SYSDBA " + shellWord(database) + " -i " +
                shellWord(folder + "/fault.sql") + " >" + shellWord(out) + " 2>&1");
  if (std::system(command.c_str()) != 0) throw Error("isql-fb failed: " + readFile(out));
}

// The environment prefix for scripts that read a server database (db-digest, isql-fb): the
// password goes into this process's environment, never onto a command line, where the
// security test, watching every process, would rightly find it.
inline std::string serverCredentials(const std::string& password) {
  setenv("ISC_PASSWORD", password.c_str(), 1);
  return "ISC_USER=SYSDBA";
}

// A demo store (demo-db --divisor 20, about 2,300 documents), made once per test process;
// copies are cheap.
inline const std::string& demoDatabase() {
  static TempDir dir;
  static std::string path;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string file = dir.path() + "/demo.fdb";
    const auto files = writeSettingsFiles(dir.path(), file);
    const auto result = runCli(
        kCli, dir.path(), {"--connections", files.connections, "demo-db", file, "--divisor", "20"},
        "KESTRANE_DRIVERS_FILE=" + shellWord(files.drivers));
    if (result.exitCode != 0) throw Error("demo-db failed: " + result.err);
    // Forced writes stay on, as the tool creates a store: with them off, a killed engine loses
    // the pages of its cache that a commit did not write and leaves catalog pages that point
    // at pages never written ("page ... is of wrong type"), which no re-run can mend.
    path = file;
  });
  return path;
}

// A folder with the CLI and the follow-up stand-in of its own (the run starts Pellworth.exe
// beside the program), and settings files naming `database`.
struct CliFolder {
  CliFolder(const std::string& folder, const std::string& database,
            const std::string& password = {})
      : path(folder), files(writeSettingsFiles(folder, database, password)) {
    std::filesystem::create_directories(folder + "/bin");
    std::filesystem::copy_file(kCli, folder + "/bin/kestrane-cli");
    std::filesystem::copy_file(KESTRANE_BIN_DIR "/Pellworth.exe", folder + "/bin/Pellworth.exe");
  }
  std::string cli() const { return path + "/bin/kestrane-cli"; }
  std::map<std::string, std::string> environment() const {
    return {{"KESTRANE_CONNECTIONS_FILE", files.connections},
            {"KESTRANE_DRIVERS_FILE", files.drivers}};
  }
  // Runs the CLI to its end.
  CliResult run(const std::vector<std::string>& arguments) const {
    Child child(cli(), arguments, environment(), path + "/cli.out", path + "/cli.err");
    CliResult result;
    result.exitCode = child.wait();
    result.out = readFile(path + "/cli.out");
    result.err = readFile(path + "/cli.err");
    return result;
  }

  std::string path;
  db::SettingsFiles files;
};

// The store's own tables of a digest: the documents and balances, not the tool's TMP_ tables.
inline std::map<std::string, std::string> storeTablesOf(std::map<std::string, std::string> all) {
  std::erase_if(all, [](const auto& entry) { return entry.first.starts_with("TMP_"); });
  return all;
}

// isql on a database as a DBA reads it (database triggers skipped: a closed store's gate lets
// only the tool in); `environment` as serverCredentials gives it for a server. The output.
inline std::string dbaIsql(const std::string& database, const std::string& script,
                           const std::string& environment = {}) {
  const std::string folder = folderOf(database);
  std::ofstream(folder + "/dba.sql", std::ios::binary) << script;
  const std::string out = folder + "/dba.out";
  const std::string command =
      "bash -c " +
      shellWord((environment.empty() ? std::string() : "export " + environment + "; ") + ". " +
                shellWord(std::string(KESTRANE_SOURCE_DIR) + "/scripts/lock-env") +
                "; isql-fb -q -nodbtriggers " + (environment.empty() ? "-user SYSDBA " : "") +
                shellWord(database) + " -i " + shellWord(folder + "/dba.sql") + " >" +
                shellWord(out) + " 2>&1");
  if (std::system(command.c_str()) != 0) throw Error("isql-fb failed: " + readFile(out));
  return readFile(out);
}

// The values a one-column SELECT gives (headings off), blanks trimmed, in order.
inline std::vector<std::string> dbaValues(const std::string& database, const std::string& select,
                                          const std::string& environment = {}) {
  std::istringstream text(dbaIsql(database, "SET HEADING OFF;\n" + select + ";\n", environment));
  std::vector<std::string> values;
  for (std::string line; std::getline(text, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    values.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
  }
  return values;
}

// A demo store served by the loopback server, with the CLI beside it.
struct ServedStore {
  ServedStore(LoopbackServer& server, TempDir& dir)
      : file(dir.path() + "/store.fdb"),
        remote((server.copyDatabase(demoDatabase(), file), server.databaseString(file))),
        folder(dir.path(), remote, server.password()),
        digestEnvironment(serverCredentials(server.password())) {}
  // The first value a one-column SELECT gives, read as a DBA.
  std::string value(const std::string& select) const {
    const auto values = dbaValues(remote, select, digestEnvironment);
    return values.empty() ? std::string() : values.front();
  }
  std::map<std::string, std::string> storeTables() const {
    return storeTablesOf(digestOf(remote, false, digestEnvironment));
  }
  std::string file;
  std::string remote;
  CliFolder folder;
  std::string digestEnvironment;
};

// The tables one undisturbed close of the demo store ends with (the CLI's run, embedded), made
// once per test process: what every correct close of a copy must end with.
inline const std::map<std::string, std::string>& closedDemoStoreTables() {
  static std::map<std::string, std::string> tables;
  static std::once_flag once;
  static TempDir dir;
  std::call_once(once, [] {
    const std::string db = dir.path() + "/store.fdb";
    std::filesystem::copy_file(demoDatabase(), db);
    CliFolder folder(dir.path(), db);
    const auto run = folder.run({"run", "--yes", "2004/12/31"});
    if (run.exitCode != 0) throw Error("the reference close failed: " + run.err);
    tables = digestOf(db, false);
  });
  return tables;
}

}  // namespace kestrane::test
