// The close of one store as one piece of code: two stores closed side by side in one process,
// and the commands that act on the store the command line names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "maintenance/archive.h"
#include "maintenance/backup.h"
#include "platform/platform.h"
#include "rollover/summary_text.h"
#include "store/archive.h"
#include "store/backup.h"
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

// The close of 2004 of `store`, answered yes; the marks it set go to `positions`.
store::CloseOutcome closeOf(const store::Store& store, int* positions = nullptr) {
  db::SQLConnection connection(store.settings);
  db::SQLQuery query(connection);
  db::ClientDataSet cds(connection);
  std::vector<std::string> suspended;
  YesAdapter adapter;
  store::CloseOptions options;
  options.startProgram = [](const std::string&) {};
  auto outcome = store::closeStore(store, periodEndOf("2004/12/31"), {query, cds, suspended},
                                   adapter, options);
  if (positions) *positions = adapter.positions;
  return outcome;
}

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
  for (std::size_t i = 0; i < stores.size(); ++i)
    threads.emplace_back([&, i] { outcomes[i] = closeOf(stores[i], &positions[i]); });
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
  const std::string archived = dir.path() + "/data/archive/Halvern/POSDATA200412.FDB";
  EXPECT_EQ(digestOf(archived, false), digestOf(named, false));
  EXPECT_NE(digestOf(archived, false), digestOf(other, false));
}

// Answers no: only the pre-flight is gathered.
class NoAdapter : public store::CloseAdapter {
 public:
  store::Choice ask(const rollover::PreFlight&) override { return store::Choice::cancel; }
  void setMaximum(int) override {}
  void setPosition(int) override {}
  void tickItem(int) override {}
};

// What the pre-flight found of the store's backup and archive.
struct StoreLines {
  std::optional<rollover::BackupSeen> newestBackup;
  std::optional<rollover::ArchiveSeen> archive;
};

StoreLines preFlightOf(const store::Store& store, const std::string& periodEnd) {
  db::SQLConnection connection(store.settings);
  db::SQLQuery query(connection);
  db::ClientDataSet cds(connection);
  std::vector<std::string> suspended;
  NoAdapter adapter;
  const auto outcome =
      store::closeStore(store, periodEndOf(periodEnd), {query, cds, suspended}, adapter);
  EXPECT_EQ(outcome.state, store::CloseOutcome::State::cancelled) << outcome.message;
  if (!outcome.preFlight) return {};
  return {outcome.preFlight->newestBackup, outcome.preFlight->archive};
}

// Two stores whose backups share one drive folder (a head-office PC backing up both), and
// each store's archive.
class TwoStores : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"north", "south"}) {
      const std::string folder = dir.path() + "/" + name;
      fs::create_directories(folder);
      fs::copy_file(demoDatabase(), folder + "/POSDATA.FDB");
      store::Store store = storeAt(folder, folder + "/POSDATA.FDB", dir.path() + "/reports");
      store.name = name;
      store.drives['C' - 'A'] = dir.path() + "/drive-c";
      store.archiveFolder = dir.path() + "/archive";
      stores.push_back(store);
    }
  }

  // A verified backup of `store` stamped `at`, through the same scripts and check as button 1.
  std::string backUp(const store::Store& store, std::chrono::system_clock::time_point at) {
    maintenance::BackupEnvironment environment = maintenance::defaultBackupEnvironment();
    environment.programFolder = store.programFolder;
    environment.now = [at] { return at; };
    const auto plan =
        maintenance::prepareBackup("C",
                                   {store.params(), store.password(),
                                    [&store](char l) { return store.driveFolder(l); }, store.name},
                                   environment);
    EXPECT_TRUE(plan);
    const int status = environment.run(plan->commandLine, plan->environment);
    const auto check = store::checkBackup(*plan, status, store.settings, environment.programFolder);
    EXPECT_TRUE(check.verified) << store::backupReason(check);
    return plan->backupFile;
  }

  // The period record as a close of 2004 leaves it.
  static void closeOnPaper(const store::Store& store) {
    db::SQLConnection connection(store.settings);
    db::SQLQuery query(connection);
    db::ExecStatement(query, {"UPDATE PUB_PARAM SET BEGIN_DATE = '2005/01/01'"});
  }

  TempDir dir;
  std::vector<store::Store> stores;
};

// Each store's pre-flight names its own backup, whichever was taken last; a backup from
// before the last close is no backup of the open period.
TEST_F(TwoStores, ThePreFlightNamesOnlyThisDatabasesBackup) {
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(3);
  for (const bool northFirst : {true, false}) {
    SCOPED_TRACE(northFirst ? "north, then south" : "south, then north");
    fs::remove_all(dir.path() + "/drive-c");
    const auto first = start + std::chrono::minutes(northFirst ? 0 : 60);
    const auto second = start + std::chrono::minutes(northFirst ? 60 : 0);
    const std::string north = backUp(stores[0], first);
    const std::string south = backUp(stores[1], second);
    for (const auto& [store, own, other] :
         {std::tuple{stores[0], north, south}, std::tuple{stores[1], south, north}}) {
      const auto seen = preFlightOf(store, "2004/12/31").newestBackup;
      ASSERT_TRUE(seen && seen->found) << store.name;
      EXPECT_EQ(seen->path, own) << store.name;
      EXPECT_NE(seen->path, other) << store.name;
      EXPECT_TRUE(seen->verified);
      const auto entry = maintenance::readCatalogEntry(own);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->database, store.database());
      EXPECT_EQ(entry->store, store.name);
      EXPECT_EQ(entry->periodStart, "2004/01/01");  // read in the restored copy
    }
  }
  // North closed 2004 (its period now starts 2005/01/01): the backups before that close hold
  // the old period, and south's is not north's.
  closeOnPaper(stores[0]);
  const auto none = preFlightOf(stores[0], "2005/12/31").newestBackup;
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found) << none->path;
  EXPECT_EQ(none->periodStart, "2005/01/01");
}

// Each store archives into a folder of its own; the pre-flight says whether this period's
// archive is there; after the close the archive is refused, since it would hold only what the
// close left.
TEST_F(TwoStores, ArchivesAreTheStoresOwnAndTheCloseKnowsOfThem) {
  const auto archive = [](const store::Store& store) {
    const maintenance::ArchiveRequest request{
        "200412",       store.params(),      store.password(),
        store.settings, store.programFolder, store.storeArchiveFolder()};
    return maintenance::makeArchive(request, nullptr);
  };
  using State = rollover::ArchiveSeen::State;
  EXPECT_EQ(preFlightOf(stores[0], "2004/12/31").archive->state, State::missing);
  const auto north = archive(stores[0]);
  ASSERT_EQ(north.outcome, maintenance::ArchiveOutcome::Done) << store::archiveReason(north);
  EXPECT_EQ(north.archiveFile, dir.path() + "/archive/north/POSDATA200412.FDB");
  EXPECT_EQ(north.archiveFile, store::archivePath(stores[0], periodEndOf("2004/12/31")));
  EXPECT_EQ(preFlightOf(stores[0], "2004/12/31").archive->state, State::verified);
  EXPECT_EQ(preFlightOf(stores[0], "2004/12/31").archive->file, north.archiveFile);
  // The same month of another store is not "already there".
  EXPECT_EQ(preFlightOf(stores[1], "2004/12/31").archive->state, State::missing);
  const auto south = archive(stores[1]);
  ASSERT_EQ(south.outcome, maintenance::ArchiveOutcome::Done) << store::archiveReason(south);
  EXPECT_EQ(south.archiveFile, dir.path() + "/archive/south/POSDATA200412.FDB");

  // South closed: step 2 for that period is refused and makes nothing; the next period is open.
  closeOnPaper(stores[1]);
  const auto refusal = store::archiveAfterCloseRefusal(stores[1], periodEndOf("2004/11/30"));
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("已經結轉"), std::string::npos) << *refusal;
  EXPECT_NE(refusal->find("結轉前的備份"), std::string::npos) << *refusal;
  EXPECT_FALSE(store::archiveAfterCloseRefusal(stores[1], periodEndOf("2005/12/31")));
}

// The same store name over two databases (two connections files with one section name) gives
// one archive folder: each database's pre-flight names only its own archive, and the catalog
// entry says whose each is.
TEST_F(TwoStores, EachPreFlightNamesOnlyItsOwnDatabasesArchive) {
  for (auto& store : stores) store.name = "Halvern";
  const auto archiveInto = [](store::Store store, const std::string& folder) {
    store.archiveFolder = folder;
    return store::archivePeriod(store, periodEndOf("2004/12/31"));
  };
  using State = rollover::ArchiveSeen::State;
  const std::string shared = dir.path() + "/archive";
  const auto north = archiveInto(stores[0], shared);
  ASSERT_EQ(north.state, store::ArchiveDone::State::done) << north.text;
  // South's pre-flight, looking into the folder that holds north's archive.
  const auto seen = preFlightOf(stores[1], "2004/12/31").archive;
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->state, State::foreign);
  EXPECT_EQ(seen->owner, stores[0].database());
  const std::string line = rollover::describeArchive(*seen, {"B ", "A ", "R "});
  EXPECT_EQ(line.find("本期封存檔已建立"), std::string::npos) << line;
  EXPECT_NE(line.find(stores[0].database()), std::string::npos) << line;
  // South archived into a folder of its own; each pre-flight now names its own archive.
  store::Store south = stores[1];
  south.archiveFolder = dir.path() + "/archive-south";
  const auto southDone = archiveInto(stores[1], south.archiveFolder);
  ASSERT_EQ(southDone.state, store::ArchiveDone::State::done) << southDone.text;
  for (const auto& [store, file] : {std::pair{stores[0], north.file}, {south, southDone.file}}) {
    const auto own = preFlightOf(store, "2004/12/31").archive;
    ASSERT_TRUE(own) << store.database();
    EXPECT_EQ(own->state, State::verified) << store.database();
    EXPECT_EQ(own->file, file);
    const auto entry = maintenance::readArchiveEntry(file);
    ASSERT_TRUE(entry) << file;
    EXPECT_EQ(entry->database, store.database());
    EXPECT_EQ(entry->store, "Halvern");
    EXPECT_EQ(entry->periodEnd, "2004/12/31");
    EXPECT_EQ(entry->source, "");
    EXPECT_TRUE(entry->verified());
    EXPECT_EQ(fs::status(maintenance::catalogFile(file)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_NE(north.file, southDone.file);
}

// After a close the archive is refused and names the newest verified backup taken before it;
// the archive made from that backup holds exactly the data from before the close. A backup
// of another database, one taken after the close, or one for a period still open is refused.
TEST_F(TwoStores, AfterTheCloseTheArchiveComesFromThePreCloseBackup) {
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(3);
  const std::string older = backUp(stores[0], start);
  const std::string preClose = backUp(stores[0], start + std::chrono::minutes(10));
  const std::string southBackup = backUp(stores[1], start + std::chrono::minutes(20));
  const auto before = digestOf(stores[0].database(), false);
  const auto closed = closeOf(stores[0]);
  ASSERT_EQ(closed.state, store::CloseOutcome::State::closed) << closed.message;
  ASSERT_NE(digestOf(stores[0].database(), false), before);
  // Taken after the close: newer, verified, but of the next period (a copy stands for it: the
  // close's gate keeps gbak out of an embedded store until the restore).
  const std::string afterClose =
      fs::path(preClose).parent_path() /
      (maintenance::backupStamp(start + std::chrono::minutes(30)) + ".gbk");
  fs::copy_file(preClose, afterClose);
  maintenance::writeCatalogEntry(afterClose,
                                 {stores[0].database(), stores[0].name, "2005/01/01", ""});
  {
    const std::string stem = afterClose.substr(0, afterClose.size() - 4);
    std::ofstream(stem + ".verify.log") << maintenance::kVerifiedLine << "\n";
  }
  const auto periodEnd = periodEndOf("2004/12/31");

  const auto refusal = store::closedPeriodArchive(stores[0], periodEnd);
  ASSERT_TRUE(refusal);
  ASSERT_TRUE(refusal->preCloseBackup);
  EXPECT_EQ(refusal->preCloseBackup->path, preClose);
  EXPECT_EQ(refusal->preCloseBackup->periodStart, "2004/01/01");
  EXPECT_NE(refusal->text.find(preClose), std::string::npos) << refusal->text;
  EXPECT_EQ(store::archivePeriod(stores[0], periodEnd).state,
            store::ArchiveDone::State::periodClosed);

  struct Refused {
    const char* why;
    store::Store store;
    std::string backup;
    std::string said;
  };
  for (const auto& c : {Refused{"another database's", stores[0], southBackup, "另一個資料庫"},
                        Refused{"after the close", stores[0], afterClose, "結轉之後的備份"},
                        Refused{"period still open", stores[1], southBackup, "還沒結轉"}}) {
    const auto done = store::archiveFromBackup(c.store, periodEnd, c.backup);
    EXPECT_EQ(done.state, store::ArchiveDone::State::refused) << c.why;
    EXPECT_NE(done.text.find(c.said), std::string::npos) << c.why << ": " << done.text;
    EXPECT_FALSE(fs::exists(done.file)) << c.why;
  }

  std::vector<std::string> steps;
  const auto done = store::archiveFromBackup(
      stores[0], periodEnd, preClose, [&steps](const std::string& s) { steps.push_back(s); });
  ASSERT_EQ(done.state, store::ArchiveDone::State::done) << done.text;
  EXPECT_EQ(done.file, store::archivePath(stores[0], periodEnd));
  EXPECT_FALSE(steps.empty());
  EXPECT_EQ(joined(differingParts(digestOf(done.file, false), before)), "");
  const auto entry = maintenance::readArchiveEntry(done.file);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->source, preClose);
  EXPECT_EQ(entry->database, stores[0].database());
  EXPECT_TRUE(entry->verified());
  EXPECT_NE(older, preClose);
  // Made: the refusal says so and offers no backup any more.
  const auto after = store::closedPeriodArchive(stores[0], periodEnd);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->preCloseBackup);
  EXPECT_NE(after->text.find("已建立並驗證：" + done.file), std::string::npos) << after->text;
}

// A store name cannot lead its archive out of the archive folder.
TEST(StoreArchiveFolder, IsOneFolderInTheArchiveFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"台北店", "台北店"}, {"../x", ".._x"},         {"..", "_.."}, {"", "_"},
      {"a/b\\c", "a_b_c"},  {"tab\tname", "tab_name"}};
  for (const auto& [name, folder] : cases) {
    store::Store store;
    store.name = name;
    store.archiveFolder = "/srv/archive";
    EXPECT_EQ(store.storeArchiveFolder(), "/srv/archive/" + folder) << name;
  }
}

}  // namespace
}  // namespace kestrane::test
