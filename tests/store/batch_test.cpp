// The chain's year end on two loopback Firebird servers: a stores file of six stores (three
// ready, one already closed, one missing a purge table, one where nothing listens), closed two at
// a time; a second batch finishes the job; a batch killed during its closes loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeriodEnd = "2004/12/31";

// A chain: demo store copies on two servers and a stores file naming them. Passwords come from
// the environment (PasswordEnv), never from the file.
class Chain {
 public:
  Chain(LoopbackServer& a, LoopbackServer& b) : a_(a), b_(b) {
    setenv("KESTRANE_TEST_SERVER_PASSWORD", a.password().c_str(), 1);
    digestEnvironment_ = serverCredentials(a.password());
  }

  // A demo store copy on `server`; the display name is the section's, the file is numbered.
  std::string addStore(const std::string& name, LoopbackServer& server) {
    const std::string file = dir_.path() + "/store" + std::to_string(databases_.size()) + ".fdb";
    fs::copy_file(demoDatabase(), file);
    return addSection(name, server.databaseString(file));
  }
  std::string addSection(const std::string& name, const std::string& database,
                         const std::string& extra = {}) {
    stores_ += "[" + name + "]\nDriverName=Interbase\nDatabase=" + database +
               "\nUser_Name=SYSDBA\nPasswordEnv=KESTRANE_TEST_SERVER_PASSWORD\n" + extra + "\n";
    databases_[name] = database;
    return database;
  }
  std::string storesFile() {
    const std::string path = dir_.path() + "/stores.ini";
    std::ofstream(path) << stores_;
    return path;
  }
  std::map<std::string, std::string> tables(const std::string& name) {
    return digestOf(databases_.at(name), false, digestEnvironment_);
  }
  CliResult batch(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--connections", files_.connections, "batch"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runCli(kCli, dir_.path(), all,
                  "KESTRANE_DRIVERS_FILE=" + shellWord(files_.drivers) +
                      " KESTRANE_DATA_DIR=" + shellWord(dataFolder()));
  }
  std::string dataFolder() const { return dir_.path() + "/data"; }
  // The newest batch's summary.
  nlohmann::json summary() const {
    std::string newest;
    for (const auto& entry : fs::directory_iterator(dataFolder() + "/batches"))
      if (entry.path().string() > newest) newest = entry.path().string();
    return nlohmann::json::parse(readFile(newest + "/chain-summary.json"));
  }
  const std::string& folder() const { return dir_.path(); }
  const db::SettingsFiles& files() const { return files_; }

 private:
  LoopbackServer& a_;
  LoopbackServer& b_;
  TempDir dir_;
  db::SettingsFiles files_ = writeSettingsFiles(dir_.path(), "unused.fdb");
  std::string stores_;
  std::map<std::string, std::string> databases_;
  std::string digestEnvironment_;
};

std::map<std::string, std::string> storeTablesOnly(std::map<std::string, std::string> tables) {
  std::erase_if(tables, [](const auto& t) { return t.first.starts_with("TMP_"); });
  return tables;
}

std::map<std::string, std::string> outcomes(const nlohmann::json& summary) {
  std::map<std::string, std::string> found;
  for (const auto& s : summary["stores"]) found[s["name"]] = s["outcome"];
  return found;
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

TEST(ChainBatch, SixStoresTwoServersThenTheMendedOne) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  LoopbackServer* b = LoopbackServer::another("second", "", &whyNot);
  if (!b) GTEST_SKIP() << "no second loopback Firebird server: " << whyNot;
  Chain chain(*a, *b);
  chain.addStore("台北店", *a);
  chain.addStore("新竹店", *b);
  chain.addStore("台中店", *a);
  const std::string closedDb = chain.addStore("高雄店", *b);
  const std::string brokenDb = chain.addStore("台南店", *a);
  chain.addSection("花蓮店", "127.0.0.1/" + std::to_string(kestrane::test::freeLoopbackPort()) +
                                 ":/nowhere/POSDATA.FDB");
  const std::string stores = chain.storesFile();
  // 高雄店 was closed before the batch; 台南店 has lost a table the purge deletes from.
  fs::create_directories(chain.folder() + "/single");
  {
    CliFolder single(chain.folder() + "/single", closedDb, a->password());
    const auto closing = single.run({"run", "--yes", kPeriodEnd});
    ASSERT_EQ(closing.exitCode, 0) << closing.err;
  }
  const auto closedBefore = chain.tables("高雄店");
  {
    db::SettingsFiles files =
        writeSettingsFiles(chain.folder() + "/single", brokenDb, a->password());
    db::SQLConnection connection(files);
    db::SQLQuery query(connection);
    db::ExecStatement(query, {"DROP TABLE ADDCASH_MASTER"});
  }
  const auto brokenBefore = chain.tables("台南店");

  const auto first = chain.batch({stores, kPeriodEnd, "--jobs", "2", "--yes"});
  EXPECT_EQ(first.exitCode, 1) << first.out << first.err;
  const auto summary = chain.summary();
  EXPECT_EQ(outcomes(summary), (std::map<std::string, std::string>{{"台北店", "closed"},
                                                                   {"新竹店", "closed"},
                                                                   {"台中店", "closed"},
                                                                   {"高雄店", "already_closed"},
                                                                   {"台南店", "refused"},
                                                                   {"花蓮店", "unreachable"}}))
      << first.out << first.err;
  for (const char* name : {"台北店", "新竹店", "台中店"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(joined(differingParts(chain.tables(name), closedDemoStoreTables())), "");
  }
  EXPECT_EQ(chain.tables("高雄店"), closedBefore);
  EXPECT_EQ(chain.tables("台南店"), brokenBefore);
  for (const auto& s : summary["stores"]) {
    if (s["name"] == "台南店")
      EXPECT_NE(s["message"].get<std::string>().find("ADDCASH_MASTER"), std::string::npos) << s;
    if (s["name"] == "花蓮店")
      EXPECT_NE(s["message"].get<std::string>().find("127.0.0.1"), std::string::npos) << s;
    if (s["outcome"] != "closed") continue;
    // Every difference explained row by row: the demo's stored value on member and sub-card.
    EXPECT_TRUE(s["explained"]) << s;
    EXPECT_EQ(s["balanced"], s["kindsOutOfBalance"].empty()) << s;
    for (const auto& k : s["kindsOutOfBalance"])
      EXPECT_NE(k.get<std::string>().find("（已逐筆說明）"), std::string::npos) << s;
  }
  // The table printed before the closes, and the password nowhere in what was written.
  EXPECT_NE(first.out.find("可結轉"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("已結轉過"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find(a->password()), std::string::npos);
  EXPECT_EQ(first.err.find(a->password()), std::string::npos);

  // Mended: the table is back. The second batch closes it and leaves the others as they are.
  {
    db::SettingsFiles files =
        writeSettingsFiles(chain.folder() + "/single", brokenDb, a->password());
    db::SQLConnection connection(files);
    db::SQLQuery query(connection);
    db::ExecStatement(query, {"CREATE TABLE ADDCASH_MASTER (MASTERBILLID VARCHAR(20), BILL_DATE "
                              "VARCHAR(10), STOCK_ID VARCHAR(10), MEMBER_ID VARCHAR(20), TOT_CASH "
                              "DOUBLE PRECISION)"});
  }
  const auto second = chain.batch({stores, kPeriodEnd, "--only", "台北店,台南店,高雄店", "--yes"});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(outcomes(chain.summary()),
            (std::map<std::string, std::string>{
                {"台北店", "already_closed"}, {"台南店", "closed"}, {"高雄店", "already_closed"}}));
}

// The summary as a browser draws it, and its JSON against the schema.
TEST(ChainBatch, TheSummaryRendersAndMatchesItsSchema) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  chain.addStore("北門店", *a);
  chain.addSection(
      "<script>alert(1)</script>",
      "127.0.0.1/" + std::to_string(kestrane::test::freeLoopbackPort()) + ":/nowhere/X.FDB");
  const auto result = chain.batch({chain.storesFile(), kPeriodEnd, "--yes"});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  std::string folder;
  for (const auto& entry : fs::directory_iterator(chain.dataFolder() + "/batches"))
    folder = entry.path().string();
  const std::string json = folder + "/chain-summary.json";
  const std::string schema = std::string(KESTRANE_SOURCE_DIR) + "/report/chain_summary.schema.json";
  if (!run("python3 -c 'import jsonschema' 2>/dev/null"))
    GTEST_SKIP() << "python3-jsonschema is not installed (scripts/install-deps installs it)";
  EXPECT_TRUE(
      run("python3 -c 'import json,sys,jsonschema\n"
          "v = jsonschema.Draft202012Validator; s = json.load(open(sys.argv[1]))\n"
          "v.check_schema(s); v(s).validate(json.load(open(sys.argv[2])))' " +
          shellWord(schema) + " " + shellWord(json)));
  // The store's report is linked and lies beside the summary.
  const auto summary = nlohmann::json::parse(readFile(json));
  const std::string report = summary["stores"][0]["report"];
  EXPECT_TRUE(fs::exists(folder + "/" + report)) << report;

  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << chromium;
  const fs::path output = fs::path(KESTRANE_BIN_DIR).parent_path() / "tests" / "output";
  fs::create_directories(output);
  const std::string browser =
      "timeout 120 " + chromium +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --hide-scrollbars --user-data-dir=" +
      shellWord(chain.folder() + "/profile") + " ";
  const std::string png = (output / "chain-summary.png").string();
  fs::remove(png);
  ASSERT_TRUE(run(browser + "--window-size=1200,900 --screenshot=" + shellWord(png) + " " +
                  shellWord("file://" + folder + "/chain-summary.html") + " >/dev/null 2>&1"));
  EXPECT_GT(fs::file_size(png), 10000u);
  const std::string dump = chain.folder() + "/dom.html";
  ASSERT_TRUE(run(browser + "--dump-dom " + shellWord("file://" + folder + "/chain-summary.html") +
                  " >" + shellWord(dump) + " 2>/dev/null"));
  const std::string dom = readFile(dump);
  EXPECT_EQ(dom.find("<script>alert"), std::string::npos);
  EXPECT_NE(dom.find("北門店"), std::string::npos);
  EXPECT_NE(dom.find("無法連線"), std::string::npos);
}

// A server that will not encrypt: the store is refused with what to change, and closes once the
// stores file opts out for it explicitly.
TEST(ChainBatch, AServerWithoutWireEncryptionIsRefusedUnlessTheStoreOptsOut) {
  std::string whyNot;
  LoopbackServer* plain = LoopbackServer::another("plain", "WireCrypt = Disabled", &whyNot);
  if (!plain) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*plain, *plain);
  chain.addStore("明文店", *plain);
  const auto refused = chain.batch({chain.storesFile(), kPeriodEnd, "--yes"});
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  const auto first = chain.summary()["stores"][0];
  EXPECT_EQ(first["outcome"], "unreachable") << first;
  EXPECT_NE(first["message"].get<std::string>().find("WireCrypt = Enabled"), std::string::npos)
      << first;
  EXPECT_NE(first["message"].get<std::string>().find("WireCrypt=Enabled"), std::string::npos)
      << first;

  Chain optedOut(*plain, *plain);
  const std::string file = optedOut.folder() + "/opted.fdb";
  fs::copy_file(demoDatabase(), file);
  optedOut.addSection("明文店", plain->databaseString(file), "WireCrypt=Enabled\n");
  const auto closed = optedOut.batch({optedOut.storesFile(), kPeriodEnd, "--yes"});
  EXPECT_EQ(closed.exitCode, 0) << closed.out << closed.err;
}

// Killed during its closes: every store closed or untouched; the next batch finishes the rest.
TEST(ChainBatch, AKilledBatchLosesNothingAndTheNextFinishes) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  const std::vector<std::string> names = {"一店", "二店", "三店"};
  for (const auto& name : names) chain.addStore(name, *a);
  const std::string stores = chain.storesFile();
  const auto original = storeTablesOnly(chain.tables(names[0]));
  {
    const std::string err = chain.folder() + "/kill.err";
    Child batch(kCli,
                {"--connections", chain.files().connections, "batch", stores, kPeriodEnd, "--jobs",
                 "2", "--yes"},
                {{"KESTRANE_DRIVERS_FILE", chain.files().drivers},
                 {"KESTRANE_DATA_DIR", chain.dataFolder()}},
                chain.folder() + "/kill.out", err);
    const auto start = Clock::now();
    // Killed as the first store ends: the second is in its close, the third waits or starts.
    while (batch.running() && readFile(err).find("：已結轉（") == std::string::npos &&
           Clock::now() - start < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    batch.killNow();
    batch.wait();
  }
  int closed = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto now = storeTablesOnly(chain.tables(name));
    const bool done = differingParts(now, storeTablesOnly(closedDemoStoreTables())).empty();
    EXPECT_TRUE(done || now == original) << "neither closed nor untouched";
    closed += done;
  }
  std::printf("killed batch: %d of %zu stores closed before the kill\n", closed, names.size());
  const auto next = chain.batch({stores, kPeriodEnd, "--yes"});
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  for (const auto& name : names)
    EXPECT_EQ(joined(differingParts(chain.tables(name), closedDemoStoreTables())), "") << name;
}

}  // namespace
}  // namespace kestrane::test
