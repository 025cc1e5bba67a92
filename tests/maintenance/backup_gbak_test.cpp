// Real backups: the scripts run with the real gbak, embedded and through the loopback server;
// each backup restores into a database with the same rows, and the check by restore tells a
// good backup from a spoiled one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/backup.h"
#include "maintenance/gbak.h"
#include "platform/platform.h"
#include "schema/store_schema.h"
#include "store/backup.h"
#include "tests/maintenance/maintenance_support.h"
#include "tests/support/store_fixture.h"

namespace kestrane::maintenance {
namespace {

// The store of the window and the CLI as the environment sets it: its password falls back to
// KESTRANE_PASSWORD as a connect's does, its drives are KESTRANE_DRIVE_<L>.
BackupSource source(const db::ParamList& params) {
  return {params, db::passwordFor(params, db::defaultSettingsFiles()),
          [](char letter) { return driveFolder(letter); }};
}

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

  // Writes the scripts and runs go.sh to its end, as the window's background backup does.
  std::optional<BackupPlan> backup(const db::ParamList& params, const std::string& drive = "C",
                                   const std::string& programFolder = "/nonexistent/") {
    BackupEnvironment env = defaultBackupEnvironment();
    env.programFolder = programFolder;
    // Each backup a second after the one before: a new backup file every time.
    env.now = [this] { return clock += std::chrono::seconds(1); };
    auto plan = prepareBackup(drive, source(params), env);
    if (plan) status = env.run(plan->commandLine, plan->environment);
    return plan;
  }

  static unsigned mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Restores `backupFile` with gbak -c into a new file and counts the rows of every table.
  std::map<std::string, long long> restoredCounts(const std::string& backupFile) {
    const std::string restored = dir->path() + "/restored.fdb";
    fs::remove(restored);
    EXPECT_EQ(
        platform::runProgramAndWait("/usr/bin/gbak -c -user SYSDBA " + backupFile + " " + restored),
        0);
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
  int status = -1;
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
};

TEST_F(RealBackup, EmbeddedDatabaseBacksUpRestoresWithTheSameRowsAndIsVerified) {
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  const std::string scratch = dir->path() + "/tmp";
  fs::create_directories(scratch);
  test::ScopedEnv tmp("TMPDIR", scratch);
  ASSERT_GT(demoDatabase().counts.at("STOCK"), 1);
  const mode_t old = umask(022);
  // Both ways of finding gbak: beside the program (a link to the server's) and the server's.
  const std::string withGbak = dir->path() + "/withgbak/";
  fs::create_directories(withGbak);
  fs::create_symlink("/usr/bin/gbak", withGbak + "gbak");
  for (const std::string& programFolder : {dir->path() + "/nogbak/", withGbak}) {
    SCOPED_TRACE(programFolder);
    auto plan =
        backup(db::ParamList({"Database=" + dbPath, "Password=Pw-91c"}), "C", programFolder);
    ASSERT_TRUE(plan);
    ASSERT_EQ(status, 0) << readFile(plan->logFile);
    // -z and -v: the version first, then every step, all in the log beside the backup.
    EXPECT_NE(readFile(plan->logFile).find("gbak version"), std::string::npos);
    EXPECT_EQ(restoredCounts(plan->backupFile), expectedCounts());

    const BackupCheck check = store::checkBackup(*plan, status, files, programFolder);
    EXPECT_TRUE(check.verified) << store::backupReason(check);
    EXPECT_EQ(check.size, fs::file_size(plan->backupFile));
    const std::string verifyLog = readFile(plan->verifyLogFile);
    EXPECT_NE(verifyLog.find("驗證: 通過"), std::string::npos) << verifyLog;
    EXPECT_NE(verifyLog.find("STOCK: " + std::to_string(demoDatabase().counts.at("STOCK"))),
              std::string::npos);
    for (const std::string& file : {plan->backupFile, plan->logFile, plan->verifyLogFile}) {
      EXPECT_EQ(mode(file), 0600u) << file;
      EXPECT_EQ(readFile(file).find("Pw-91c"), std::string::npos) << file;
    }
  }
  umask(old);
  EXPECT_EQ(mode(dir->path() + "/c"), 0700u);
  const auto gbks = std::count_if(fs::directory_iterator(dir->path() + "/c"), {},
                                  [](const auto& e) { return e.path().extension() == ".gbk"; });
  EXPECT_EQ(gbks, 2);
  // The check's scratch database is gone.
  EXPECT_TRUE(fs::is_empty(scratch));
}

TEST_F(RealBackup, TheCheckRefusesABackupThatDoesNotMatchGbaksCounts) {
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  auto plan = backup(db::ParamList({"Database=" + dbPath}));
  ASSERT_TRUE(plan);
  ASSERT_EQ(status, 0);
  const std::string log = readFile(plan->logFile);
  const long long stock = demoDatabase().counts.at("STOCK");
  const std::string line = "writing data for table STOCK\ngbak:" + std::to_string(stock);
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;

  struct Case {
    const char* name;
    std::function<void()> spoil;
    BackupEnd end;
    std::string reason;
  };
  const std::string gbk = readFile(plan->backupFile);
  const Case cases[] = {
      {"a count gbak reported that the restore does not have",
       [&] {
         std::ofstream(plan->logFile, std::ios::binary)
             << log.substr(0, at) +
                    "writing data for table STOCK\ngbak:" + std::to_string(stock + 1) +
                    log.substr(at + line.size());
       },
       BackupEnd::incomplete,
       "資料表 STOCK: gbak 備份 " + std::to_string(stock + 1) + " 筆，還原後 " +
           std::to_string(stock) + " 筆"},
      {"a truncated backup file",
       [&] {
         std::ofstream(plan->logFile, std::ios::binary) << log;
         std::ofstream(plan->backupFile, std::ios::binary) << gbk.substr(0, gbk.size() / 2);
       },
       BackupEnd::restoreFailed, "備份檔無法還原"},
      {"a log without gbak's counts",
       [&] { std::ofstream(plan->logFile, std::ios::binary) << "gbak:starting transaction\n"; },
       BackupEnd::noCounts, "沒有 gbak 報告的各資料表筆數"},
  };
  for (const auto& c : cases) {
    c.spoil();
    const BackupCheck check = store::checkBackup(*plan, 0, files, "/nonexistent/");
    EXPECT_FALSE(check.verified) << c.name;
    EXPECT_EQ(check.end, c.end) << c.name;
    EXPECT_NE(store::backupReason(check).find(c.reason), std::string::npos)
        << c.name << ": " << store::backupReason(check);
    EXPECT_NE(readFile(plan->verifyLogFile).find("驗證: 未通過"), std::string::npos) << c.name;
  }
}

// A check that cannot make its scratch folder names the folder and what to set, with no
// driver's text to fold away; its verify log says it did not pass.
TEST_F(RealBackup, ACheckWithoutItsScratchFolderSaysWhatToSet) {
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  auto plan = backup(db::ParamList({"Database=" + dbPath}));
  ASSERT_TRUE(plan);
  ASSERT_EQ(status, 0);
  test::ScopedEnv tmp("TMPDIR", dir->path() + "/no-such-folder");
  const BackupCheck check = store::checkBackup(*plan, status, files, "/nonexistent/");
  EXPECT_FALSE(check.verified);
  EXPECT_EQ(check.end, BackupEnd::checkFailed);
  const std::string reason = store::backupReason(check);
  EXPECT_TRUE(reason.starts_with("無法建立暫存資料夾 " + dir->path() + "/no-such-folder/"))
      << reason;
  EXPECT_TRUE(reason.ends_with("；請確認 TMPDIR 指向可寫入的資料夾後再試一次")) << reason;
  EXPECT_EQ(check.details, "");
  EXPECT_NE(readFile(plan->verifyLogFile).find("驗證: 未通過"), std::string::npos);
}

// On each Firebird a chain runs: this machine's gbak backs up a 4.0 server's database as it does
// a 3.0 one's, and the check restores the backup here.
class ServerBackup : public RealBackup, public ::testing::WithParamInterface<test::Firebird> {};

TEST_P(ServerBackup, ServerDatabaseBacksUpWithThePasswordFromTheEnvironment) {
  std::string whyNot;
  auto* server = test::LoopbackServer::of(GetParam(), &whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  const std::string served = dir->path() + "/served.fdb";
  server->copyDatabase(dbPath, served);
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  test::ScopedEnv d("KESTRANE_DRIVE_D", dir->path() + "/d");
  test::ScopedEnv inherited("ISC_PASSWORD", std::nullopt);
  // The settings file's password, and KESTRANE_PASSWORD when the file's is empty.
  for (const bool fromVariable : {false, true}) {
    test::ScopedEnv variable("KESTRANE_PASSWORD",
                             fromVariable ? std::optional(server->password()) : std::nullopt);
    auto plan =
        backup(db::ParamList({"Database=" + server->databaseString(served), "User_Name=SYSDBA",
                              "Password=" + (fromVariable ? "" : server->password())}),
               "D:");
    ASSERT_TRUE(plan);
    ASSERT_EQ(status, 0) << readFile(plan->logFile);
    EXPECT_EQ(fs::path(plan->backupFile).parent_path(), dir->path() + "/d");
    EXPECT_EQ(restoredCounts(plan->backupFile), expectedCounts());
    EXPECT_EQ(readFile(plan->logFile).find(server->password()), std::string::npos);
    const BackupCheck check = store::checkBackup(*plan, status, files, "/nonexistent/");
    EXPECT_TRUE(check.verified) << store::backupReason(check);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerBackup, ::testing::ValuesIn(test::kFirebirds),
                         test::firebirdName);

TEST_F(RealBackup, ServerRefusesAWrongPasswordAndTheCheckSaysGbakFailed) {
  std::string whyNot;
  auto* server = test::LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  auto plan = backup(db::ParamList(
      {"Database=" + server->databaseString(dbPath), "Password=" + server->password() + "-wrong"}));
  ASSERT_TRUE(plan);
  EXPECT_NE(status, 0);
  EXPECT_NE(readFile(plan->logFile).find("password"), std::string::npos) << readFile(plan->logFile);
  const BackupCheck check = store::checkBackup(*plan, status, files, "/nonexistent/");
  EXPECT_FALSE(check.verified);
  EXPECT_NE(store::backupReason(check).find("gbak 失敗 (結束碼 " + std::to_string(status) + ")"),
            std::string::npos)
      << store::backupReason(check);
}

TEST_F(RealBackup, ADatabaseValueFromTheSettingsCannotRunACommand) {
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir->path() + "/c");
  const std::string marker = dir->path() + "/injected";
  for (const std::string& database : {dbPath + "; touch " + marker, dbPath + "' ; touch '" + marker,
                                      "$(touch " + marker + ")", "`touch " + marker + "`"}) {
    auto plan = backup(db::ParamList({"Database=" + database}));
    ASSERT_TRUE(plan);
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

TEST_F(CliBackup, WaitsForGbakByDefaultAndFailsWhenGbakFails) {
  ASSERT_EQ(cli("--drive d"), 0) << output;
  const auto made = backups(dir->path() + "/d");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(output.find("備份檔: " + made[0]), std::string::npos) << output;
  EXPECT_EQ(restoredCounts(made[0]), expectedCounts());

  // A database that is not there: gbak fails, and so does the command.
  test::writeSettingsFiles(dir->path(), dir->path() + "/missing.fdb");
  EXPECT_EQ(cli(""), 1) << output;
  EXPECT_NE(output.find("gbak 失敗"), std::string::npos) << output;
}

TEST_F(CliBackup, VerifyRestoresTheBackupAndKeepsAVerifyLog) {
  ASSERT_EQ(cli("--verify"), 0) << output;
  const auto made = backups(dir->path() + "/c");
  ASSERT_EQ(made.size(), 1u);
  const std::string verifyLog = fs::path(made[0]).replace_extension(".verify.log").string();
  EXPECT_NE(output.find("驗證: 通過"), std::string::npos) << output;
  EXPECT_NE(output.find("驗證記錄: " + verifyLog), std::string::npos) << output;
  EXPECT_NE(output.find("大小: " + fileSizeText(fs::file_size(made[0])) + "\n"), std::string::npos)
      << output;
  EXPECT_EQ(output.find(" bytes"), std::string::npos) << output;
  EXPECT_EQ(mode(verifyLog), 0600u);
  const auto newest = newestVerifiedBackup({dir->path() + "/c", dir->path() + "/d"});
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->path, made[0]);
  EXPECT_TRUE(newest->verified);
}

TEST_F(CliBackup, NoWaitStartsTheBackupAndReturns) {
  ASSERT_EQ(cli("--no-wait"), 0) << output;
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
  EXPECT_EQ(cli("--drive 'C & x'"), 2);
  EXPECT_NE(output.find(store::kBadBackupDrive), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir->path() + "/c"));
}

}  // namespace
}  // namespace kestrane::maintenance
