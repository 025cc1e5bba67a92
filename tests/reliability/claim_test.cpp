// The claim cannot be lost while its close goes on, and what a killed close leaves on the
// server is waited out: a close whose attachment a DBA deletes stops (or had committed), a
// second close started at once never shares scratch tables with it, and a close killed
// mid-purge followed at once by the next leaves a sound database closed once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeriodEnd = "2004/12/31";

// The store's own tables after one undisturbed close (embedded), which every correct close of
// a copy ends with.
std::map<std::string, std::string> closedStoreTables() {
  return storeTablesOf(closedDemoStoreTables());
}

// Waits until the trace has a line containing `text` (the `nth` one); false when the CLI ended
// first or a minute passed.
bool waitForTrace(Child& cli, const std::string& trace, const std::string& text, int nth = 1) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (cli.running() && Clock::now() < end) {
    std::istringstream lines(readFile(trace));
    int n = 0;
    // Counted in the texts, not the lines: a block of statements sent together is one line.
    for (std::string line; std::getline(lines, line);)
      for (auto at = line.find(text); at != std::string::npos; at = line.find(text, at + 1))
        if (++n >= nth) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Claim, ADeletedAttachmentStopsItsCloseAndTheNextClosesWhole) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  struct Point {
    const char* what;
    const char* text;
  };
  // Right after the scratch tables a second close would drop and make again, mid-purge, and
  // in the reads before the commit.
  const std::vector<Point> points = {
      {"after CREATE TABLE TMP_STORE_QTY", "CREATE TABLE TMP_STORE_QTY"},
      {"after CREATE TABLE TMP_PRODUCT", "CREATE TABLE TMP_PRODUCT"},
      {"mid-purge", "DELETE FROM SAL_SUB"},
      {"before the commit", "UPDATE PUB_PARAM SET BEGIN_DATE"}};
  for (const Point& point : points) {
    SCOPED_TRACE(point.what);
    TempDir dir;
    ServedStore store(*server, dir);
    const std::string trace = dir.path() + "/trace.jsonl";
    Child first(store.folder.cli(), {"--trace", trace, "run", "--yes", kPeriodEnd},
                store.folder.environment(), dir.path() + "/1.out", dir.path() + "/1.err");
    ASSERT_TRUE(waitForTrace(first, trace, point.text)) << readFile(dir.path() + "/1.err");
    // What a monitoring job or a DBA does to an attachment that looks idle.
    dbaIsql(store.remote,
            "DELETE FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = " + std::to_string(first.pid()) +
                ";\nCOMMIT;\n",
            store.digestEnvironment);
    Child second(store.folder.cli(), {"run", "--yes", kPeriodEnd}, store.folder.environment(),
                 dir.path() + "/2.out", dir.path() + "/2.err");
    // Each close is bounded by its own waits (the remains, the indexes: two minutes each).
    const int firstStatus = first.waitAtMost(400);
    const int secondStatus = second.waitAtMost(400);
    const std::string firstErr = readFile(dir.path() + "/1.err");
    const std::string secondErr = readFile(dir.path() + "/2.err");
    // The first stopped with nothing written (or, in the reads before the commit, may have
    // committed first); the second closed, or found it closed.
    EXPECT_TRUE(firstStatus == 1 || firstStatus == 0) << firstErr;
    if (firstStatus == 1) {
      EXPECT_EQ(secondStatus, 0) << secondErr;
    } else {
      EXPECT_EQ(secondStatus, 3) << secondErr;
    }
    const auto restored = store.folder.run({"restore-triggers"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    EXPECT_EQ(joined(differingParts(store.storeTables(), closedStoreTables())), "")
        << "first: " << firstErr << "\nsecond: " << secondErr;
  }
}

// kill -9 mid-purge, the next close at once (from this machine): it waits until the server
// has cleaned up after the killed one, then closes. Ten times, each on its own copy.
TEST(Claim, AKilledCloseFollowedAtOnceLeavesASoundDatabaseClosedOnce) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  const std::size_t logBefore = readFile(server->logFile()).size();
  int good = 0;
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    ServedStore store(*server, dir);
    const std::string trace = dir.path() + "/trace.jsonl";
    {
      Child first(store.folder.cli(), {"--trace", trace, "run", "--yes", kPeriodEnd},
                  store.folder.environment(), dir.path() + "/1.out", dir.path() + "/1.err");
      // Each round a little further into the purge.
      ASSERT_TRUE(waitForTrace(first, trace, "DELETE FROM", 1 + round * 4))
          << readFile(dir.path() + "/1.err");
      first.killNow();
      first.wait();
    }
    const auto next = store.folder.run({"run", "--yes", kPeriodEnd});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    const auto restored = store.folder.run({"restore-triggers"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out;
    const std::string gfix =
        "bash -c " +
        shellWord("export " + store.digestEnvironment + "; gfix -v -full " +
                  shellWord(store.remote) + " >" + shellWord(dir.path() + "/gfix.out") + " 2>&1");
    EXPECT_EQ(std::system(gfix.c_str()), 0) << readFile(dir.path() + "/gfix.out");
    EXPECT_EQ(readFile(dir.path() + "/gfix.out"), "");
    const auto differences = differingParts(store.storeTables(), closedStoreTables());
    EXPECT_EQ(joined(differences), "");
    if (next.exitCode == 0 && differences.empty()) ++good;
  }
  const std::string log = readFile(server->logFile()).substr(logBefore);
  for (const char* fault : {"bad pointer page", "cannot find record back version",
                            "is used but marked free", "internal Firebird consistency"})
    EXPECT_EQ(log.find(fault), std::string::npos) << log;
  std::printf("%d of 10 killed closes followed at once: closed once, sound\n", good);
}

// A store restored from a backup taken after a preview: attachment ids start again at 1, so
// the id the preview's claim recorded may now be a live attachment of anybody. Such an
// attachment is what it is (here a program of the store's own, which the close names and ends
// when asked), never the long-gone preview's close; the close does not wait for it.
TEST(Claim, ARestoredBackupOfAPreviewedStoreClosesAtOnce) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  TempDir dir;
  ServedStore store(*server, dir);
  const auto preview = store.folder.run({"preview", kPeriodEnd});
  ASSERT_EQ(preview.exitCode, 0) << preview.err;
  ASSERT_NE(store.value("SELECT PID FROM TMP_CLOSE_LOCK WHERE ID = 2"), "");
  // Backed up after the preview and restored over the store, as a DBA does.
  const std::string backup = dir.path() + "/store.fbk";
  const std::string gbak =
      "bash -c " + shellWord("export " + store.digestEnvironment + "; . " +
                             shellWord(std::string(KESTRANE_SOURCE_DIR) + "/scripts/lock-env") +
                             "; gbak -b " + shellWord(store.remote) + " " + shellWord(backup) +
                             " && gbak -rep " + shellWord(backup) + " " + shellWord(store.remote) +
                             " >" + shellWord(dir.path() + "/gbak.out") + " 2>&1");
  ASSERT_EQ(std::system(gbak.c_str()), 0) << readFile(dir.path() + "/gbak.out");
  // A live attachment whose id is the one the preview recorded (made so here; after a restore
  // it happens by itself), kept open through the closes below.
  fs::create_directories(dir.path() + "/other");
  db::SQLConnection other(
      writeSettingsFiles(dir.path() + "/other", store.remote, server->password()));
  db::SQLQuery query(other);
  const auto own = db::ReadRows(query, {"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"});
  db::ExecWithParam(query, {"UPDATE TMP_CLOSE_LOCK SET ATTACHMENT_ID = :ID WHERE ID = 2"}, "ID",
                    own.at(0).at(0));
  query.Close();

  auto environment = store.folder.environment();
  environment["KESTRANE_REMAINS_WAIT_SECONDS"] = "20";
  auto run = [&](const std::vector<std::string>& arguments) {
    Child cli(store.folder.cli(), arguments, environment, dir.path() + "/run.out",
              dir.path() + "/run.err");
    CliResult result;
    result.exitCode = cli.wait();
    result.out = readFile(dir.path() + "/run.out");
    result.err = readFile(dir.path() + "/run.err");
    return result;
  };
  // Without leave to end other programs: refused for that program, named as such.
  const auto refused = run({"run", "--yes", kPeriodEnd});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("個程式連著這個資料庫"), std::string::npos) << refused.err;
  for (const char* word : {"正在結轉", "上一次結轉"})
    EXPECT_EQ(refused.err.find(word), std::string::npos) << word << "\n" << refused.err;
  // With it: that program is ended and the store closes, without waiting on the dead preview.
  const auto start = Clock::now();
  const auto closed = run({"run", "--yes", "--end-connections", kPeriodEnd});
  EXPECT_EQ(closed.exitCode, 0) << closed.err;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << closed.err;
  EXPECT_EQ(closed.err.find("等候伺服器清除"), std::string::npos) << closed.err;
  const auto restored = store.folder.run({"restore-triggers"});
  EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  EXPECT_EQ(joined(differingParts(store.storeTables(), closedStoreTables())), "");
}

}  // namespace
}  // namespace kestrane::test
