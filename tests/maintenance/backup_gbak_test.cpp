// Real backups: the scripts run with the real gbak, embedded and through the loopback server,
// and each backup restores into a database with the same rows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/backup.h"
#include "platform/platform.h"
#include "schema/store_schema.h"
#include "tests/maintenance/maintenance_support.h"
#include "tests/support/store_fixture.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// The demo database, built once per test process; each test backs up its own copy.
struct DemoDatabase {
  test::TempDir dir;
  std::string path = dir.path() + "/demo.fdb";
  std::map<std::string, long long> counts;
};

std::map<std::string, long long> countRows(db::SQLConnection& conn) {
  db::SQLQuery query(conn);
  std::vector<std::string> tables;
  db::OpenCatalog(query, {"SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS",
                          "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"});
  for (; !query.Eof(); query.Next()) tables.push_back(query.FieldByName("NAME").AsString());
  std::map<std::string, long long> counts;
  for (const auto& table : tables) {
    db::OpenCatalog(query, {"SELECT COUNT(*) AS N FROM \"" + table + "\""});
    counts[table] = std::stoll(query.FieldByName("N").AsString());
  }
  query.Close();
  return counts;
}

const DemoDatabase& demoDatabase() {
  static DemoDatabase demo;
  static std::once_flag once;
  std::call_once(once, [] {
    std::filesystem::copy_file(test::templateDatabase(), demo.path);
    db::SQLConnection conn(test::writeSettingsFiles(demo.dir.path(), demo.path));
    schema::fillDemoData(conn, schema::DemoOptions{});
    db::SQLQuery query(conn);
    db::ExecStatement(query, {"INSERT INTO STOCK (STOCK_ID, STOCK_NAME) VALUES ('BK1', '備份倉')"});
    demo.counts = countRows(conn);
  });
  return demo;
}

class RealBackup : public test::StoreDbTest {
 protected:
  void SetUp() override {
    StoreDbTest::SetUp();
    // One process at a time per embedded database file: nothing of ours stays attached.
    cds.reset();
    query.reset();
    conn.reset();
    fs::copy_file(demoDatabase().path, dbPath, fs::copy_options::overwrite_existing);
  }

  // Runs go.sh to its end instead of leaving it running.
  BackupEnvironment waitingEnvironment(const std::string& programFolder) {
    BackupEnvironment env;
    env.programFolder = programFolder;
    // Each click a second after the one before: a new backup file every time.
    env.now = [this] { return clock += std::chrono::seconds(1); };
    env.start = [this](const std::string& cmd, const std::map<std::string, std::string>& e) {
      status = platform::runProgramAndWait(cmd, e);
    };
    env.terminal = [] { return std::string(); };
    return env;
  }

  // Restores `backupFile` with gbak -c into a new file and counts the rows of every table.
  std::map<std::string, long long> restoredCounts(const std::string& backupFile) {
    const std::string restored = dir->path() + "/restored.fdb";
    fs::remove(restored);
    EXPECT_EQ(platform::runProgramAndWait("/usr/bin/gbak -c -user SYSDBA " + backupFile + " " + restored), 0);
    const std::string settings = dir->path() + "/restored-settings";
    fs::create_directories(settings);
    db::SQLConnection restoredConn(test::writeSettingsFiles(settings, restored));
    auto counts = countRows(restoredConn);
    db::SQLQuery query(restoredConn);
    db::OpenCatalog(query, {"SELECT STOCK_NAME FROM STOCK WHERE STOCK_ID = 'BK1'"});
    counts["BK1 name: " + query.FieldByName("STOCK_NAME").AsString()] = 1;
    return counts;
  }

  std::map<std::string, long long> expectedCounts() const {
    auto counts = demoDatabase().counts;
    counts["BK1 name: 備份倉"] = 1;
    return counts;
  }

  test::ScopedEnv envC{"KESTRANE_DRIVE_C", std::nullopt};
  test::ScopedEnv bin{"KESTRANE_FIREBIRD_BIN", std::string("/usr/bin")};
  test::ScriptedDialogs dialogs;
  int status = -1;
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
};

TEST_F(RealBackup, EmbeddedDatabaseBacksUpAndRestoresWithTheSameRows) {
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  ASSERT_GT(demoDatabase().counts.at("STOCK"), 1);
  // Both ways of finding gbak: beside the program (a link to the server's) and the server's.
  const std::string withGbak = dir->path() + "/withgbak/";
  fs::create_directories(withGbak);
  fs::create_symlink("/usr/bin/gbak", withGbak + "gbak");
  for (const std::string& programFolder : {dir->path() + "/nogbak/", withGbak}) {
    SCOPED_TRACE(programFolder);
    auto started = startBackup(dialogs, db::ParamList({"Database=" + dbPath, "Password="}),
                               waitingEnvironment(programFolder));
    ASSERT_TRUE(started);
    ASSERT_EQ(status, 0) << readFile(started->logFile);
    // -z and -v: the version first, then every step, all in the log beside the backup.
    EXPECT_NE(readFile(started->logFile).find("gbak version"), std::string::npos);
    EXPECT_EQ(restoredCounts(started->backupFile), expectedCounts());
  }
  const auto gbks = std::count_if(fs::directory_iterator(dir->path() + "/c"), {},
                                  [](const auto& e) { return e.path().extension() == ".gbk"; });
  EXPECT_EQ(gbks, 2);
}

TEST_F(RealBackup, ServerDatabaseBacksUpWithThePasswordFromTheEnvironment) {
  std::string whyNot;
  auto* server = test::LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  test::ScopedEnv d("KESTRANE_DRIVE_D", dir->path() + "/d");
  test::ScopedEnv inherited("ISC_PASSWORD", std::nullopt);
  dialogs.answer = "D:";
  auto started = startBackup(dialogs,
                             db::ParamList({"Database=" + server->databaseString(dbPath),
                                            "User_Name=SYSDBA", "Password=" + server->password()}),
                             waitingEnvironment(dir->path() + "/"));
  ASSERT_TRUE(started);
  ASSERT_EQ(status, 0) << readFile(started->logFile);
  EXPECT_EQ(fs::path(started->backupFile).parent_path(), dir->path() + "/d");
  EXPECT_EQ(restoredCounts(started->backupFile), expectedCounts());
}

TEST_F(RealBackup, ServerRefusesAWrongPasswordAndGbakSaysSoInTheLog) {
  std::string whyNot;
  auto* server = test::LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  auto started = startBackup(dialogs,
                             db::ParamList({"Database=" + server->databaseString(dbPath),
                                            "Password=" + server->password() + "-wrong"}),
                             waitingEnvironment(dir->path() + "/"));
  ASSERT_TRUE(started);
  EXPECT_NE(status, 0);
  EXPECT_NE(readFile(started->logFile).find("password"), std::string::npos)
      << readFile(started->logFile);
  EXPECT_FALSE(fs::exists(started->backupFile) && fs::file_size(started->backupFile) > 0);
}

TEST_F(RealBackup, ADatabaseValueFromTheSettingsCannotRunACommand) {
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  const std::string marker = dir->path() + "/injected";
  for (const std::string& database : {dbPath + "; touch " + marker, dbPath + "' ; touch '" + marker,
                                      "$(touch " + marker + ")", "`touch " + marker + "`"}) {
    auto started = startBackup(dialogs, db::ParamList({"Database=" + database}),
                               waitingEnvironment(dir->path() + "/"));
    ASSERT_TRUE(started);
    EXPECT_NE(status, 0) << database;  // no such database: gbak fails, and nothing else runs
    EXPECT_FALSE(fs::exists(marker)) << database;
  }
}

// kestrane-cli backup: the same click, the drive from --drive, gbak's status with --wait.
class CliBackup : public RealBackup {
 protected:
  // Runs kestrane-cli with `arguments`; returns its exit status and fills `output`.
  int cli(const std::string& arguments) {
    const std::string command = std::string(KESTRANE_BIN_DIR) + "/kestrane-cli --connections " +
                                files.connections + " backup " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    output.clear();
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> backups(const std::string& folder) const {
    std::vector<std::string> found;
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".gbk") found.push_back(e.path().string());
    return found;
  }

  void SetUp() override {
    RealBackup::SetUp();
    c.emplace("KESTRANE_DRIVE_C", dir->path() + "/c");
    d.emplace("KESTRANE_DRIVE_D", dir->path() + "/d");
  }

  std::optional<test::ScopedEnv> c, d;
  std::string output;
};

TEST_F(CliBackup, WaitsForGbakAndExitsWithItsStatus) {
  ASSERT_EQ(cli("--drive d --wait"), 0) << output;
  const auto made = backups(dir->path() + "/d");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(output.find("backup file: " + made[0]), std::string::npos) << output;
  EXPECT_EQ(restoredCounts(made[0]), expectedCounts());

  // A database that is not there: gbak fails, and so does the command.
  test::writeSettingsFiles(dir->path(), dir->path() + "/missing.fdb");
  EXPECT_NE(cli("--wait"), 0) << output;
}

TEST_F(CliBackup, WithoutWaitStartsTheBackupAndReturns) {
  ASSERT_EQ(cli(""), 0) << output;
  // gbak goes on by itself; its last words end the log.
  std::string log;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    const auto made = backups(dir->path() + "/c");
    if (made.size() == 1) log = readFile(fs::path(made[0]).replace_extension(".log").string());
    if (log.find("finishing") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(log.find("gbak:closing file, committing, and finishing"), std::string::npos) << log;
}

TEST_F(CliBackup, RefusesADriveThatIsNotOneLetter) {
  EXPECT_EQ(cli("--drive 'C & x' --wait"), 2);
  EXPECT_NE(output.find(kBadBackupDriveMessage), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir->path() + "/c"));
}

}  // namespace
}  // namespace kestrane::maintenance
