// The password and the store's data: files the tool writes are the owner's alone whatever
// the umask, KESTRANE_PASSWORD stands in for an empty Password, and the password is never
// written anywhere nor shown on any command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// Watches every process's command line while it runs; keeps the ones holding `secret`.
class CommandLineWatch {
 public:
  explicit CommandLineWatch(std::string secret) : secret_(std::move(secret)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
          const std::string line = readFile(entry.path().string() + "/cmdline");
          if (line.find(secret_) != std::string::npos) seen.push_back(line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~CommandLineWatch() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> seen;

 private:
  std::string secret_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Command {
  std::vector<std::string> arguments;
  int exitCode;
};

TEST(Security, FilesArePrivateAndThePasswordAppearsNowhere) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  const std::string secret = server->password();
  ASSERT_FALSE(secret.empty());

  // Once with the password in the connections file, once through KESTRANE_PASSWORD.
  for (const bool fromEnvironment : {false, true}) {
    SCOPED_TRACE(fromEnvironment ? "KESTRANE_PASSWORD" : "Password in the connections file");
    TempDir dir;
    const std::string db = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), db);
    CliFolder folder(dir.path(), server->databaseString(db), fromEnvironment ? "" : secret);
    const std::string out = dir.path() + "/out";
    fs::create_directories(out);
    auto environment = folder.environment();
    environment["KESTRANE_DRIVE_C"] = out + "/c";
    environment["KESTRANE_DATA_DIR"] = out + "/data";
    if (fromEnvironment) environment["KESTRANE_PASSWORD"] = secret;
    const std::vector<Command> commands = {
        {{"--trace", out + "/trace/run.jsonl", "run", "--yes", "2004/12/31"}, 0},
        {{"--trace", out + "/trace/restore.jsonl", "restore-triggers"}, 0},
        {{"--trace", out + "/trace/refused.jsonl", "run", "--yes", "2004/12/31"}, 3},
        {{"backup"}, 0},
    };
    fs::create_directories(out + "/trace");
    std::string screen;
    // The modes must not come from the umask: the widest one.
    const mode_t umaskBefore = umask(0);
    CommandLineWatch watch(secret);
    for (const auto& c : commands) {
      Child child(folder.cli(), c.arguments, environment, out + "/screen.out", out + "/screen.err");
      const int status = child.wait();
      const std::string shown = readFile(out + "/screen.out") + readFile(out + "/screen.err");
      EXPECT_EQ(status, c.exitCode) << c.arguments.back() << ": " << shown;
      screen += shown;
    }
    umask(umaskBefore);
    // The follow-up program and gbak may still be ending.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watch.finish();
    EXPECT_TRUE(watch.seen.empty()) << "a command line holds the password: " << watch.seen.front();
    EXPECT_EQ(screen.find(secret), std::string::npos) << screen;

    // Every file the commands wrote, and the follow-up program's log beside the CLI.
    std::vector<std::string> written{dir.path() + "/bin/Pellworth.log"};
    for (const auto& entry : fs::recursive_directory_iterator(out))
      if (entry.is_regular_file()) written.push_back(entry.path().string());
    bool sawTrace = false, sawScript = false;
    for (const auto& path : written) {
      SCOPED_TRACE(path);
      EXPECT_EQ(readFile(path).find(secret), std::string::npos) << "the file holds the password";
      if (path.ends_with(".out") || path.ends_with(".err") || path.ends_with("Pellworth.log"))
        continue;
      struct stat info {};
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u) << "mode " << std::oct << (info.st_mode & 0777);
      sawTrace = sawTrace || path.ends_with(".jsonl");
      sawScript = sawScript || path.ends_with(".sh");
    }
    EXPECT_TRUE(sawTrace && sawScript);
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_directory() || entry.path().string().starts_with(out + "/trace")) continue;
      struct stat info {};
      ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u)
          << entry.path() << " mode " << std::oct << (info.st_mode & 0777);
    }
  }
}

}  // namespace
}  // namespace kestrane::test
