// The archive copy POSDATA<yyyymm>.FDB: made by gbak backup and restore, verified table by
// table, never overwriting; embedded, through the loopback server and from kestrane-cli.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/archive.h"
#include "maintenance/gbak.h"
#include "store/action_text.h"
#include "tests/maintenance/maintenance_support.h"
#include "tests/support/store_fixture.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;

TEST(ArchiveNames, FileFolderAndRestoreTarget) {
  EXPECT_EQ(archiveFileName("200412"), "POSDATA200412.FDB");
  {
    test::ScopedEnv archive("KESTRANE_ARCHIVE_DIR", std::string("/srv/archive"));
    EXPECT_EQ(archiveFolder(), "/srv/archive");
  }
  test::ScopedEnv archive("KESTRANE_ARCHIVE_DIR", std::nullopt);
  test::ScopedEnv data("KESTRANE_DATA_DIR", std::string("/var/kestrane"));
  EXPECT_EQ(archiveFolder(), "/var/kestrane/archive");

  struct Case {
    std::string database;
    std::optional<std::string> prefix;
  };
  const Case cases[] = {
      {"/srv/POSDATA.FDB", std::nullopt},
      {"POSDATA.FDB", std::nullopt},
      {"C:\\Halvern\\POSDATA.GDB", std::nullopt},  // a drive letter is no host
      {"127.0.0.1:/srv/POSDATA.FDB", "127.0.0.1:"},
      {"127.0.0.1/3051:/srv/POSDATA.FDB", "127.0.0.1/3051:"},
      {"store-server:C:\\Halvern\\POSDATA.GDB", "store-server:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serverPrefix(c.database), c.prefix) << c.database;
    EXPECT_EQ(archiveTarget(c.database, "/a/POSDATA200412.FDB"),
              c.prefix.value_or("") + "/a/POSDATA200412.FDB");
  }
  // A server writes archives beside its database unless a folder on it is set.
  EXPECT_EQ(serverArchiveFolder("store:/srv/pos/POSDATA.FDB", ""), "/srv/pos");
  EXPECT_EQ(serverArchiveFolder("store/3050:D:\\POS\\Data\\POSDATA.FDB", ""), "D:\\POS\\Data");
  EXPECT_EQ(serverArchiveFolder("store:/srv/pos/POSDATA.FDB", "/srv/archive"), "/srv/archive");
}

class Archive : public test::StoreDbTest {
 protected:
  void SetUp() override {
    StoreDbTest::SetUp();
    exec("INSERT INTO STOCK (STOCK_ID, STOCK_NAME) VALUES ('A1', '封存倉')");
    exec("INSERT INTO STOCK (STOCK_ID, STOCK_NAME) VALUES ('A2', 'Second')");
    expected = tableRowCounts(files, dbPath);
    // gbak is another process: one process at a time per embedded database file.
    cds.reset();
    query.reset();
    conn.reset();
    folder = dir->path() + "/archive";
  }

  ArchiveResult archive(const db::ParamList& params, const db::SettingsFiles& settings) {
    steps.clear();
    return makeArchive(
        {"200412", params, db::passwordFor(params, settings), settings, "/nonexistent/", folder},
        [this](const ArchiveStep& step) { steps.push_back(store::archiveStepText(step)); });
  }
  ArchiveResult archive() { return archive(db::ParamList({"Database=" + dbPath}), files); }

  bool stepSeen(const std::string& text) const {
    for (const auto& step : steps)
      if (step.find(text) != std::string::npos) return true;
    return false;
  }

  TableCounts expected;
  std::string folder;
  std::vector<std::string> steps;
};

TEST_F(Archive, EmbeddedCopyHasEveryRowAndIsPrivate) {
  ASSERT_EQ(expected.at("STOCK"), 2);
  const ArchiveResult result = archive();
  ASSERT_EQ(result.outcome, ArchiveOutcome::Done) << store::archiveReason(result);
  EXPECT_EQ(result.archiveFile, folder + "/POSDATA200412.FDB");
  EXPECT_EQ(result.counts, expected);
  EXPECT_EQ(result.size, fs::file_size(result.archiveFile));
  EXPECT_TRUE(stepSeen("gbak:    writing data for table STOCK"));
  EXPECT_TRUE(stepSeen("restoring data for table STOCK"));
  struct stat st {};
  ASSERT_EQ(stat(result.archiveFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The copy is a database of its own with the same texts.
  db::SQLConnection copy({files.connections, files.drivers, result.archiveFile});
  db::SQLQuery read(copy);
  db::OpenCatalog(read, {"SELECT STOCK_NAME FROM STOCK WHERE STOCK_ID = 'A1'"});
  EXPECT_EQ(read.FieldByName("STOCK_NAME").AsString(), "封存倉");
}

TEST_F(Archive, AnExistingArchiveIsNeverTouched) {
  fs::create_directories(folder);
  const std::string file = folder + "/POSDATA200412.FDB";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("keep", f);
    std::fclose(f);
  }
  const ArchiveResult result = archive();
  EXPECT_EQ(result.outcome, ArchiveOutcome::Exists);
  EXPECT_EQ(result.end, ArchiveEnd::exists);
  EXPECT_NE(store::archiveReason(result).find("已存在，不會覆寫"), std::string::npos)
      << store::archiveReason(result);
  EXPECT_TRUE(steps.empty());  // refused before gbak started
  EXPECT_EQ(test::readFile(file), "keep");
}

TEST_F(Archive, AMissingDatabaseFailsAndLeavesNoArchive) {
  const ArchiveResult result =
      archive(db::ParamList({"Database=" + dir->path() + "/missing.fdb"}), files);
  EXPECT_EQ(result.outcome, ArchiveOutcome::Failed);
  EXPECT_EQ(result.end, ArchiveEnd::backupFailed);
  EXPECT_NE(store::archiveReason(result).find("gbak 無法備份資料庫"), std::string::npos)
      << store::archiveReason(result);
  // gbak's English is kept for 技術細節, out of the sentence; the CLI's text keeps it last.
  EXPECT_NE(result.details.find("gbak"), std::string::npos) << result.details;
  EXPECT_EQ(store::archiveReason(result).find(result.details), std::string::npos)
      << store::archiveReason(result);
  EXPECT_EQ(store::archiveReport(result, false).find(result.details), std::string::npos);
  EXPECT_NE(store::archiveReport(result).find("技術細節: " + result.details + "\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(result.archiveFile));
}

TEST_F(Archive, ADatabaseHeldByAnotherProcessSaysWhatToDo) {
  // This process attaches embedded: gbak, another process, cannot open the file.
  db::SQLConnection holder(files);
  holder.connection();
  const ArchiveResult result = archive();
  EXPECT_EQ(result.outcome, ArchiveOutcome::Failed);
  EXPECT_EQ(result.end, ArchiveEnd::databaseHeld);
  EXPECT_NE(store::archiveReason(result).find("kestrane-cli archive"), std::string::npos)
      << store::archiveReason(result);
  EXPECT_FALSE(fs::exists(result.archiveFile));
}

// On each Firebird a chain runs: a 4.0 server writes its archive as a 3.0 one does.
class ServerArchive : public Archive, public ::testing::WithParamInterface<test::Firebird> {};

TEST_P(ServerArchive, ServerDatabaseIsRestoredByTheServerIntoTheArchivePath) {
  std::string whyNot;
  auto* server = test::LoopbackServer::of(GetParam(), &whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  const std::string served = dir->path() + "/served.fdb";
  server->copyDatabase(dbPath, served);
  test::ScopedEnv inherited("ISC_PASSWORD", std::nullopt);
  test::ScopedEnv data("KESTRANE_DATA_DIR", dir->path() + "/data");  // the archive's entry
  fs::create_directories(folder);  // a server's folder is the server's to provide
  const std::string settingsFolder = dir->path() + "/server-settings";
  fs::create_directories(settingsFolder);
  const auto serverFiles =
      test::writeSettingsFiles(settingsFolder, server->databaseString(served), server->password());
  const ArchiveResult result = archive(db::loadConnectionParams(serverFiles), serverFiles);
  ASSERT_EQ(result.outcome, ArchiveOutcome::Done) << store::archiveReason(result);
  EXPECT_EQ(result.counts, expected);
  EXPECT_TRUE(fs::is_regular_file(folder + "/POSDATA200412.FDB"));
  // The second time the server itself refuses to restore over it.
  EXPECT_EQ(archive(db::loadConnectionParams(serverFiles), serverFiles).outcome,
            ArchiveOutcome::Exists);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerArchive, ::testing::ValuesIn(test::kFirebirds),
                         test::firebirdName);

// A server's file cannot be renamed from here: the archive counts only with its verified
// catalog entry. A file a stopped archive of this database left (entry not verified) is named
// as such and replaced; a file this machine knows nothing of, or another database's, stays.
TEST_F(Archive, AServersUnverifiedArchiveIsReplacedAndOnlyAVerifiedOneCounts) {
  std::string whyNot;
  auto* server = test::LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  test::ScopedEnv inherited("ISC_PASSWORD", std::nullopt);
  test::ScopedEnv data("KESTRANE_DATA_DIR", dir->path() + "/data");
  fs::create_directories(folder);
  const std::string settingsFolder = dir->path() + "/server-settings";
  fs::create_directories(settingsFolder);
  const auto serverFiles =
      test::writeSettingsFiles(settingsFolder, server->databaseString(dbPath), server->password());
  const std::string database = server->databaseString(dbPath);
  const std::string file = folder + "/POSDATA200412.FDB";
  const std::string target = archiveTarget(database, file);
  auto leave = [&](const std::string& text) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  auto archiveNow = [&] { return archive(db::loadConnectionParams(serverFiles), serverFiles); };

  // A file nobody here made: never touched, nothing recorded of it.
  leave("someone else's");
  ArchiveResult result = archiveNow();
  EXPECT_EQ(result.outcome, ArchiveOutcome::Exists) << store::archiveReason(result);
  EXPECT_EQ(result.end, ArchiveEnd::unrecorded);
  EXPECT_NE(store::archiveReason(result).find("沒有它的封存紀錄"), std::string::npos)
      << store::archiveReason(result);
  EXPECT_EQ(test::readFile(file), "someone else's");
  EXPECT_FALSE(readArchiveEntry(target));
  EXPECT_FALSE(archiveKnown(database, file).local);
  EXPECT_FALSE(archiveKnown(database, file).entry);

  // What a stopped archive of this database leaves: a partial file, an entry not verified.
  leave("partial");
  writeArchiveEntry({target, database, "Halvern", "2005/01/03 21:00:00", ""});
  ASSERT_TRUE(archiveKnown(database, file).entry);
  EXPECT_FALSE(archiveKnown(database, file).entry->verified());
  EXPECT_FALSE(archiveKnown("other-host:/srv/OTHER.FDB", file).entry);
  std::optional<ArchiveEntry> whileRestoring;
  steps.clear();
  result = makeArchive({"200412", db::loadConnectionParams(serverFiles), server->password(),
                        serverFiles, "/nonexistent/", folder},
                       [&](const ArchiveStep& archiveStep) {
                         const std::string step = store::archiveStepText(archiveStep);
                         steps.push_back(step);
                         if (step.find("restoring data for table") != std::string::npos)
                           whileRestoring = readArchiveEntry(target);
                       });
  ASSERT_EQ(result.outcome, ArchiveOutcome::Done) << store::archiveReason(result);
  EXPECT_TRUE(stepSeen("取代上次沒有完成的封存檔"));
  EXPECT_EQ(result.counts, expected);
  ASSERT_TRUE(whileRestoring);  // recorded before gbak wrote the file, unverified
  EXPECT_FALSE(whileRestoring->verified());
  const auto entry = readArchiveEntry(target);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->verified());
  EXPECT_EQ(entry->database, database);
  ASSERT_TRUE(archiveKnown(database, file).entry);
  EXPECT_TRUE(archiveKnown(database, file).entry->verified());
  EXPECT_EQ(archiveKnown(database, file).target, target);

  // The verified archive is never replaced.
  EXPECT_EQ(archiveNow().outcome, ArchiveOutcome::Exists);
  EXPECT_TRUE(readArchiveEntry(target)->verified());

  // Another database's archive under the same name is not this one's to replace.
  writeArchiveEntry({target, "127.0.0.1:/elsewhere/POSDATA.FDB", "Other", "2005/01/03", ""});
  result = archiveNow();
  EXPECT_EQ(result.outcome, ArchiveOutcome::Exists);
  EXPECT_EQ(result.end, ArchiveEnd::otherDatabase);
  EXPECT_EQ(result.otherDatabase, "127.0.0.1:/elsewhere/POSDATA.FDB");
  EXPECT_NE(store::archiveReason(result).find("另一個資料庫"), std::string::npos)
      << store::archiveReason(result);
}

// The state letter of a process in /proc ('Z' a zombie); 0 once it is gone.
char processState(long pid) {
  const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A tool killed while its gbak works (an archive, a backup's check) takes that gbak along:
// nothing goes on writing into a scratch folder or an archive nobody will check. The gbak
// here is a stand-in beside the program that says its pid and waits.
TEST(KilledArchive, TakesItsGbakAlong) {
  test::TempDir dir;
  const std::string folder = dir.path() + "/program/";
  fs::create_directories(folder);
  const std::string pidFile = dir.path() + "/gbak.pid";
  {
    std::FILE* f = std::fopen((folder + "gbak").c_str(), "w");
    std::fputs(("#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n").c_str(), f);
    std::fclose(f);
  }
  fs::permissions(folder + "gbak", fs::perms::owner_all);
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    runGbak(folder, "SYSDBA", "", {"-b", "-v", "x.fdb", "x.gbk"});
    _exit(0);
  }
  long gbak = 0;
  for (int i = 0; i < 500 && gbak == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string text = test::readFile(pidFile);
    if (!text.empty() && text.back() == '\n') gbak = std::stol(text);
  }
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  ASSERT_GT(gbak, 0) << "the stand-in gbak did not start";
  char state = processState(gbak);
  for (int i = 0; i < 200 && state != 0 && state != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = processState(gbak);
  }
  EXPECT_TRUE(state == 0 || state == 'Z') << "gbak " << gbak << " still runs (" << state << ")";
}

// kestrane-cli archive DATE: 0 done, 1 failed, 2 bad date, 3 refused (exists).
TEST_F(Archive, CommandLineExitStatuses) {
  auto cli = [&](const std::string& arguments, std::string& output) {
    const std::string command = "KESTRANE_ARCHIVE_DIR=" + folder + " " KESTRANE_BIN_DIR +
                                std::string("/kestrane-cli --connections ") + files.connections +
                                " archive " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    output.clear();
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string output;
  EXPECT_EQ(cli("2004/12/31", output), 0) << output;
  EXPECT_NE(output.find("封存檔: " + folder + "/Halvern/POSDATA200412.FDB"), std::string::npos)
      << output;
  EXPECT_EQ(cli("2004/12/01", output), 3) << output;  // the same month: the same file
  for (const std::string bad : {"2004/13/01", "20041231", "''"})
    EXPECT_EQ(cli(bad, output), 2) << bad << ": " << output;
  test::writeSettingsFiles(dir->path(), dir->path() + "/missing.fdb");
  EXPECT_EQ(cli("2005/12/31", output), 1) << output;
  EXPECT_FALSE(fs::exists(folder + "/Halvern/POSDATA200512.FDB"));
}

}  // namespace
}  // namespace kestrane::maintenance
