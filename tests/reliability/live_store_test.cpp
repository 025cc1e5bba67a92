// A store that is still selling while it is closed loses nothing: tills attached at the start
// refuse the close (or are ended by it), no till gets in while the triggers are off, the
// hand-off programs still do, and every sale that was committed moved its stock. A close
// killed after the triggers went off leaves the store closed to the tills until the restore.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeriodEnd = "2004/12/31";

// Lines of a till's log that start with `word`.
std::vector<std::string> linesStarting(const std::string& path, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream text(readFile(path));
  for (std::string line; std::getline(text, line);)
    if (line.starts_with(word + " ")) found.push_back(line);
  return found;
}

// A store of the demo data on the loopback server, with the CLI, the stand-ins and a till
// program beside it.
struct LiveStore : ServedStore {
  LiveStore(LoopbackServer& server, TempDir& dir) : ServedStore(server, dir) {
    fs::copy_file(KESTRANE_BIN_DIR "/Corvane.exe", dir.path() + "/bin/Corvane.exe");
  }
  double stock(const std::string& warehouse) const {
    return std::stod(value("SELECT NOW_QTY FROM STORE_QTY WHERE STOCK_ID = '" + warehouse +
                           "' AND PROD_ID = 'P00001'"));
  }
  // A till selling P00001 from `warehouse` every 100 ms until the stop file appears.
  std::unique_ptr<Child> till(const std::string& mode, const std::string& prefix,
                              const std::string& warehouse) const {
    return std::make_unique<Child>(
        KESTRANE_POS_TILL, std::vector<std::string>{"--connections", folder.files.connections,
                                                    "--drivers",     folder.files.drivers,
                                                    "--mode",        mode,
                                                    "--prefix",      prefix,
                                                    "--stock",       warehouse,
                                                    "--product",     "P00001",
                                                    "--out",         tillLog(prefix),
                                                    "--stop",        folder.path + "/stop",
                                                    "--seconds",     "600",
                                                    "--interval-ms", "100"},
        std::map<std::string, std::string>{}, folder.path + "/" + prefix + ".stdout",
        folder.path + "/" + prefix + ".stderr");
  }
  std::string tillLog(const std::string& prefix) const {
    return folder.path + "/till-" + prefix + ".log";
  }
  // Waits until the till has logged `count` lines starting with `word`.
  bool waitForLines(const std::string& prefix, const std::string& word, std::size_t count,
                    std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto end = Clock::now() + limit;
    while (linesStarting(tillLog(prefix), word).size() < count && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return linesStarting(tillLog(prefix), word).size() >= count;
  }
  // A stand-in started as a store's own program would be, with the store's settings.
  std::string standInSays(const std::string& program) const {
    const std::string log = folder.path + "/bin/" + program + ".db.log";
    fs::remove(log);
    auto environment = folder.environment();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["CORVANE_CLOSE_AFTER_MS"] = "0";
    Child child(folder.path + "/bin/" + program + ".exe", {"2004/12/31"}, environment,
                folder.path + "/" + program + ".out", folder.path + "/" + program + ".err");
    child.wait();
    // Its lines, each once: the follow-up the close itself started may write the same line
    // late, into the log just emptied.
    std::string said;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);)
      if (said.find(line + "\n") == std::string::npos) said += line + "\n";
    return said;
  }
};

TEST(LiveStore, TwoTillsSellThroughACloseAndEverySaleMovesItsStock) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  TempDir dir;
  LiveStore store(*server, dir);
  const double w01 = store.stock("W01");
  const double w02 = store.stock("W02");

  // One till stays attached, one attaches for every sale; both log in as SYSDBA.
  auto attached = store.till("attached", "A", "W01");
  auto perSale = store.till("per-sale", "B", "W02");
  ASSERT_TRUE(store.waitForLines("A", "OK", 3) && store.waitForLines("B", "OK", 3));

  // With a till attached the close does not start, and says who is there.
  const auto refused = store.folder.run({"run", "--yes", kPeriodEnd});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("pos-till"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--end-connections"), std::string::npos) << refused.err;

  const auto closed = store.folder.run({"run", "--yes", "--end-connections", "--json", kPeriodEnd});
  ASSERT_EQ(closed.exitCode, 0) << closed.err;
  const auto report = nlohmann::json::parse(closed.out);
  bool endedTill = false;
  for (const auto& a : report["endedAttachments"])
    endedTill = endedTill || a["program"].get<std::string>().find("pos-till") != std::string::npos;
  EXPECT_TRUE(endedTill) << report["endedAttachments"].dump();
  EXPECT_TRUE(report["tillsStillKeptOut"].get<bool>());
  EXPECT_NE(closed.err.find("門市仍暫停連線"), std::string::npos) << closed.err;

  // While the triggers are off no till gets in, both are told why; the hand-off programs do.
  const std::size_t refusedA = linesStarting(store.tillLog("A"), "REFUSED").size();
  const std::size_t refusedB = linesStarting(store.tillLog("B"), "REFUSED").size();
  EXPECT_TRUE(store.waitForLines("A", "REFUSED", refusedA + 2));
  EXPECT_TRUE(store.waitForLines("B", "REFUSED", refusedB + 2));
  EXPECT_NE(linesStarting(store.tillLog("B"), "REFUSED").back().find("TMP_CLOSE_GATE_REFUSED"),
            std::string::npos);
  EXPECT_EQ(store.standInSays("Pellworth"), "BEGIN_DATE=2005/01/01\n");
  EXPECT_EQ(store.standInSays("Corvane"), "BEGIN_DATE=2005/01/01\n");

  const auto restored = store.folder.run({"restore-triggers"});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_NE(restored.out.find("可以重新連線"), std::string::npos) << restored.out;
  const std::size_t soldA = linesStarting(store.tillLog("A"), "OK").size();
  const std::size_t soldB = linesStarting(store.tillLog("B"), "OK").size();
  EXPECT_TRUE(store.waitForLines("A", "OK", soldA + 3) && store.waitForLines("B", "OK", soldB + 3));
  std::ofstream(store.folder.path + "/stop") << "";
  attached->wait();
  perSale->wait();

  // Every sale the tills saw committed is there, once, and took its quantity off the stock.
  const auto okA = linesStarting(store.tillLog("A"), "OK");
  const auto okB = linesStarting(store.tillLog("B"), "OK");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM POS_SUB WHERE MASTERBILLID STARTING WITH 'A-'"),
            std::to_string(okA.size()));
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM POS_SUB WHERE MASTERBILLID STARTING WITH 'B-'"),
            std::to_string(okB.size()));
  EXPECT_DOUBLE_EQ(store.stock("W01"), w01 - static_cast<double>(okA.size()));
  EXPECT_DOUBLE_EQ(store.stock("W02"), w02 - static_cast<double>(okB.size()));
  EXPECT_EQ(store.value("SELECT MAX(BEGIN_DATE) FROM PUB_PARAM"), "2005/01/01");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1 OR "
                        "RDB$TRIGGER_NAME STARTING WITH 'TMP_CLOSE_GATE'"),
            "0");
}

// Killed after the triggers went off (as the trigger switch commits, mid-purge, after the
// commit): the store stays closed to the tills, the hand-off programs get in, and the restore
// opens it again with every trigger on.
TEST(LiveStore, AStoppedCloseLeavesTheStoreClosedToTillsUntilTheRestore) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  struct Point {
    const char* what;
    const char* statement;  // kill once the trace has a line with it (empty: once the
                            // follow-up program has started, after the commit)
    int nth;                // ... the nth such line
  };
  const std::vector<Point> points = {{"the trigger switch", "ALTER TRIGGER", 3},
                                     {"mid-purge", "DELETE FROM POS_SUB", 1},
                                     {"after the commit", "", 0}};
  for (const Point& point : points) {
    SCOPED_TRACE(point.what);
    TempDir dir;
    LiveStore store(*server, dir);
    const std::string trace = dir.path() + "/trace.jsonl";
    {
      Child cli(store.folder.cli(), {"--trace", trace, "run", "--yes", kPeriodEnd},
                store.folder.environment(), dir.path() + "/cli.out", dir.path() + "/cli.err");
      const auto start = Clock::now();
      auto seen = [&] {
        if (*point.statement == '\0') return fs::exists(store.folder.path + "/bin/Pellworth.log");
        std::istringstream text(readFile(trace));
        int n = 0;
        for (std::string line; std::getline(text, line);)
          if (line.find(point.statement) != std::string::npos && ++n >= point.nth) return true;
        return false;
      };
      while (cli.running() && !seen() && Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      cli.killNow();
      cli.wait();
    }
    // Whatever the server still cleans up of the killed close, a till stays out.
    auto till = store.till("per-sale", "K", "W01");
    EXPECT_TRUE(store.waitForLines("K", "REFUSED", 2));
    EXPECT_TRUE(linesStarting(store.tillLog("K"), "OK").empty());
    EXPECT_TRUE(store.standInSays("Pellworth").starts_with("BEGIN_DATE=20"));

    const auto restored = store.folder.run({"restore-triggers"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    EXPECT_TRUE(store.waitForLines("K", "OK", 2));
    std::ofstream(store.folder.path + "/stop") << "";
    till->wait();
    EXPECT_EQ(store.value("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1 OR "
                          "RDB$TRIGGER_NAME STARTING WITH 'TMP_CLOSE_GATE'"),
              "0");
  }
}

}  // namespace
}  // namespace kestrane::test
