// The backup click without gbak: what it asks, writes and starts, and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/error.h"
#include "maintenance/backup.h"
#include "tests/maintenance/maintenance_support.h"
#include "tests/support/store_fixture.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;
using test::readFile;

struct Started {
  std::string commandLine;
  std::map<std::string, std::string> environment;
};

class BackupClick : public ::testing::Test {
 protected:
  void SetUp() override {
    programFolder = dir.path() + "/program/";
    fs::create_directories(programFolder);
  }

  BackupEnvironment environment(std::string terminal = "") {
    BackupEnvironment env;
    env.programFolder = programFolder;
    env.now = [this] { return clock; };
    env.start = [this](const std::string& cmd, const std::map<std::string, std::string>& e) {
      started.push_back({cmd, e});
    };
    env.terminal = [terminal] { return terminal; };
    return env;
  }

  std::optional<BackupStarted> click() { return startBackup(dialogs, params, environment()); }

  // Every file under the drive folders, for the password search.
  std::vector<std::string> writtenFiles() const {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() + "/drives"))
      if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
  }

  test::TempDir dir;
  std::string driveC = dir.path() + "/drives/c";
  std::string driveD = dir.path() + "/drives/d";
  test::ScopedEnv envC{"KESTRANE_DRIVE_C", driveC};
  test::ScopedEnv envD{"KESTRANE_DRIVE_D", driveD};
  test::ScopedEnv bin{"KESTRANE_FIREBIRD_BIN", std::string("/usr/bin")};
  std::string programFolder;
  std::chrono::system_clock::time_point clock = test::localTime(2024, 1, 31, 23, 59, 59);
  test::ScriptedDialogs dialogs;
  db::ParamList params{{"DriverName=Interbase", "Database=/data/POSDATA.FDB", "User_Name=SYSDBA",
                        "Password=s3cret=pw"}};
  std::vector<Started> started;
};

TEST_F(BackupClick, CancelBacksUpToDriveCAndStartsGoShWithThePasswordInItsEnvironment) {
  auto result = click();  // the scripted dialogs cancel

  ASSERT_EQ(dialogs.inputs.size(), 1u);
  EXPECT_EQ(dialogs.inputs[0].caption, "INPUT");
  EXPECT_EQ(dialogs.inputs[0].prompt, "備份磁碟機");
  EXPECT_EQ(dialogs.inputs[0].defaultText, "C");
  EXPECT_TRUE(dialogs.warnings.empty());

  ASSERT_TRUE(result);
  EXPECT_EQ(result->backupFile, driveC + "/20240131_235959.gbk");
  EXPECT_EQ(result->logFile, driveC + "/20240131_235959.log");
  EXPECT_EQ(readFile(driveC + "/Backup.sh"),
            scriptText(backupShLines(driveC, programFolder, false, "/usr/bin", "/data/POSDATA.FDB",
                                     driveC + "/20240131_235959.gbk")));
  EXPECT_EQ(readFile(driveC + "/go.sh"),
            scriptText(goShLines(driveC, driveC + "/20240131_235959.log")));

  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].commandLine, "/bin/sh " + driveC + "/go.sh");
  // Everything after the first "=" of the line whose key matches without case.
  EXPECT_EQ(started[0].environment,
            (std::map<std::string, std::string>{{"ISC_PASSWORD", "s3cret=pw"}}));
}

TEST_F(BackupClick, TheChosenDriveHoldsTheBackupWhileTheScriptsStayOnC) {
  for (const std::string answer : {"D", "d:"}) {
    dialogs.answer = answer;
    auto result = click();
    ASSERT_TRUE(result) << answer;
    EXPECT_EQ(result->backupFile, driveD + "/20240131_235959.gbk");
    EXPECT_EQ(result->backupScript, driveC + "/Backup.sh");
    EXPECT_NE(readFile(driveC + "/Backup.sh").find("'" + driveD + "/20240131_235959.gbk'"),
              std::string::npos);
  }
}

TEST_F(BackupClick, DatabaseKeyMatchesWithoutCaseAndAMissingPasswordLeavesItEmpty) {
  params = db::ParamList({"database=127.0.0.1/3051:/srv/POS.FDB", "User_Name=SYSDBA"});
  click();
  EXPECT_NE(readFile(driveC + "/Backup.sh").find(" '127.0.0.1/3051:/srv/POS.FDB' "),
            std::string::npos);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].environment.at("ISC_PASSWORD"), "");
}

TEST_F(BackupClick, GbakBesideTheProgramIsPreferred) {
  const std::string gbak = programFolder + "gbak";
  fs::copy_file("/bin/true", gbak);
  click();
  EXPECT_EQ(readFile(driveC + "/Backup.sh"),
            scriptText(backupShLines(driveC, programFolder, true, "/usr/bin", "/data/POSDATA.FDB",
                                     driveC + "/20240131_235959.gbk")));
}

TEST_F(BackupClick, NoScriptHoldsThePasswordInEitherVariant) {
  params.set("Password", "Pw-7f3a9c");
  click();
  fs::copy_file("/bin/true", programFolder + "gbak");
  clock += std::chrono::seconds(1);
  click();
  const auto files = writtenFiles();
  ASSERT_EQ(files.size(), 2u);  // Backup.sh and go.sh; the last click replaced the first's
  for (const auto& file : files)
    EXPECT_EQ(readFile(file).find("Pw-7f3a9c"), std::string::npos) << file;
  ASSERT_EQ(started.size(), 2u);
  for (const auto& s : started) {
    EXPECT_EQ(s.commandLine.find("Pw-7f3a9c"), std::string::npos);
    EXPECT_EQ(s.environment.at("ISC_PASSWORD"), "Pw-7f3a9c");
  }
}

TEST_F(BackupClick, ASecondClickReplacesBothScriptsWithANewFileName) {
  click();
  clock += std::chrono::seconds(1);
  fs::copy_file("/bin/true", programFolder + "gbak");
  auto second = click();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->backupFile, driveC + "/20240201_000000.gbk");
  const std::string backupSh = readFile(driveC + "/Backup.sh");
  EXPECT_EQ(backupSh.find("20240131_235959"), std::string::npos);
  EXPECT_NE(backupSh.find("'" + programFolder + "gbak'"), std::string::npos);
  EXPECT_NE(readFile(driveC + "/go.sh").find("20240201_000000.log"), std::string::npos);
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(BackupClick, WithATerminalGoShRunsInItAndKeepsItsOutput) {
  auto result = startBackup(dialogs, params, environment("/usr/bin/xterm"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->logFile, "");
  EXPECT_EQ(readFile(driveC + "/go.sh"), scriptText(goShLines(driveC, "")));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].commandLine, "/usr/bin/xterm -e /bin/sh " + driveC + "/go.sh");
}

TEST_F(BackupClick, ADriveTextThatIsNotOneLetterWarnsAndWritesAndStartsNothing) {
  for (const std::string answer : {"", "D:\\", "C & x", "CD", " C"}) {
    dialogs.answer = answer;
    EXPECT_FALSE(click()) << answer;
  }
  EXPECT_EQ(dialogs.warnings, std::vector<std::string>(5, kBadBackupDriveMessage));
  EXPECT_FALSE(fs::exists(dir.path() + "/drives"));
  EXPECT_TRUE(started.empty());
}

TEST_F(BackupClick, BackupShThatCannotBeCreatedStopsBeforeGoShAndTheStart) {
  fs::create_directories(driveC + "/Backup.sh");  // a folder where the file should go
  try {
    click();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + driveC + "/Backup.sh\". Is a directory");
  }
  EXPECT_FALSE(fs::exists(driveC + "/go.sh"));
  EXPECT_TRUE(started.empty());
}

TEST_F(BackupClick, GoShThatCannotBeCreatedLeavesBackupShAndStartsNothing) {
  fs::create_directories(driveC + "/go.sh");
  try {
    click();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + driveC + "/go.sh\". Is a directory");
  }
  EXPECT_TRUE(fs::is_regular_file(driveC + "/Backup.sh"));
  EXPECT_TRUE(started.empty());
}

TEST_F(BackupClick, ADriveCFolderWithABlankIsRefusedBeforeAnythingIsWritten) {
  const std::string blank = dir.path() + "/drive c";
  test::ScopedEnv c("KESTRANE_DRIVE_C", blank);
  try {
    click();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot start \"" + blank +
                                         "/go.sh\". The folder of drive C contains a blank; set "
                                         "KESTRANE_DRIVE_C to one without.");
  }
  EXPECT_FALSE(fs::exists(blank + "/Backup.sh"));
  EXPECT_TRUE(started.empty());
}

TEST(DriveFolder, EnvironmentFirstThenTheDataFolder) {
  test::ScopedEnv d("KESTRANE_DRIVE_D", std::string("/mnt/backup"));
  test::ScopedEnv e("KESTRANE_DRIVE_E", std::nullopt);
  test::ScopedEnv data("KESTRANE_DATA_DIR", std::string("/var/kestrane"));
  EXPECT_EQ(driveFolder('d'), "/mnt/backup");
  EXPECT_EQ(driveFolder('D'), "/mnt/backup");
  EXPECT_EQ(driveFolder('E'), "/var/kestrane/drives/e");
  {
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
