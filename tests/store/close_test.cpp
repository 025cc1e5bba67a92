// The close of one store as one piece of code: two stores closed side by side in one process,
// and the commands that act on the store the command line names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "store/close.h"
#include "store/store.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/period_end.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// Answers yes and counts the marks, as a batch worker would.
class YesAdapter : public store::CloseAdapter {
 public:
  store::Choice ask(const rollover::PreFlight&) override { return store::Choice::run; }
  void setMaximum(int) override {}
  void setPosition(int) override { ++positions; }
  void tickItem(int) override {}
  int positions = 0;
};

store::Store storeAt(const std::string& folder, const std::string& database,
                     const std::string& reports) {
  fs::create_directories(folder);
  store::Store store = store::singleStore(writeSettingsFiles(folder, database));
  store.reportFolder = reports;
  store.programFolder = folder + "/";
  return store;
}

TEST(CloseOfOneStore, TwoStoresCloseSideBySideInOneProcess) {
  TempDir dir;
  const std::string reports = dir.path() + "/reports";
  // The same file name in two folders: two stores of a chain that both use POSDATA.FDB.
  std::vector<store::Store> stores;
  for (const char* name : {"north", "south"}) {
    const std::string folder = dir.path() + "/" + name;
    fs::create_directories(folder);
    fs::copy_file(demoDatabase(), folder + "/POSDATA.FDB");
    stores.push_back(storeAt(folder, folder + "/POSDATA.FDB", reports));
  }
  std::vector<store::CloseOutcome> outcomes(stores.size());
  std::vector<int> positions(stores.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    threads.emplace_back([&, i] {
      db::SQLConnection connection(stores[i].settings);
      db::SQLQuery query(connection);
      db::ClientDataSet cds(connection);
      std::vector<std::string> suspended;
      YesAdapter adapter;
      store::CloseOptions options;
      options.startProgram = [](const std::string&) {};
      outcomes[i] = store::closeStore(stores[i], periodEndOf("2004/12/31"), {query, cds, suspended},
                                      adapter, options);
      positions[i] = adapter.positions;
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> reportNames;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    SCOPED_TRACE(stores[i].database());
    EXPECT_EQ(outcomes[i].state, store::CloseOutcome::State::closed) << outcomes[i].message;
    EXPECT_EQ(positions[i], 47);
    ASSERT_TRUE(outcomes[i].reportFiles) << outcomes[i].reportError;
    reportNames.insert(fs::path(outcomes[i].reportFiles->html).filename().string());
    EXPECT_EQ(outcomes[i].report->database, stores[i].database());
    EXPECT_EQ(
        joined(differingParts(digestOf(stores[i].database(), false), closedDemoStoreTables())), "");
  }
  EXPECT_EQ(reportNames.size(), 2u) << "two stores, one report name";
}

// --connections X: backup and archive act on X's database, not on the settings the program
// would find by itself.
TEST(CloseOfOneStore, BackupAndArchiveActOnTheDatabaseTheCommandLineNames) {
  TempDir dir;
  const std::string named = dir.path() + "/named.fdb";
  const std::string other = dir.path() + "/other.fdb";
  fs::copy_file(demoDatabase(), named);
  fs::copy_file(demoDatabase(), other);
  // The two differ: the named one has one more stock row.
  isql(named, "INSERT INTO STOCK (STOCK_ID, STOCK_NAME) VALUES ('ZZ', 'named');\ncommit;\n");
  fs::create_directories(dir.path() + "/named");
  fs::create_directories(dir.path() + "/other");
  const auto namedFiles = writeSettingsFiles(dir.path() + "/named", named);
  const auto otherFiles = writeSettingsFiles(dir.path() + "/other", other);
  const std::string environment = "KESTRANE_CONNECTIONS_FILE=" + shellWord(otherFiles.connections) +
                                  " KESTRANE_DRIVERS_FILE=" + shellWord(otherFiles.drivers) +
                                  " KESTRANE_DATA_DIR=" + shellWord(dir.path() + "/data");

  const auto backup =
      runCli(kCli, dir.path(), {"--connections", namedFiles.connections, "backup", "--verify"},
             environment);
  ASSERT_EQ(backup.exitCode, 0) << backup.out << backup.err;
  const std::string script = readFile(dir.path() + "/data/drives/c/Backup.sh");
  EXPECT_NE(script.find("'" + named + "'"), std::string::npos) << script;
  EXPECT_EQ(script.find(other), std::string::npos) << script;

  const auto archive =
      runCli(kCli, dir.path(), {"--connections", namedFiles.connections, "archive", "2004/12/31"},
             environment);
  ASSERT_EQ(archive.exitCode, 0) << archive.out << archive.err;
  const std::string archived = dir.path() + "/data/archive/POSDATA200412.FDB";
  EXPECT_EQ(digestOf(archived, false), digestOf(named, false));
  EXPECT_NE(digestOf(archived, false), digestOf(other, false));
}

}  // namespace
}  // namespace kestrane::test
