// The backup's pure pieces: the scripts as text, the file name from the clock and back, the
// drive text, shell quoting, gbak's counts and their comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "maintenance/backup.h"
#include "maintenance/gbak.h"
#include "store/action_text.h"
#include "tests/maintenance/maintenance_support.h"

namespace kestrane::maintenance {
namespace {

using test::localTime;

// One way of writing Backup.sh: what varies between databases and program folders, with the whole
// script expected in return. The comparison is of complete text, so a reordered line or a lost
// newline fails the case.
struct ShCase {
  const char* name;
  // True makes the script call the gbak in the program folder by its full path. False makes it
  // change into the server's folder and run ./gbak from there, which adds a second cd line.
  bool gbakBeside;
  // Handed over raw, without quotes; the quoting seen in `expected` is added while the script
  // lines are built.
  std::string database;
  std::string expected;
};

class BackupShText : public ::testing::TestWithParam<ShCase> {};

TEST_P(BackupShText, MirrorsTheBatchFileWithQuotedValues) {
  const auto& c = GetParam();
  // The folders and the backup file are the same for each case, so any difference between the
  // expected scripts comes from gbakBeside or the database.
  EXPECT_EQ(scriptText(backupShLines("/srv/drives/c", "/opt/kestrane/", c.gbakBeside, "/usr/bin",
                                     c.database, "/srv/drives/d/20240131_235959.gbk")),
            c.expected);
}

// Inside single quotes the shell can't escape a quote, so each one in a value becomes '\'' : close
// the word, add an escaped quote, open it again. That is why the last value, which ends in a
// quote, finishes as '\''' with the closing quote of the word itself. The names become part of the
// test names, so gtest needs them unique and made of letters and digits.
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

// The order matters. With umask 077 set first, a log that the redirection creates is open to its
// owner only. An exec without a command redirects the running shell itself, so a failing cd and
// all that Backup.sh and gbak print land in the log too.
TEST(GoShText, PrivateUmaskThenEverythingToTheLogThenBackupShFromDriveC) {
  EXPECT_EQ(scriptText(goShLines("/srv/drives/c", "/srv/drives/d/20240131_235959.log")),
            "#!/bin/sh\n"
            "umask 077\n"
            "exec >>'/srv/drives/d/20240131_235959.log' 2>&1\n"
            "cd '/srv/drives/c' || exit 1\n"
            "/bin/sh ./Backup.sh\n");
}

// What the shell makes of a quoted word is the word itself.
TEST(ShellQuoted, TheShellReadsBackTheExactText) {
  for (const std::string text :
       {"plain", "with blank", "it's", "''", "$(echo pwned)", "`id`", "a\"b", "x; echo y && z",
        "back\\slash", "new\nline", "*", "~", "$HOME", "C & x", ""}) {
    // The format '%s' prints the argument without reading its backslashes or percent signs and
    // adds no newline, so the output can be compared byte for byte.
    const std::string command = "printf '%s' " + shellQuoted(text);
    // popen hands the command to /bin/sh, the same shell the scripts name in their first line.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // An unbalanced quote would be a shell syntax error, which shows here as a nonzero status.
    EXPECT_EQ(pclose(pipe), 0) << text;
    EXPECT_EQ(output, text);
  }
}

// The month counts from 1, as in the stamp; localTime turns it into the 0-based month of std::tm.
struct StampCase {
  int year, month, day, hour, minute, second;
  const char* stamp;
};

TEST(BackupStamp, LocalTimeAsYearMonthDayUnderscoreHourMinuteSecond) {
  // The cases cover the last second of a day, single digits that need zero padding, midnight and a
  // leap day.
  for (const auto& c : {StampCase{2024, 1, 31, 23, 59, 59, "20240131_235959"},
                        StampCase{2005, 3, 4, 5, 6, 7, "20050304_050607"},
                        StampCase{2024, 12, 31, 0, 0, 0, "20241231_000000"},
                        StampCase{2024, 2, 29, 12, 0, 1, "20240229_120001"}}) {
    const auto time = localTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(backupStamp(time), c.stamp);
    // The way back gives the identical time point only because the times are whole seconds; a
    // stamp holds no fractions.
    EXPECT_EQ(stampTime(c.stamp), time) << c.stamp;
  }
}

TEST(StampTime, OnlyTheExactStampShape) {
  // In turn: no underscore, another separator, a date one digit short, a letter among the digits,
  // one digit too many, and no digits at all.
  for (const std::string text : {"", "20240131235959", "20240131-235959", "2024013_1235959",
                                 "20240131_23595x", "20240131_2359590", "backup"})
    EXPECT_FALSE(stampTime(text)) << text;
}

// Lines as Firebird 3's gbak -v prints them around each table's data.
TEST(GbakBackupCounts, TheLastRecordsWrittenLineAfterEachTable) {
  // PSALE_SUB has two counts, 20000 and then 41234: the later one replaces the earlier and they
  // are not added. DOC_DELETE_LOG ends its lines with \r\n, and the \r must not become part of the
  // name.
  const std::string output =
      "gbak:readied database /srv/POS.FDB for backup\n"
      "gbak:    writing table STOCK\n"
      "gbak:    writing column STOCK_ID\n"
      "gbak:    writing data for table STOCK\n"
      "gbak:5 records written\n"
      "gbak:    writing index IX_STOCK\n"
      "gbak:    writing data for table DOC_DELETE_LOG\r\n"
      "gbak:0 records written\r\n"
      "gbak:    writing data for table PSALE_SUB\n"
      "gbak:20000 records written\n"
      "gbak:   41234 records written\n"
      "gbak:    writing data for table EMPTY_NO_COUNT\n"
      "gbak:writing triggers\n"
      "gbak:x records written\n"
      "gbak:closing file, committing, and finishing. 9558528 bytes written\n";
  // EMPTY_NO_COUNT is left out instead of being listed with 0, since "x" is no number and the
  // closing line counts bytes, not records. A table that gbak reports as empty does stay, with 0.
  EXPECT_EQ(gbakBackupCounts(output),
            (TableCounts{{"STOCK", 5}, {"DOC_DELETE_LOG", 0}, {"PSALE_SUB", 41234}}));
  EXPECT_TRUE(gbakBackupCounts("gbak:ERROR:Unable to complete network request\n").empty());
}

TEST(CountDifference, NamesTheFirstTableThatDiffers) {
  const TableCounts reported{{"A", 1}, {"B", 2}};
  // The difference as the operator reads it; "" when there is none.
  const auto said = [&reported](const TableCounts& found) {
    // Empty when both sides agree; otherwise it holds a single difference, which the text function
    // puts into words.
    const auto difference = countDifference(reported, found);
    return difference ? store::countDifferenceText(*difference) : std::string();
  };
  EXPECT_EQ(said(reported), "");
  EXPECT_EQ(said({{"A", 1}, {"B", 3}}), "資料表 B: gbak 備份 2 筆，還原後 3 筆");
  EXPECT_EQ(said({{"A", 1}}), "資料表 B 在還原的資料庫中不存在");
  // A table found only in the restored database counts as a difference even when it has no rows.
  EXPECT_EQ(said({{"A", 1}, {"B", 2}, {"C", 0}}), "資料表 C 不在 gbak 的備份記錄中");
}

// The steps a busy box shows instead of gbak's own lines, in backup and restore order.
TEST(GbakStep, GbakLinesBecomeTheStepsAManagerReads) {
  // An empty step means that the line has nothing to show: record counts, errors and gbak's
  // closing line of a backup. The last case is no gbak line but a step's own text, which passes
  // through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"gbak:readied database /srv/POS.FDB for backup", "開始讀取資料庫"},
      {"gbak:writing domains", "備份資料庫結構"},
      {"gbak:    writing column STOCK_ID", "備份資料庫結構"},
      {"gbak:    writing data for table PSALE_SUB", "備份資料表 PSALE_SUB"},
      {"gbak:    writing data for table DOC_DELETE_LOG\r", "備份資料表 DOC_DELETE_LOG"},
      {"gbak:20000 records written", ""},
      {"gbak:closing file, committing, and finishing. 9558528 bytes written", ""},
      {"gbak:    restoring data for table STOCK", "還原資料表 STOCK"},
      {"gbak:creating indexes", "建立索引"},
      {"gbak:    activating and creating deferred index IX_SALE_DATE", "建立索引"},
      {"gbak:    restoring column STOCK_ID", "還原資料庫結構"},
      {"gbak:created database /tmp/x.fdb, page_size 8192 bytes", "還原資料庫結構"},
      {"gbak:finishing, closing, and going home", "完成"},
      {"gbak:ERROR:Unable to complete network request", ""},
      {"gbak: ERROR:I/O error during \"open\" operation", ""},
      {"Exiting before completion due to errors", ""},
      {"", ""},
      {"核對各資料表筆數", "核對各資料表筆數"},
  };
  for (const auto& [line, step] : cases) EXPECT_EQ(store::gbakStep(line), step) << line;
}

TEST(FileSizeText, KilobytesMegabytesGigabytesNeverBytes) {
  // The unit follows from the byte count before rounding: 1048575 is one byte short of a megabyte,
  // so it reads "1024 KB" and not "1.0 MB". A single byte still shows as 1 KB, and 1536 bytes, 1.5
  // KB, as 2 KB. Megabytes get one decimal, gigabytes two: 10764288 / 1048576 = 10.27 gives "10.3
  // MB".
  const std::pair<std::uintmax_t, std::string> cases[] = {
      {0, "0 KB"},         {1, "1 KB"},           {1536, "2 KB"},          {1048575, "1024 KB"},
      {1048576, "1.0 MB"}, {10764288, "10.3 MB"}, {1073741824, "1.00 GB"}, {2308974592, "2.15 GB"},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(fileSizeText(bytes), shown) << bytes;
}

struct DriveCase {
  std::string text;
  // Empty when the text must be refused.
  std::optional<char> letter;
};

TEST(BackupDriveLetter, OneLetterWithOptionalColonAndNothingElse) {
  // The letter keeps its case. '@', '[', '`' and '{' are the ASCII neighbours of A, Z, a and z, so
  // they catch a range check that is off by one. The explicit length 2 keeps the NUL in the last
  // text; without it the string would be a plain "C", which is accepted.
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
