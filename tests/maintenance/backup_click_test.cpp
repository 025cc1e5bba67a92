// The backup without gbak: what it writes and hands to the start, and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/error.h"
#include "maintenance/backup.h"
#include "store/backup.h"
#include "tests/maintenance/maintenance_support.h"
#include "tests/support/store_fixture.h"

namespace kestrane::maintenance {
namespace {

// The store of the window and the CLI as the environment sets it: its password falls back to
// KESTRANE_PASSWORD as a connect's does, its drives are KESTRANE_DRIVE_<L>.
BackupSource source(const db::ParamList& params) {
  // Both lookups happen per call, so an environment variable that a test sets just before its
  // click is the one that counts.
  return {params, db::passwordFor(params, db::defaultSettingsFiles()),
          [](char letter) { return driveFolder(letter); }};
}

namespace fs = std::filesystem;
using test::readFile;

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line runs. The parent folder must exist already: a failed open is silent here.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own temporary folder, with drives C and D mapped below it by environment
// variables that last as long as the fixture. A test adjusts params, clock or the program folder
// and then calls click(), which reads all three afresh. The plan is only prepared, so the tests
// look at the files and the plan, not at a finished backup.
class BackupClick : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash matters, as "gbak" is appended directly to this path. The folder starts
    // empty, so by default no gbak lies beside the program.
    programFolder = dir.path() + "/program/";
    fs::create_directories(programFolder);
  }

  BackupEnvironment environment() {
    BackupEnvironment env;
    env.programFolder = programFolder;
    // Captures the fixture, not a time: moving clock between two clicks changes the stamp of the
    // second.
    env.now = [this] { return clock; };
    return env;
  }

  std::optional<BackupPlan> click(const std::string& drive = "C") {
    return prepareBackup(drive, source(params), environment());
  }

  // Every file under the drive folders, for the password search.
  std::vector<std::string> writtenFiles() const {
    // The iterator throws if the drives folder is missing, so call this only after a click that
    // wrote something.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() + "/drives"))
      if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
  }

  // Yields 0 for a path that cannot be read, so comparing with 0600 also proves that the file
  // exists. The mask keeps the setuid, setgid and sticky bits, so a stray one would fail the
  // comparison too.
  static unsigned mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  test::TempDir dir;
  // Members are initialized in order of declaration: dir must come before the drive paths, and
  // those before the variables that hold them.
  std::string driveC = dir.path() + "/drives/c";
  std::string driveD = dir.path() + "/drives/d";
  test::ScopedEnv envC{"KESTRANE_DRIVE_C", driveC};
  test::ScopedEnv envD{"KESTRANE_DRIVE_D", driveD};
  test::ScopedEnv bin{"KESTRANE_FIREBIRD_BIN", std::string("/usr/bin")};
  // Cleared so that a value in the shell running the tests cannot stand in for a missing password.
  test::ScopedEnv password{"KESTRANE_PASSWORD", std::nullopt};
  std::string programFolder;
  // The last second of a month: one second more turns 20240131_235959 into 20240201_000000,
  // changing every part of the stamp but the year.
  std::chrono::system_clock::time_point clock = test::localTime(2024, 1, 31, 23, 59, 59);
  db::ParamList params{{"DriverName=Interbase", "Database=/data/POSDATA.FDB", "User_Name=SYSDBA",
                        "Password=s3cret=pw"}};
};

TEST_F(BackupClick, DriveCWritesBothScriptsAndRunsGoShWithThePasswordInItsEnvironment) {
  auto plan = click();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->backupFile, driveC + "/20240131_235959.gbk");
  EXPECT_EQ(plan->logFile, driveC + "/20240131_235959.log");
  EXPECT_EQ(plan->verifyLogFile, driveC + "/20240131_235959.verify.log");
  // The false says that no gbak lies beside the program, so the script has to use the one in
  // /usr/bin.
  EXPECT_EQ(readFile(driveC + "/Backup.sh"),
            scriptText(backupShLines(driveC, programFolder, false, "/usr/bin", "/data/POSDATA.FDB",
                                     driveC + "/20240131_235959.gbk")));
  EXPECT_EQ(readFile(driveC + "/go.sh"),
            scriptText(goShLines(driveC, driveC + "/20240131_235959.log")));
  EXPECT_EQ(plan->commandLine, "/bin/sh " + driveC + "/go.sh");
  // Everything after the first "=" of the line whose key matches without case.
  EXPECT_EQ(plan->environment, (ProgramEnvironment{{"ISC_PASSWORD", "s3cret=pw"}}));
}

TEST_F(BackupClick, TheChosenDriveHoldsTheBackupWhileTheScriptsStayOnC) {
  // A lower case letter and a trailing colon are both accepted and lead to the same folder as "D".
  for (const std::string answer : {"D", "d:"}) {
    auto plan = click(answer);
    ASSERT_TRUE(plan) << answer;
    EXPECT_EQ(plan->backupFile, driveD + "/20240131_235959.gbk");
    EXPECT_EQ(plan->backupScript, driveC + "/Backup.sh");
    // The quotes are part of the search: the path must stand in the script as one whole quoted
    // argument.
    EXPECT_NE(readFile(driveC + "/Backup.sh").find("'" + driveD + "/20240131_235959.gbk'"),
              std::string::npos);
  }
}

TEST_F(BackupClick, AnEmptyPasswordFallsBackToKestranePasswordAsAConnectDoes) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> variable;
    std::string expected;
  };
  // In order: no password anywhere still gives an entry, though an empty one; an empty Password=
  // line counts as none; a missing line does too; a password in the settings wins over the
  // variable. The keys vary in case on purpose.
  const Case cases[] = {
      {{"database=127.0.0.1/3051:/srv/POS.FDB"}, std::nullopt, ""},
      {{"Database=/srv/POS.FDB", "Password="}, "from-env", "from-env"},
      {{"Database=/srv/POS.FDB"}, "from-env", "from-env"},
      {{"Database=/srv/POS.FDB", "PASSWORD=in-file"}, "from-env", "in-file"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv variable("KESTRANE_PASSWORD", c.variable);
    params = db::ParamList(c.lines);
    auto plan = click();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->environment.at("ISC_PASSWORD"), c.expected) << c.lines[0];
  }
  // Checks the script of the last case, which has replaced those before it.
  EXPECT_NE(readFile(driveC + "/Backup.sh").find(" '/srv/POS.FDB' "), std::string::npos);
}

TEST_F(BackupClick, GbakBesideTheProgramIsPreferred) {
  fs::copy_file("/bin/true", programFolder + "gbak");
  click();
  EXPECT_EQ(readFile(driveC + "/Backup.sh"),
            scriptText(backupShLines(driveC, programFolder, true, "/usr/bin", "/data/POSDATA.FDB",
                                     driveC + "/20240131_235959.gbk")));
  EXPECT_EQ(gbakProgram(programFolder), programFolder + "gbak");
  // A folder without gbak falls back to KESTRANE_FIREBIRD_BIN, which the fixture sets to /usr/bin.
  EXPECT_EQ(gbakProgram(dir.path() + "/elsewhere/"), "/usr/bin/gbak");
}

TEST_F(BackupClick, NoFileHoldsThePasswordInEitherVariant) {
  params.set("Password", "Pw-7f3a9c");
  click();
  fs::copy_file("/bin/true", programFolder + "gbak");
  clock += std::chrono::seconds(1);
  auto plan = click();
  ASSERT_TRUE(plan);
  for (const auto& file : writtenFiles())
    EXPECT_EQ(readFile(file).find("Pw-7f3a9c"), std::string::npos) << file;
  // Command lines show up in process listings, so the password may travel only in the environment.
  EXPECT_EQ(plan->commandLine.find("Pw-7f3a9c"), std::string::npos);
  EXPECT_EQ(plan->environment.at("ISC_PASSWORD"), "Pw-7f3a9c");
}

TEST_F(BackupClick, FilesArePrivateAndNewFoldersTooWhateverTheUmask) {
  // With no umask, the modes seen below are exactly those the code asks for. The umask belongs to
  // the whole process, so it is restored before the first assertion that could leave the test.
  const mode_t old = umask(0);
  fs::create_directories(driveD);
  fs::permissions(driveD, fs::perms::all);  // an existing folder is left as it is
  // Two levels are missing here, so the parent that gets created along the way is checked as well.
  test::ScopedEnv c("KESTRANE_DRIVE_C", dir.path() + "/new/c");
  auto plan = click("D");
  umask(old);
  ASSERT_TRUE(plan);
  for (const std::string& file : {plan->backupScript, plan->goScript, plan->logFile})
    EXPECT_EQ(mode(file), 0600u) << file;
  EXPECT_EQ(mode(dir.path() + "/new"), 0700u);
  EXPECT_EQ(mode(dir.path() + "/new/c"), 0700u);
  EXPECT_EQ(mode(driveD), 0777u);
}

TEST_F(BackupClick, AnExistingScriptIsReplacedAndMadePrivate) {
  fs::create_directories(driveC);
  writeFile(driveC + "/Backup.sh", "echo old\n");
  // Rewriting a file in place would keep its mode of 0777, so the new contents alone do not make
  // it private.
  fs::permissions(driveC + "/Backup.sh", fs::perms::all);
  click();
  EXPECT_EQ(mode(driveC + "/Backup.sh"), 0600u);
  EXPECT_EQ(readFile(driveC + "/Backup.sh").find("old"), std::string::npos);
}

TEST_F(BackupClick, ASecondClickReplacesBothScriptsWithANewFileName) {
  click();
  clock += std::chrono::seconds(1);
  auto second = click();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->backupFile, driveC + "/20240201_000000.gbk");
  EXPECT_EQ(readFile(driveC + "/Backup.sh").find("20240131_235959"), std::string::npos);
  EXPECT_NE(readFile(driveC + "/go.sh").find("20240201_000000.log"), std::string::npos);
}

TEST_F(BackupClick, ADriveTextThatIsNotOneLetterWritesNothing) {
  // Nothing is trimmed or cut down to a letter: " C" and "D:\" are refused although "d:" passes.
  for (const std::string answer : {"", "D:\\", "C & x", "CD", " C"})
    EXPECT_FALSE(click(answer)) << answer;
  EXPECT_FALSE(fs::exists(dir.path() + "/drives"));
}

TEST_F(BackupClick, BackupShThatCannotBeCreatedStopsBeforeGoSh) {
  // A folder in the way makes the open fail even for root, which permission bits would not.
  fs::create_directories(driveC + "/Backup.sh");  // a folder where the file should go
  try {
    click();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + driveC + "/Backup.sh\". Is a directory");
  }
  // Backup.sh is written first, so its failure leaves no go.sh that would call a script that is
  // not there.
  EXPECT_FALSE(fs::exists(driveC + "/go.sh"));
}

// The command line holds the path of go.sh without quotes, so a blank would split it into two
// arguments.
TEST_F(BackupClick, ADriveCFolderWithABlankIsRefusedBeforeAnythingIsWritten) {
  const std::string blank = dir.path() + "/drive c";
  test::ScopedEnv c("KESTRANE_DRIVE_C", blank);
  try {
    click();
    FAIL() << "no error";
  } catch (const BlankFolderError& e) {
    EXPECT_EQ(e.goScript(), blank + "/go.sh");
    EXPECT_EQ(std::string(e.what()), "Cannot start \"" + blank +
                                         "/go.sh\". The folder of drive C contains a blank; set "
                                         "KESTRANE_DRIVE_C to one without.");
  }
  EXPECT_FALSE(fs::exists(blank));
}

// Backups in two folders; the newest by the time in its name, with its verify log's verdict.
TEST(NewestVerifiedBackup, TheNewestStampAcrossFoldersAndItsVerdict) {
  test::TempDir dir;
  const std::string c = dir.path() + "/c", d = dir.path() + "/d";
  fs::create_directories(c);
  fs::create_directories(d);
  // Empty folders and a missing one give no result, not an error.
  EXPECT_FALSE(newestVerifiedBackup({c, d, dir.path() + "/missing"}));

  const BackupPlan older{c + "/20240101_080000.gbk", c + "/20240101_080000.log",
                         c + "/20240101_080000.verify.log"};
  writeFile(older.backupFile, "x");
  writeFile(older.logFile, "");
  store::checkBackup(older, 3, {}, "/");       // gbak failed: not verified
  writeFile(d + "/20240102_090000.gbk", "x");  // newer, never checked
  writeFile(d + "/notes.gbk", "x");            // not a backup name
  // Its stamp is later than all others, so it would win if logs were counted.
  writeFile(c + "/20991231_000000.log", "");   // a log is no backup

  // The newest backup is reported even when unchecked; it is not passed over for an older one.
  auto found = newestVerifiedBackup({c, d});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, d + "/20240102_090000.gbk");
  EXPECT_EQ(found->time, test::localTime(2024, 1, 2, 9, 0, 0));
  EXPECT_FALSE(found->verified);

  // A verify log that says it passed.
  writeFile(d + "/20240103_100000.gbk", "x");
  // The verdict is read from this text, as no check has run for the file.
  writeFile(d + "/20240103_100000.verify.log", "備份檔: x\n驗證: 通過\n");
  found = newestVerifiedBackup({c, d});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, d + "/20240103_100000.gbk");
  EXPECT_TRUE(found->verified);

  // The failed check wrote its log, and it says so.
  EXPECT_NE(readFile(older.verifyLogFile).find("驗證: 未通過"), std::string::npos);
  // A failed backup is still found, with verified false, when its folder holds no newer one.
  EXPECT_EQ(newestVerifiedBackup({c})->verified, false);
}

TEST(DriveFolder, EnvironmentFirstThenTheDataFolder) {
  test::ScopedEnv d("KESTRANE_DRIVE_D", std::string("/mnt/backup"));
  test::ScopedEnv e("KESTRANE_DRIVE_E", std::nullopt);
  test::ScopedEnv data("KESTRANE_DATA_DIR", std::string("/var/kestrane"));
  EXPECT_EQ(driveFolder('d'), "/mnt/backup");
  EXPECT_EQ(driveFolder('D'), "/mnt/backup");
  // Without its own variable a drive gets a folder under the data folder, named by the letter in
  // lower case.
  EXPECT_EQ(driveFolder('E'), "/var/kestrane/drives/e");
  {
    // With KESTRANE_DATA_DIR gone, XDG_DATA_HOME comes next and HOME last. The nested overrides
    // are undone in reverse order at the end of the block.
    test::ScopedEnv noData("KESTRANE_DATA_DIR", std::nullopt);
    test::ScopedEnv xdg("XDG_DATA_HOME", std::string("/home/op/.data"));
    EXPECT_EQ(driveFolder('e'), "/home/op/.data/kestrane/drives/e");
    test::ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
    test::ScopedEnv home("HOME", std::string("/home/op"));
    EXPECT_EQ(driveFolder('e'), "/home/op/.local/share/kestrane/drives/e");
  }
}

}  // namespace
}  // namespace kestrane::maintenance
