// The backup's pure pieces: both script flavours as text, the file name from the clock, the
// drive text, shell quoting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "maintenance/backup.h"
#include "tests/maintenance/maintenance_support.h"

namespace kestrane::maintenance {
namespace {

using test::localTime;

const std::string kServerDatabase = "192.168.1.5:C:\\Halvern\\Data\\Data15\\POSDATA.GDB";
const std::string kWindowsFile = "C:\\20240131_235959.gbk";

struct BatCase {
  const char* name;
  bool gbakBeside;
  std::string expected;
};

class BackupBatText : public ::testing::TestWithParam<BatCase> {};

TEST_P(BackupBatText, IsExactlyTheBatchFile) {
  const auto& c = GetParam();
  const auto lines = BackupBatLines("D:\\POS\\", c.gbakBeside, kServerDatabase, kWindowsFile);
  EXPECT_EQ(BatchFileText(lines), c.expected);
  for (const auto& line : lines) EXPECT_EQ(line.find("masterkey"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BackupBatText,
    ::testing::Values(
        // gbak.exe beside the tool: its full path, shown on the console (no "@").
        BatCase{"GbakBeside", true,
                "@c:\r\n"
                "D:\\POS\\gbak.exe -user SYSDBA -g -b -z -v "
                "192.168.1.5:C:\\Halvern\\Data\\Data15\\POSDATA.GDB C:\\20240131_235959.gbk\r\n"},
        // Not beside: the server's 1.5 program folder, the rem line, a silent gbak.
        BatCase{"ServerFolder", false,
                "@c:\r\n"
                "@cd\\program Files\\Firebird\\FireBird_1_5\\bin\r\n"
                "@rem =================================================\r\n"
                "@gbak -user SYSDBA -g -b -z -v "
                "192.168.1.5:C:\\Halvern\\Data\\Data15\\POSDATA.GDB C:\\20240131_235959.gbk\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackupBatText, RemLineHasFortyNineEqualsSigns) {
  const auto lines = BackupBatLines("D:\\POS\\", false, kServerDatabase, kWindowsFile);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "@rem " + std::string(49, '='));
}

TEST(GoBatText, ChangesToTheRootOfCAndRunsBackupBat) {
  EXPECT_EQ(BatchFileText(GoBatLines()), "@c:\r\n@cd\\\r\n@Backup.bat\r\n");
}

struct ShCase {
  const char* name;
  bool gbakBeside;
  std::string database;
  std::string expected;
};

class BackupShText : public ::testing::TestWithParam<ShCase> {};

TEST_P(BackupShText, MirrorsTheBatchFileWithQuotedValues) {
  const auto& c = GetParam();
  EXPECT_EQ(scriptText(backupShLines("/srv/drives/c", "/opt/kestrane/", c.gbakBeside, "/usr/bin",
                                     c.database, "/srv/drives/d/20240131_235959.gbk")),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BackupShText,
    ::testing::Values(
        ShCase{"GbakBeside", true, "/data/POSDATA.FDB",
               "#!/bin/sh\n"
               "cd '/srv/drives/c' || exit 1\n"
               "'/opt/kestrane/gbak' -user SYSDBA -g -b -z -v '/data/POSDATA.FDB' "
               "'/srv/drives/d/20240131_235959.gbk'\n"},
        ShCase{"ServerFolder", false, "127.0.0.1/3050:/data/POSDATA.FDB",
               "#!/bin/sh\n"
               "cd '/srv/drives/c' || exit 1\n"
               "cd '/usr/bin' || exit 1\n"
               "# =================================================\n"
               "./gbak -user SYSDBA -g -b -z -v '127.0.0.1/3050:/data/POSDATA.FDB' "
               "'/srv/drives/d/20240131_235959.gbk'\n"},
        // A value from the settings file stays one word, whatever it holds.
        ShCase{"HostileDatabase", true, "/data/x'; rm -rf ~; echo '",
               "#!/bin/sh\n"
               "cd '/srv/drives/c' || exit 1\n"
               "'/opt/kestrane/gbak' -user SYSDBA -g -b -z -v '/data/x'\\''; rm -rf ~; echo '\\''' "
               "'/srv/drives/d/20240131_235959.gbk'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GoShText, RunsBackupShFromDriveC) {
  EXPECT_EQ(scriptText(goShLines("/srv/drives/c", "")),
            "#!/bin/sh\n"
            "cd '/srv/drives/c' || exit 1\n"
            "/bin/sh ./Backup.sh\n");
}

TEST(GoShText, WithoutATerminalSendsEverythingToTheLog) {
  EXPECT_EQ(scriptText(goShLines("/srv/drives/c", "/srv/drives/d/20240131_235959.log")),
            "#!/bin/sh\n"
            "exec >>'/srv/drives/d/20240131_235959.log' 2>&1\n"
            "cd '/srv/drives/c' || exit 1\n"
            "/bin/sh ./Backup.sh\n");
}

TEST(GoScriptCommandLine, RunsTheScriptInATerminalWhenThereIsOne) {
  EXPECT_EQ(goScriptCommandLine("/srv/c/go.sh", ""), "/bin/sh /srv/c/go.sh");
  EXPECT_EQ(goScriptCommandLine("/srv/c/go.sh", "/usr/bin/xterm"),
            "/usr/bin/xterm -e /bin/sh /srv/c/go.sh");
}

// What the shell makes of a quoted word is the word itself.
TEST(ShellQuoted, TheShellReadsBackTheExactText) {
  for (const std::string text :
       {"plain", "with blank", "it's", "''", "$(echo pwned)", "`id`", "a\"b", "x; echo y && z",
        "back\\slash", "new\nline", "*", "~", "$HOME", "C & x", ""}) {
    const std::string command = "printf '%s' " + shellQuoted(text);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << text;
    EXPECT_EQ(output, text);
  }
}

struct StampCase {
  int year, month, day, hour, minute, second;
  const char* stamp;
};

TEST(BackupStamp, LocalTimeAsYearMonthDayUnderscoreHourMinuteSecond) {
  for (const auto& c : {StampCase{2024, 1, 31, 23, 59, 59, "20240131_235959"},
                        StampCase{2005, 3, 4, 5, 6, 7, "20050304_050607"},
                        StampCase{2024, 12, 31, 0, 0, 0, "20241231_000000"},
                        StampCase{2024, 2, 29, 12, 0, 1, "20240229_120001"}}) {
    EXPECT_EQ(backupStamp(localTime(c.year, c.month, c.day, c.hour, c.minute, c.second)), c.stamp);
  }
}

TEST(WindowsBackupFileName, DriveThenColonBackslashThenStamp) {
  const auto clock = localTime(2024, 1, 31, 23, 59, 59);
  EXPECT_EQ(WindowsBackupFileName('C', clock), "C:\\20240131_235959.gbk");
  EXPECT_EQ(WindowsBackupFileName('d', clock), "d:\\20240131_235959.gbk");
}

struct DriveCase {
  std::string text;
  std::optional<char> letter;
};

TEST(BackupDriveLetter, OneLetterWithOptionalColonAndNothingElse) {
  const DriveCase cases[] = {
      {"C", 'C'},    {"c", 'c'},       {"D:", 'D'}, {"z:", 'z'},
      {"A", 'A'},    {"Z", 'Z'},       {"", {}},    {"D:\\", {}},
      {"C & x", {}}, {" C", {}},       {"C ", {}},  {"CD", {}},
      {"C::", {}},   {":", {}},        {"1", {}},   {"@", {}},
      {"[", {}},     {"`", {}},        {"{", {}},   {"C;", {}},
      {"D:/", {}},   {"\xC3\x84", {}}, {"磁", {}},  {std::string("C\0", 2), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(backupDriveLetter(c.text), c.letter) << c.text;
}

}  // namespace
}  // namespace kestrane::maintenance
