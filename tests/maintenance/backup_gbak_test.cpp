// Real backups: the scripts run with the real gbak, embedded and through the loopback server,
// and each backup restores into a database with the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "maintenance/backup.h"
#include "maintenance/run_and_wait.h"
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
    schema::FillDemoData(conn, schema::DemoOptions{});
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
      status = RunProgramAndWait(cmd, e);
    };
    env.terminal = [] { return std::string(); };
    return env;
  }

  // Restores `backupFile` with gbak -c into a new file and counts the rows of every table.
  std::map<std::string, long long> restoredCounts(const std::string& backupFile) {
    const std::string restored = dir->path() + "/restored.fdb";
    fs::remove(restored);
    EXPECT_EQ(RunProgramAndWait("/usr/bin/gbak -c -user SYSDBA " + backupFile + " " + restored), 0);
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
    auto started = StartBackup(dialogs, db::ParamList({"Database=" + dbPath, "Password="}),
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
  auto started = StartBackup(dialogs,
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
  auto started = StartBackup(dialogs,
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
    auto started = StartBackup(dialogs, db::ParamList({"Database=" + database}),
                               waitingEnvironment(dir->path() + "/"));
    ASSERT_TRUE(started);
    EXPECT_NE(status, 0) << database;  // no such database: gbak fails, and nothing else runs
    EXPECT_FALSE(fs::exists(marker)) << database;
  }
}

}  // namespace
}  // namespace kestrane::maintenance
