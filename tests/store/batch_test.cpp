// The chain's year end on two loopback Firebird servers: a stores file of six stores (three
// ready, one already closed, one missing a purge table, one where nothing listens), closed two at
// a time; a second batch finishes the job; a batch killed during its closes loses nothing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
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
    server.copyDatabase(demoDatabase(), file);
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
    std::vector<std::string> all = {"batch"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return cli(all);
  }
  // A batch started as a child, its output in <name>.out and <name>.err.
  std::unique_ptr<Child> startBatch(const std::vector<std::string>& arguments,
                                    const std::string& name) {
    std::vector<std::string> all = {"--connections", files_.connections, "batch"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<Child>(
        kCli, all,
        std::map<std::string, std::string>{{"KESTRANE_DRIVERS_FILE", files_.drivers},
                                           {"KESTRANE_DATA_DIR", dataFolder()}},
        dir_.path() + "/" + name + ".out", dir_.path() + "/" + name + ".err");
  }
  CliResult cli(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--connections", files_.connections};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runCli(kCli, dir_.path(), all,
                  "KESTRANE_DRIVERS_FILE=" + shellWord(files_.drivers) +
                      " KESTRANE_DATA_DIR=" + shellWord(dataFolder()));
  }
  // The user triggers switched off in the store's database.
  long triggersOff(const std::string& name) {
    const std::string folder = dir_.path() + "/count";
    fs::create_directories(folder);
    db::SQLConnection connection(writeSettingsFiles(folder, databases_.at(name), a_.password()));
    db::SQLQuery query(connection);
    const auto rows = db::ReadRows(query, {"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE "
                                           "RDB$TRIGGER_INACTIVE = 1 AND "
                                           "COALESCE(RDB$SYSTEM_FLAG, 0) = 0"});
    return static_cast<long>(db::valueToNumber(rows.at(0).at(0)));
  }
  std::string dataFolder() const { return dir_.path() + "/" + dataName_; }
  // The data folder's name below the chain's folder (a blank in it is a blank in every path).
  void setDataFolderName(const std::string& name) { dataName_ = name; }
  // The newest batch's folder (empty before the first), and its summary.
  std::string newestBatch() const {
    std::string newest;
    if (!fs::exists(dataFolder() + "/batches")) return newest;
    // Each batch has a folder; the chain's page lies beside them.
    for (const auto& entry : fs::directory_iterator(dataFolder() + "/batches"))
      if (entry.is_directory() && entry.path().string() > newest) newest = entry.path().string();
    return newest;
  }
  nlohmann::json summary() const {
    return nlohmann::json::parse(readFile(newestBatch() + "/chain-summary.json"));
  }
  // The newest batch's event log, one object a line (a line cut short by a kill is left out).
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> lines;
    const std::string folder = newestBatch();
    if (folder.empty()) return lines;
    std::istringstream text(readFile(folder + "/batch-log.jsonl"));
    for (std::string line; std::getline(text, line);) {
      auto event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_discarded()) lines.push_back(std::move(event));
    }
    return lines;
  }
  const std::string& folder() const { return dir_.path(); }
  std::size_t storeCount() const { return databases_.size(); }
  const db::SettingsFiles& files() const { return files_; }

 private:
  LoopbackServer& a_;
  LoopbackServer& b_;
  TempDir dir_;
  db::SettingsFiles files_ = writeSettingsFiles(dir_.path(), "unused.fdb");
  std::string stores_;
  std::map<std::string, std::string> databases_;
  std::string digestEnvironment_;
  std::string dataName_ = "data";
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

bool haveJsonSchema() {
  return run("python3 -c 'import jsonschema' 2>/dev/null");
}

// The summary's JSON against its schema (python3-jsonschema).
bool matchesSchema(const std::string& json) {
  const std::string schema = std::string(KESTRANE_SOURCE_DIR) + "/report/chain_summary.schema.json";
  return run(
      "python3 -c 'import json,sys,jsonschema\n"
      "v = jsonschema.Draft202012Validator; s = json.load(open(sys.argv[1]))\n"
      "v.check_schema(s); v(s).validate(json.load(open(sys.argv[2])))' " +
      shellWord(schema) + " " + shellWord(json));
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
  const std::string folder = chain.newestBatch();
  const std::string json = folder + "/chain-summary.json";
  if (!haveJsonSchema())
    GTEST_SKIP() << "python3-jsonschema is not installed (scripts/install-deps installs it)";
  EXPECT_TRUE(matchesSchema(json));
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

// A store that cannot be reached over an encrypted link: refused with the fix for its case, and
// closed once its section opts out explicitly. A server set not to encrypt wants its setting
// changed; a legacy (non-SRP) user, whose login carries no key to encrypt with, wants an SRP user.
TEST(ChainBatch, AStoreThatCannotEncryptIsRefusedWithItsFixUnlessItOptsOut) {
  struct Case {
    std::string server;
    std::string config;
    std::string securitySql;
    std::string outcome;
    std::vector<std::string> mustSay;
    std::string mustNotSay;
  };
  const Case cases[] = {
      {"plain",
       "WireCrypt = Disabled",
       "",
       "refused",
       {"WireCrypt = Enabled", "WireCrypt=Enabled", "[明文店]"},
       ""},
      // A legacy login connects only where the server does not require encryption itself.
      {"legacy",
       "AuthServer = Legacy_Auth\nUserManager = Srp, Legacy_UserManager\nWireCrypt = Enabled",
       "input '/usr/share/firebird/3.0/security.sql';\n"
       "create or alter user SYSDBA password 'kestrane-test' using plugin Legacy_UserManager;\n"
       "commit;",
       "refused",
       {"Client attempted to attach unencrypted", "使用者 SYSDBA", "USING PLUGIN Srp", "[明文店]",
        "WireCrypt=Enabled"},
       "WireCrypt = Enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    std::string whyNot;
    LoopbackServer* server = LoopbackServer::another(c.server, c.config, &whyNot, c.securitySql);
    if (!server) GTEST_SKIP() << "no loopback Firebird server " << c.server << ": " << whyNot;
    Chain chain(*server, *server);
    chain.addStore("明文店", *server);
    const auto refused = chain.batch({chain.storesFile(), kPeriodEnd, "--yes"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    const auto first = chain.summary()["stores"][0];
    EXPECT_EQ(first["outcome"], c.outcome) << first;
    const std::string message = first["message"];
    for (const auto& piece : c.mustSay)
      EXPECT_NE(message.find(piece), std::string::npos) << piece << "\n" << message;
    if (!c.mustNotSay.empty()) EXPECT_EQ(message.find(c.mustNotSay), std::string::npos) << message;
    // The server answered: nothing about its power or the network.
    EXPECT_EQ(refused.out.find("開機"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.err.find("開機"), std::string::npos) << refused.err;
    EXPECT_FALSE(first["unencrypted"]) << first;

    Chain optedOut(*server, *server);
    const std::string file = optedOut.folder() + "/opted.fdb";
    fs::copy_file(demoDatabase(), file);
    optedOut.addSection("明文店", server->databaseString(file), "WireCrypt=Enabled\n");
    const auto closed = optedOut.batch({optedOut.storesFile(), kPeriodEnd, "--yes"});
    EXPECT_EQ(closed.exitCode, 0) << closed.out << closed.err;
    // Closed over a plain link: marked so, in the summary and on the terminal.
    const auto store = optedOut.summary()["stores"][0];
    EXPECT_EQ(store["outcome"], "closed") << store;
    EXPECT_TRUE(store["unencrypted"]) << store;
    EXPECT_NE(closed.out.find("連線未加密"), std::string::npos) << closed.out;
  }
}

// A chain whose stores run different Firebirds, closed in one run: each ends as a close on
// Firebird 3 ends, each is named with its server, and restore-triggers leaves none off.
TEST(ChainBatch, AFirebird3AndAFirebird4StoreCloseInOneRun) {
  std::string whyNot;
  LoopbackServer* three = LoopbackServer::instance(&whyNot);
  if (!three) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  LoopbackServer* four = LoopbackServer::firebird4(&whyNot);
  if (!four) GTEST_SKIP() << whyNot;
  Chain chain(*three, *four);
  chain.addStore("三點零店", *three);
  chain.addStore("四點零店", *four);
  const std::string stores = chain.storesFile();
  const auto result = chain.batch({stores, kPeriodEnd, "--jobs", "2", "--yes"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const char* line : {"資料庫伺服器：Firebird 3.0.", "資料庫伺服器：Firebird 4.0."})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  const std::map<std::string, std::string> servers = {{"三點零店", "Firebird 3.0."},
                                                      {"四點零店", "Firebird 4.0."}};
  for (const auto& s : chain.summary()["stores"]) {
    const std::string name = s["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(s["outcome"], "closed") << s;
    EXPECT_TRUE(s["server"].get<std::string>().starts_with(servers.at(name))) << s;
    EXPECT_TRUE(s["explained"]) << s;
    EXPECT_EQ(joined(differingParts(chain.tables(name), closedDemoStoreTables())), "");
    EXPECT_GT(chain.triggersOff(name), 0);
  }
  const auto restored = chain.cli({"restore-triggers", "--stores", stores});
  EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  for (const auto& [name, server] : servers) EXPECT_EQ(chain.triggersOff(name), 0) << name;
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

// The last state the event log gives each store.
std::map<std::string, std::string> loggedStates(const std::vector<nlohmann::json>& events) {
  std::map<std::string, std::string> states;
  for (const auto& e : events)
    if (e.contains("store") && e.contains("state")) states[e["store"]] = e["state"];
  return states;
}

// SIGTERM while the first of three stores closes (one at a time): that close ends (or rolls
// back), the other two never start, and the summary and the event log name every store's state.
TEST(ChainBatch, SigtermMidBatchLeavesASummaryAndALogNamingEveryStore) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  const std::vector<std::string> names = {"甲店", "乙店", "丙店"};
  for (const auto& name : names) chain.addStore(name, *a);
  const std::string stores = chain.storesFile();
  const auto original = storeTablesOnly(chain.tables(names[0]));
  int status = -1;
  {
    const auto child = chain.startBatch({stores, kPeriodEnd, "--jobs", "1", "--yes"}, "term");
    Child& batch = *child;
    const auto start = Clock::now();
    // Into the rows of the first close: its fifth step has begun.
    auto inTheRun = [&] {
      for (const auto& e : chain.events())
        if (e["event"] == "step" && e["figures"]["row"].get<int>() >= 5) return true;
      return false;
    };
    while (batch.running() && !inTheRun() && Clock::now() - start < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(inTheRun()) << readFile(chain.folder() + "/term.err");
    batch.signal(SIGTERM);
    status = batch.wait();
  }
  const std::string err = readFile(chain.folder() + "/term.err");
  EXPECT_EQ(status, 1) << err;
  const auto summary = chain.summary();
  EXPECT_TRUE(summary["stopped"]) << summary;
  const auto said = outcomes(summary);
  ASSERT_EQ(said.size(), names.size()) << summary;
  // The first store closed whole (the stop came after its commit) or rolled back; the others
  // were never started and are as they were.
  const std::string first = said.at(names[0]);
  EXPECT_TRUE(first == "stopped" || first == "closed") << first;
  const auto firstNow = storeTablesOnly(chain.tables(names[0]));
  if (first == "stopped")
    EXPECT_EQ(joined(differingParts(firstNow, original)), "");
  else
    EXPECT_EQ(joined(differingParts(firstNow, storeTablesOnly(closedDemoStoreTables()))), "");
  for (std::size_t k = 1; k < names.size(); ++k) {
    EXPECT_EQ(said.at(names[k]), "not_started") << names[k];
    EXPECT_EQ(joined(differingParts(storeTablesOnly(chain.tables(names[k])), original)), "")
        << names[k];
  }
  // The log: every line a whole event of this run with its time and UTC offset; it names the
  // same state for every store as the summary, and ends with the batch's end.
  const auto events = chain.events();
  ASSERT_FALSE(events.empty());
  const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})");
  for (const auto& e : events) {
    EXPECT_EQ(e["run"], events.front()["run"]) << e;
    EXPECT_TRUE(std::regex_match(e["time"].get<std::string>(), time)) << e;
  }
  EXPECT_EQ(events.front()["event"], "batch_started");
  EXPECT_EQ(events.back()["event"], "batch_ended");
  EXPECT_EQ(events.back()["exitStatus"], 1);
  EXPECT_TRUE(events.back()["stopped"]);
  EXPECT_EQ(loggedStates(events), said);
  std::map<std::string, std::string> atEnd;
  for (const auto& s : events.back()["stores"]) atEnd[s["store"]] = s["state"];
  EXPECT_EQ(atEnd, said);
  EXPECT_EQ(summary["eventLog"], "batch-log.jsonl");
  // The page says the batch was cut short and links its log.
  const std::string page = readFile(chain.newestBatch() + "/chain-summary.html");
  EXPECT_NE(page.find("批次收到中止要求"), std::string::npos);
  EXPECT_NE(page.find("href=\"batch-log.jsonl\""), std::string::npos);
  if (haveJsonSchema()) {
    EXPECT_TRUE(matchesSchema(chain.newestBatch() + "/chain-summary.json"));
  }
  EXPECT_EQ(fs::status(chain.newestBatch() + "/batch-log.jsonl").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The next batch finishes the chain.
  const auto next = chain.batch({stores, kPeriodEnd, "--yes"});
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
}

// A killed batch (no chance to write its summary) still leaves its log: each store checked, and
// the one that was closing as it was killed.
TEST(ChainBatch, AKilledBatchLeavesItsLog) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  const std::vector<std::string> names = {"東店", "西店"};
  for (const auto& name : names) chain.addStore(name, *a);
  {
    const auto child =
        chain.startBatch({chain.storesFile(), kPeriodEnd, "--jobs", "1", "--yes"}, "kill");
    Child& batch = *child;
    const auto start = Clock::now();
    auto closing = [&] {
      return loggedStates(chain.events()).count(names[0]) &&
             loggedStates(chain.events())[names[0]] == "closing";
    };
    while (batch.running() && !closing() && Clock::now() - start < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(closing()) << readFile(chain.folder() + "/kill.err");
    batch.killNow();
    batch.wait();
  }
  EXPECT_FALSE(fs::exists(chain.newestBatch() + "/chain-summary.json"));
  const auto events = chain.events();
  std::set<std::string> checked;
  for (const auto& e : events)
    if (e["event"] == "checked") checked.insert(e["store"].get<std::string>());
  EXPECT_EQ(checked, (std::set<std::string>{names.begin(), names.end()}));
  EXPECT_EQ(loggedStates(events)[names[0]], "closing");
  EXPECT_EQ(loggedStates(events)[names[1]], "ready");
}

// A loopback listener that accepts connections and never says a word: a server that hangs.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0)
      throw Error("no loopback listener");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Accepted and held open, unanswered, until the test ends.
    thread_ = std::thread([this] {
      while (!done_) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) break;
        clients_.push_back(client);
      }
    });
  }
  ~SilentListener() {
    done_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : clients_) ::close(c);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

// A second signal ends the batch at once. The first comes while a store's server keeps the
// pre-flight waiting (it takes the connection and never answers): the batch says it is stopping
// and waits for that answer; the second does not wait. No summary, the log kept.
TEST(ChainBatch, ASecondSignalEndsTheBatchAtOnce) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  SilentListener silent;
  Chain chain(*a, *a);
  chain.addStore("正常店", *a);
  chain.addSection("無回應店", "127.0.0.1/" + std::to_string(silent.port()) + ":/srv/POSDATA.FDB");
  const auto original = storeTablesOnly(chain.tables("正常店"));
  const std::string err = chain.folder() + "/twice.err";
  int status = -1;
  double afterSecond = 0;
  {
    const auto child = chain.startBatch(
        {chain.storesFile(), kPeriodEnd, "--jobs", "2", "--yes", "--connect-timeout", "60"},
        "twice");
    const auto start = Clock::now();
    auto said = [&](const std::string& text) {
      return readFile(err).find(text) != std::string::npos;
    };
    while (child->running() && !said("正常店：可結轉") &&
           Clock::now() - start < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(said("正常店：可結轉")) << readFile(err);
    child->signal(SIGTERM);
    while (child->running() && !said("已收到中止要求") &&
           Clock::now() - start < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(said("已收到中止要求")) << readFile(err);
    ASSERT_TRUE(child->running()) << "the first signal ended the batch: " << readFile(err);
    const auto second = Clock::now();
    child->signal(SIGTERM);
    status = child->wait();
    afterSecond = std::chrono::duration<double>(Clock::now() - second).count();
  }
  EXPECT_EQ(status, 128 + SIGTERM) << readFile(err);
  EXPECT_LT(afterSecond, 5.0);
  EXPECT_FALSE(fs::exists(chain.newestBatch() + "/chain-summary.json"));
  const auto events = chain.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "batch_started");
  EXPECT_EQ(loggedStates(events)["正常店"], "ready");
  EXPECT_EQ(storeTablesOnly(chain.tables("正常店")), original);
}

// A store whose server takes the connection and never answers is unreachable within the bound,
// with what was tried; the store beside it closes.
TEST(ChainBatch, AServerThatNeverAnswersIsUnreachableWithinTheBound) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  SilentListener silent;
  Chain chain(*a, *a);
  chain.addStore("正常店", *a);
  const std::string hanging = "127.0.0.1/" + std::to_string(silent.port()) + ":/srv/POSDATA.FDB";
  chain.addSection("無回應店", hanging);
  const auto start = Clock::now();
  const auto result =
      chain.batch({chain.storesFile(), kPeriodEnd, "--yes", "--connect-timeout", "3"});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_LT(seconds, 60) << "the bound was not kept";
  const auto said = outcomes(chain.summary());
  EXPECT_EQ(said.at("正常店"), "closed");
  EXPECT_EQ(said.at("無回應店"), "unreachable");
  for (const auto& s : chain.summary()["stores"]) {
    if (s["name"] != "無回應店") continue;
    const std::string message = s["message"];
    for (const std::string& piece : {hanging, std::string("3 秒")})
      EXPECT_NE(message.find(piece), std::string::npos) << piece << "\n" << message;
  }
  const auto bad = chain.batch({chain.storesFile(), kPeriodEnd, "--connect-timeout", "0"});
  EXPECT_EQ(bad.exitCode, 2) << bad.err;
}

// --notify: the operator's command runs once the batch has ended, without a shell, with the
// summary's path as one argument of its own (blanks and all) and the batch's status; a command
// that cannot start is said and changes nothing of the batch's own status.
TEST(ChainBatch, NotifyRunsTheCommandWithTheSummarysPath) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  chain.setDataFolderName("night data");
  chain.addStore("通知店", *a);
  const std::string script = chain.folder() + "/notice.sh";
  const std::string record = chain.folder() + "/notice.txt";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" "
                           "\"$KESTRANE_BATCH_STATUS\" \"$KESTRANE_BATCH_LOG\" >" +
                               shellWord(record) + "\n";
  fs::permissions(script, fs::perms::owner_all);
  const auto result =
      chain.batch({chain.storesFile(), kPeriodEnd, "--yes", "--notify", script + " --night $HOME"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  std::istringstream said(readFile(record));
  std::vector<std::string> lines;
  for (std::string line; std::getline(said, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << readFile(record);
  const std::string summary = chain.newestBatch() + "/chain-summary.html";
  // Three arguments: the command's own two, word for word (no shell expanded $HOME), and the
  // summary's path whole, blank and all.
  EXPECT_EQ(lines[0], "3");
  EXPECT_EQ(lines[1], "--night");
  EXPECT_EQ(lines[2], "$HOME");
  EXPECT_EQ(lines[3], "0");
  EXPECT_EQ(lines[4], chain.newestBatch() + "/batch-log.jsonl");
  // The path came as the last argument: the script above saw it as $3, shown here by a second
  // run with nothing but the script.
  fs::remove(record);
  const auto again = chain.batch({chain.storesFile(), kPeriodEnd, "--yes", "--notify", script});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  std::istringstream second(readFile(record));
  lines.clear();
  for (std::string line; std::getline(second, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], chain.newestBatch() + "/chain-summary.html");
  EXPECT_NE(lines[1].find("night data"), std::string::npos);
  EXPECT_TRUE(fs::exists(lines[1]));
  EXPECT_EQ(chain.events().back()["event"], "notified");
  EXPECT_EQ(chain.events().back()["exitStatus"], 0);
  // A command that cannot start: said, and the batch's status stays its own.
  const auto missing = chain.batch(
      {chain.storesFile(), kPeriodEnd, "--yes", "--notify", chain.folder() + "/no-such-notice"});
  EXPECT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_NE(missing.err.find("無法啟動"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// A demo store copy in a folder of its own on `server` (a server writes a store's archive
// beside its database: stores in one folder would share one archive name).
std::string storeInFolder(Chain& chain, LoopbackServer& server, const std::string& name,
                          const std::string& folder, const std::string& extra = {}) {
  const std::string path = chain.folder() + "/" + folder;
  fs::create_directories(path);
  const std::string file = path + "/" + std::to_string(chain.storeCount()) + ".fdb";
  server.copyDatabase(demoDatabase(), file);
  return chain.addSection(name, server.databaseString(file), extra);
}

// The states the log gives a store's steps, in order.
std::vector<std::string> stepsOf(const std::vector<nlohmann::json>& events,
                                 const std::string& store) {
  std::vector<std::string> steps;
  for (const auto& e : events)
    if (e["event"] == "started" && e["store"] == store) steps.push_back(e["state"]);
  return steps;
}

// --archive: each store's verified archive before its close, and no close without one (a
// store whose archive name is another database's); --restore-triggers: the triggers and the
// tills' gate back on once the follow-up has ended (a store with FollowUp=no: at once).
TEST(ChainBatch, TheNightsStepsArchiveBeforeAndRestoreAfterEachClose) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  const std::string east = storeInFolder(chain, *a, "東門店", "east", "FollowUp=no\n");
  const std::string west = storeInFolder(chain, *a, "西門店", "west");
  // In east's folder: its archive would take the name east's already has.
  const std::string north = storeInFolder(chain, *a, "北門店", "east");
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const char* name : {"東門店", "西門店", "北門店"}) before[name] = chain.tables(name);

  const std::string trace = chain.folder() + "/night.jsonl";
  const auto result = chain.cli({"--trace", trace, "batch", chain.storesFile(), kPeriodEnd,
                                 "--jobs", "1", "--archive", "--restore-triggers", "--yes"});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const auto summary = chain.summary();
  EXPECT_EQ(outcomes(summary),
            (std::map<std::string, std::string>{
                {"東門店", "closed"}, {"西門店", "closed"}, {"北門店", "archive_not_verified"}}))
      << result.out << result.err;
  const auto events = chain.events();
  for (const auto& s : summary["stores"]) {
    const std::string name = s["name"];
    SCOPED_TRACE(name);
    if (name == "北門店") {
      EXPECT_NE(s["message"].get<std::string>().find("另一個資料庫"), std::string::npos) << s;
      EXPECT_EQ(s["archiveFile"], "");
      EXPECT_EQ(stepsOf(events, name), (std::vector<std::string>{"archiving"}));
      EXPECT_EQ(chain.tables(name), before[name]);
      continue;
    }
    // The archive holds the store as it was before its close; the close went through and
    // its triggers are on again, the tills let in.
    const std::string archive = s["archiveFile"];
    ASSERT_FALSE(archive.empty()) << s;
    EXPECT_EQ(fs::path(archive).filename().string(), "POSDATA200412.FDB");
    EXPECT_EQ(joined(differingParts(
                  digestOf(a->databaseString(archive), false, serverCredentials(a->password())),
                  before[name])),
              "");
    EXPECT_EQ(joined(differingParts(chain.tables(name), closedDemoStoreTables())), "");
    EXPECT_EQ(stepsOf(events, name),
              (std::vector<std::string>{"archiving", "closing", "restoring_triggers"}));
    EXPECT_TRUE(s["triggersRestored"]) << s;
    EXPECT_FALSE(s["tillsKeptOut"]) << s;
    EXPECT_TRUE(s["triggersLeftOff"].empty()) << s;
    EXPECT_EQ(chain.triggersOff(name), 0);
  }
  EXPECT_EQ(summary["restoreCommand"], "");
  // --trace: one file per store that was closed, holding its statements.
  for (const char* name : {"東門店", "西門店"})
    EXPECT_NE(readFile(chain.folder() + "/night." + name + ".jsonl").find("PUB_PARAM"),
              std::string::npos)
        << name;
  EXPECT_FALSE(fs::exists(chain.folder() + "/night.北門店.jsonl"));
  EXPECT_NE(result.out.find("已復原"), std::string::npos) << result.out;

  // Again, on the closed stores: nothing is archived or closed twice.
  const auto again = chain.batch({chain.storesFile(), kPeriodEnd, "--only", "東門店,西門店",
                                  "--archive", "--restore-triggers", "--yes"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(outcomes(chain.summary()),
            (std::map<std::string, std::string>{{"東門店", "already_closed"},
                                                {"西門店", "already_closed"}}));
  (void)east, (void)west, (void)north;
}

// A stores file as a Windows editor saves it (a byte-order mark, CR LF, blanks around names,
// a name with a blank) under --backup: every store is checked, backed up (verified) and
// closed, the first one too; no English line about drive C.
TEST(ChainBatch, AWindowsEditorsStoresFileClosesEveryStoreWithItsBackup) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  chain.addStore("台北 一店", *a);
  chain.addStore("新竹店", *a);
  std::string text = readFile(chain.storesFile());
  std::string windows = "\xEF\xBB\xBF";
  for (char c : text) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string replaced = "[ 台北 一店 ]";
  windows.replace(windows.find("[台北 一店]"), std::string("[台北 一店]").size(), replaced);
  const std::string stores = chain.folder() + "/windows.ini";
  std::ofstream(stores, std::ios::binary) << windows;

  const auto result = chain.batch({stores, kPeriodEnd, "--backup", "--yes"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const auto summary = chain.summary();
  EXPECT_EQ(outcomes(summary),
            (std::map<std::string, std::string>{{"台北 一店", "closed"}, {"新竹店", "closed"}}))
      << result.out << result.err;
  for (const auto& s : summary["stores"]) {
    SCOPED_TRACE(s["name"].get<std::string>());
    const std::string backup = s["backupFile"];
    ASSERT_FALSE(backup.empty()) << s;
    EXPECT_TRUE(fs::exists(backup)) << backup;
    const std::string log = backup.substr(0, backup.size() - 4) + ".verify.log";
    EXPECT_NE(readFile(log).find("驗證: 通過"), std::string::npos) << readFile(log);
  }
  for (const std::string& said : {result.out, result.err}) {
    EXPECT_EQ(said.find("drive"), std::string::npos) << said;
    EXPECT_EQ(said.find("Drive"), std::string::npos) << said;
  }
}

// The page as Chromium prints it on A4 (its text, one line per printed line), and the first
// page as a picture in tests/output to look at.
std::string printedOnA4(const std::string& page, const std::string& scratch,
                        const std::string& picture) {
  const std::string pdf = scratch + "/printed.pdf";
  fs::remove(pdf);
  const std::string browser =
      "timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --no-pdf-header-footer --user-data-dir=" +
      shellWord(scratch + "/profile") + " ";
  if (!run(browser + "--print-to-pdf=" + shellWord(pdf) + " " + shellWord("file://" + page) +
           " >/dev/null 2>&1"))
    return {};
  const fs::path output = fs::path(KESTRANE_BIN_DIR).parent_path() / "tests" / "output";
  fs::create_directories(output);
  run("pdftoppm -png -r 80 -f 1 -l 1 -singlefile " + shellWord(pdf) + " " +
      shellWord((output / picture).string()));
  const std::string text = scratch + "/printed.txt";
  if (!run("pdftotext -layout " + shellWord(pdf) + " " + shellWord(text))) return {};
  return readFile(text);
}

// A batch, a failure, and a re-run: the chain's page names every store once with its latest
// state and keeps the report of the batch that closed it; printed on A4 it keeps every column.
TEST(ChainBatch, TheChainPageShowsEveryStoreOnceWithItsLatestState) {
  std::string whyNot;
  LoopbackServer* a = LoopbackServer::instance(&whyNot);
  if (!a) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  Chain chain(*a, *a);
  chain.addStore("台北店", *a);
  const std::string broken = chain.addStore("台南店", *a);
  fs::create_directories(chain.folder() + "/single");
  const auto files = writeSettingsFiles(chain.folder() + "/single", broken, a->password());
  {
    db::SQLConnection connection(files);
    db::SQLQuery query(connection);
    db::ExecStatement(query, {"DROP TABLE ADDCASH_MASTER"});
  }
  const std::string stores = chain.storesFile();
  const auto first = chain.batch({stores, kPeriodEnd, "--yes"});
  EXPECT_EQ(first.exitCode, 1) << first.err;
  const std::string firstRun = fs::path(chain.newestBatch()).filename().string();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a batch folder a second
  {
    db::SQLConnection connection(files);
    db::SQLQuery query(connection);
    db::ExecStatement(query, {"CREATE TABLE ADDCASH_MASTER (MASTERBILLID VARCHAR(20), BILL_DATE "
                              "VARCHAR(10), STOCK_ID VARCHAR(10), MEMBER_ID VARCHAR(20), TOT_CASH "
                              "DOUBLE PRECISION)"});
  }
  const auto second = chain.batch({stores, kPeriodEnd, "--yes"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  const std::string secondRun = fs::path(chain.newestBatch()).filename().string();
  EXPECT_NE(second.out.find("batches/chain.html"), std::string::npos) << second.out;
  // 台北店, closed by the first batch, still has its triggers off: the pre-flight and the final
  // table of the re-run say so.
  const std::string notes = second.out.substr(second.out.find("[台北店]"));
  EXPECT_NE(notes.find("個觸發程序仍為關閉"), std::string::npos) << second.out;
  EXPECT_NE(notes.find("收銀與後台程式連不上"), std::string::npos) << second.out;
  const std::string table = second.out.substr(second.out.rfind("觸發程序\n"));
  const std::string row = table.substr(table.find("  台北店"));
  EXPECT_NE(row.substr(0, row.find('\n')).find("仍關閉"), std::string::npos) << second.out;

  const std::string batches = chain.dataFolder() + "/batches";
  const auto page = nlohmann::json::parse(readFile(batches + "/chain.json"));
  EXPECT_EQ(page["runs"].get<std::vector<std::string>>(),
            (std::vector<std::string>{firstRun, secondRun}));
  ASSERT_EQ(page["stores"].size(), 2u) << page.dump(1);
  // 台北店 closed in the first batch and was found closed in the second: the first's close
  // stands, with its report; 台南店 failed first and closed on the re-run.
  for (const auto& [index, name, run] :
       {std::tuple{0, "台北店", firstRun}, std::tuple{1, "台南店", secondRun}}) {
    const auto& s = page["stores"][index];
    SCOPED_TRACE(name);
    EXPECT_EQ(s["name"], name);
    EXPECT_EQ(s["outcome"], "closed") << s;
    const std::string report = s["report"];
    EXPECT_TRUE(report.starts_with(run + "/")) << report;
    EXPECT_TRUE(fs::exists(batches + "/" + report)) << report;
    EXPECT_GT(s["documentsDeleted"].get<long>(), 0) << s;
    // What is still off, as the batch that closed it said (the tills' gate keeps us out).
    const auto closedBy =
        nlohmann::json::parse(readFile(batches + "/" + run + "/chain-summary.json"));
    for (const auto& t : closedBy["stores"])
      if (t["name"] == name) EXPECT_EQ(s["triggersLeftOff"], t["triggersLeftOff"]) << s;
    EXPECT_FALSE(s["triggersLeftOff"].empty()) << s;
    EXPECT_TRUE(s["tillsKeptOut"]) << s;
  }
  EXPECT_GT(page["wallSeconds"].get<double>(), 0);
  if (haveJsonSchema()) EXPECT_TRUE(matchesSchema(batches + "/chain.json"));

  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium";
  for (const auto& [html, picture] :
       {std::pair{batches + "/chain.html", "chain-a4"},
        std::pair{chain.newestBatch() + "/chain-summary.html", "chain-summary-a4"}}) {
    SCOPED_TRACE(html);
    const std::string printed = printedOnA4(html, chain.folder(), picture);
    ASSERT_FALSE(printed.empty()) << "Chromium or pdftotext did not print " << html;
    // Every column's heading, and the last column's words for each store.
    for (const char* heading :
         {"門市", "資料庫", "結果", "耗時", "單據", "明細", "期初＝期末", "仍關閉", "處理方式"})
      EXPECT_NE(printed.find(heading), std::string::npos) << heading << "\n" << printed;
    EXPECT_NE(printed.find("restore-triggers"), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace kestrane::test
