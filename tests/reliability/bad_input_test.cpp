// Bad input of every kind — settings files, database values, dates, drive texts, schema
// faults — ends with a message that names what is wrong and where, the documented exit
// status, and a database with nothing lost. The test prints the table of outcomes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// Truncates in place rather than replacing the file, so an existing file keeps its permission
// bits. The stream is a temporary that closes at the end of the statement, so a CLI started next
// reads the full text.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The seed is fixed and the generator is specified by the C++ standard, so every run feeds the CLI
// the same bytes and a failure can be repeated. One draw makes one byte, so junk(4096) equals the
// first 4096 bytes of junk(50 << 20).
std::string junk(std::size_t size) {
  std::mt19937 random(2004);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Prints one line of the outcome table. Line breaks in the message become bars, so "Missing
// DriverName property.\n" shows as "Missing DriverName property.|" and a long message cannot break
// up the table. The padding counts bytes, so names with multi-byte characters line up less
// exactly.
void printRow(const std::string& input, int exitCode, const std::string& message,
              const char* state) {
  std::string oneLine = message;
  for (auto& c : oneLine)
    if (c == '\n') c = '|';
  std::printf("%-44s exit %d  %-10s %s\n", input.c_str(), exitCode, state, oneLine.c_str());
  // Redirected output is buffered in full; without the flush, a crash in a later case could lose
  // the rows already printed.
  std::fflush(stdout);
}

// The bytes of the database file: the strictest "nothing changed" where no connect happens.
std::string bytesOf(const std::string& path) {
  return readFile(path);
}

// The connections file with `password` in its Password line.
void setPassword(const std::string& connections, const std::string& password) {
  std::string text = readFile(connections);
  // Takes the first "Password=" anywhere in the text, which must exist: otherwise `at` is npos and
  // replace throws. The range stops before the line break, so "Password=\n" becomes
  // "Password=Pw-1x\n" and the next key stays on its own line. On a last line without a break the
  // count is too large and replace stops at the end of the text.
  const auto at = text.find("Password=");
  text.replace(at, text.find('\n', at) - at, "Password=" + password);
  writeText(connections, text);
}

struct SettingsCase {
  std::string name;
  // Called once the folder holds a complete set of settings files, so a case spoils just the one
  // thing it is about.
  std::function<void(const std::string& folder, CliFolder&)> breakIt;
  std::vector<std::string> mustSay;  // pieces the message must hold ("<dir>" is the folder)
};

// Each case gets its own copy of the demo database and its own settings. All of them must fail
// with status 1 while reading the settings, which is why the database can be compared byte for
// byte.
TEST(BadInput, SettingsFilesAndDatabaseValues) {
  const std::vector<SettingsCase> cases = {
      {"connections file missing",
       [](auto&, CliFolder& f) { fs::remove(f.files.connections); },
       {"Driver/Connection Registry File '", "/dbxconnections.ini' not found"}},
      {"connections file empty",
       [](auto&, CliFolder& f) { writeText(f.files.connections, ""); },
       {"Missing DriverName property.\n", "/dbxconnections.ini", "[Halvern]"}},
      {"connections file without [Halvern]",
       [](auto&, CliFolder& f) {
         // The key is there, but under another section. The message must still call it missing,
         // which shows that keys outside [Halvern] are not picked up.
         writeText(f.files.connections, "[Other]\nDriverName=Interbase\n");
       },
       {"Missing DriverName property.\n", "/dbxconnections.ini", "[Halvern]"}},
      {"connections file of binary junk",
       [](auto&, CliFolder& f) { writeText(f.files.connections, junk(4096)); },
       {"Missing DriverName property.\n", "/dbxconnections.ini", "[Halvern]"}},
      {"connections file of 50 MB junk",
       [](auto&, CliFolder& f) { writeText(f.files.connections, junk(50 << 20)); },
       {"Missing DriverName property.\n", "/dbxconnections.ini", "[Halvern]"}},
      {"connections file that is a folder",
       [](auto&, CliFolder& f) {
         // The file has to go first: a directory cannot be created at a path that a regular file
         // occupies.
         fs::remove(f.files.connections);
         fs::create_directory(f.files.connections);
       },
       {"/dbxconnections.ini 是一個資料夾"}},
      {"connections [Halvern] without Database",
       [](auto&, CliFolder& f) {
         // DriverName is present here, so the check gets past it and the message has to name
         // Database instead.
         writeText(f.files.connections, "[Halvern]\nDriverName=Interbase\n");
       },
       {"Missing Database property.\n", "/dbxconnections.ini", "[Halvern]", "Database"}},
      // A password in a file anyone may read is refused before a connect, saying the chmod.
      {"connections file with a Password, mode 0644",
       [](auto&, CliFolder& f) {
         // The mode is set explicitly after the write, so the case does not depend on the umask of
         // whoever runs the tests.
         setPassword(f.files.connections, "Pw-1x");
         ::chmod(f.files.connections.c_str(), 0644);
       },
       {"(mode 0644) holds a Password", "chmod 600 ", "/dbxconnections.ini 讓只有擁有者能讀"}},
      {"connections file with a Password, mode 0640",
       [](auto&, CliFolder& f) {
         // Read permission for the group alone must be enough for the refusal; the message repeats
         // the mode it found.
         setPassword(f.files.connections, "Pw-1x");
         ::chmod(f.files.connections.c_str(), 0640);
       },
       {"(mode 0640) holds a Password", "chmod 600 "}},
      {"drivers file missing",
       [](auto&, CliFolder& f) { fs::remove(f.files.drivers); },
       {"SQLConnection1: DLL/Shared Library Name not Set.\n", "/dbxdrivers.ini", "[Interbase]"}},
      {"drivers file empty",
       [](auto&, CliFolder& f) { writeText(f.files.drivers, ""); },
       {"SQLConnection1: DLL/Shared Library Name not Set.\n", "/dbxdrivers.ini", "[Interbase]"}},
      {"drivers file without [Interbase]",
       [](auto&, CliFolder& f) {
         // Both keys exist under a foreign section, so this fails only if the lookup is confined
         // to [Interbase].
         writeText(f.files.drivers, "[Other]\nLibraryName=x\nVendorLib=y\n");
       },
       {"SQLConnection1: DLL/Shared Library Name not Set.\n", "/dbxdrivers.ini", "[Interbase]"}},
      {"drivers file of binary junk",
       [](auto&, CliFolder& f) { writeText(f.files.drivers, junk(4096)); },
       {"SQLConnection1: DLL/Shared Library Name not Set.\n", "/dbxdrivers.ini", "[Interbase]"}},
      {"drivers file of 50 MB junk",
       [](auto&, CliFolder& f) { writeText(f.files.drivers, junk(50 << 20)); },
       {"SQLConnection1: DLL/Shared Library Name not Set.\n", "/dbxdrivers.ini", "[Interbase]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), db);
    // Taken before the CLI can touch the copy, and compared with the same file after the run.
    const std::string before = bytesOf(db);
    CliFolder folder(dir.path(), db);
    c.breakIt(dir.path(), folder);
    // --yes gives the confirmation in advance, so that a refusal for lack of it (status 3) cannot
    // stand in for the settings error under test.
    const auto result = folder.run({"run", "--yes", "2004/12/31"});
    EXPECT_EQ(result.exitCode, 1);
    for (const auto& piece : c.mustSay)
      EXPECT_NE(result.err.find(piece), std::string::npos) << piece << "\n" << result.err;
    const bool same = bytesOf(db) == before;
    EXPECT_TRUE(same) << "the database file changed";
    printRow(c.name, result.exitCode, result.err, same ? "unchanged" : "CHANGED");
  }
}

// Database values: each case names a database the CLI is given; the store copy beside it
// must be untouched.
TEST(BadInput, DatabaseValues) {
  std::string whyNot;
  // Null when no server can be used, with the reason in `whyNot`. Only the wrong-password case
  // needs the server, so the others still run instead of the whole test being skipped.
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  struct Case {
    std::string name;
    // Prepares whatever the case needs in `dir` or on `store`, and returns the database text to be
    // written into the settings.
    std::function<std::string(const std::string& dir, const std::string& store)> database;
    std::vector<std::string> mustSay;
    // Left out by the cases that need no password, which makes it empty.
    std::string password;
  };
  std::vector<Case> cases = {
      {"Database: no such file",
       [](const std::string& d, auto&) { return d + "/none.fdb"; },
       {"/none.fdb"}},
      {"Database: not a Firebird file",
       [](const std::string& d, auto&) {
         writeText(d + "/text.fdb", "this is not a database\n");
         return d + "/text.fdb";
       },
       {"/text.fdb"}},
      {"Database: read-only database",
       [](const std::string&, const std::string& store) {
         isql(store, "");  // attach once: the copy is a valid database
         // Quoted twice: the inner shellWord protects the paths from bash, the outer one passes
         // the whole script as one word through the shell that std::system starts. The last
         // command is gfix, so its status is the one returned.
         const std::string command =
             "bash -c " +
             shellWord(". " + shellWord(std::string(KESTRANE_SOURCE_DIR) + "/scripts/lock-env") +
                       "; gfix -user SYSDBA -mode read_only " + shellWord(store));
         // Stops the test here, because a store still writable would let the run go ahead and fail
         // the checks below for a misleading reason.
         if (std::system(command.c_str()) != 0) throw Error("gfix failed");
         return store;
       },
       {"read-only"}},
      {"Database: a Firebird database that is no store",
       [](const std::string& d, auto&) {
         const std::string other = d + "/other.fdb";
         // A folder of its own keeps these settings apart from the ones CliFolder sets up for the
         // CLI in `d`.
         fs::create_directories(d + "/create");
         db::SQLConnection conn(writeSettingsFiles(d + "/create", other));
         conn.createDatabase(other, false);
         return other;
       },
       {"PUB_PARAM"}},
  };
  if (server) {
    cases.push_back({"Database: wrong password on the server",
                     [server](const std::string&, const std::string& store) {
                       return server->databaseString(store);
                     },
                     {"password"},
                     "not-the-password"});
  } else {
    std::printf("no loopback server (%s): the wrong-password case is left out\n", whyNot.c_str());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string store = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), store);
    // Must come before the digest: the read-only case changes the store itself, and that
    // preparation must not count as a change made by the CLI.
    const std::string database = c.database(dir.path(), store);
    // A digest of the content instead of the file's bytes, since these cases can get as far as
    // connecting, and a Firebird attachment may rewrite pages without changing any data.
    const auto before = digestOf(store, true);
    CliFolder folder(dir.path(), database, c.password);
    const auto result = folder.run({"run", "--yes", "2004/12/31"});
    EXPECT_EQ(result.exitCode, 1);
    for (const auto& piece : c.mustSay)
      EXPECT_NE(result.err.find(piece), std::string::npos) << piece << "\n" << result.err;
    // Holds the names of the parts that differ, so a failed comparison with the empty string
    // prints which ones changed.
    const auto changed = differingParts(digestOf(store, true), before);
    EXPECT_EQ(joined(changed), "");
    printRow(c.name, result.exitCode, result.err, changed.empty() ? "unchanged" : "CHANGED");
  }
}

// `run --json` answers with a closing report whenever the close does not start: a script that
// reads stdout learns why, instead of reading nothing.
TEST(BadInput, JsonSaysWhyARunDidNotStart) {
  struct Case {
    std::string name;
    // The date must come last: the report's periodEnd is compared with arguments.back().
    std::vector<std::string> arguments;
    bool noDatabase;
    int exitCode;
    std::string outcome;
    std::string failureSays;
  };
  // Status 1 goes with the outcome "failed" and status 3 with "refused". The second case is an
  // ordinary run that only lacks --yes.
  const std::vector<Case> cases = {
      {"no database", {"run", "--yes", "--json", "2004/12/31"}, true, 1, "failed", "/none.fdb"},
      {"not confirmed", {"run", "--json", "2004/12/31"}, false, 3, "refused", "未確認"},
      {"period already closed",
       {"run", "--yes", "--json", "2002/12/31"},
       false,
       3,
       "refused",
       "2002/12/31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string store = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), store);
    const auto before = digestOf(store, true);
    // Without a database the settings point at a path that does not exist, while the store copy
    // beside it is still checked for changes.
    CliFolder folder(dir.path(), c.noDatabase ? dir.path() + "/none.fdb" : store);
    const auto result = folder.run(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // With exceptions switched off, text that is not JSON gives a discarded value, so the
    // assertion below can show what stdout held instead of the test ending in a parse exception.
    const auto report = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << "stdout is no JSON: [" << result.out << "]";
    EXPECT_EQ(report["outcome"], c.outcome);
    EXPECT_EQ(report["periodEnd"], c.arguments.back());
    EXPECT_EQ(report["committed"], false);
    EXPECT_NE(report["failure"].get<std::string>().find(c.failureSays), std::string::npos)
        << report["failure"];
    EXPECT_EQ(joined(differingParts(digestOf(store, true), before)), "");
  }
}

// All inputs share one database copy, because none may get as far as using it; the byte comparison
// at the end covers both loops.
TEST(BadInput, DatesAndDriveTexts) {
  TempDir dir;
  const std::string db = dir.path() + "/store.fdb";
  fs::copy_file(demoDatabase(), db);
  const std::string before = bytesOf(db);
  CliFolder folder(dir.path(), db);
  for (const char* date :
       {"2004/02/30", "2004-12-31", "31/12/2004", "", "２００４/12/31", "2004/12/31x"}) {
    const auto result = folder.run({"run", "--yes", date});
    EXPECT_EQ(result.exitCode, 2) << date;
    // The warning's own words first, then what was expected, and nothing else.
    EXPECT_TRUE(result.err.starts_with("日期格式錯誤.!\n")) << date << "\n" << result.err;
    // "2004/02/30" has the right shape but names no real day, so it gets its own text; the other
    // inputs break the shape and are told yyyy/mm/dd. The std::string makes == compare characters,
    // not pointers.
    EXPECT_NE(result.err.find(std::string(date) == "2004/02/30" ? "2004/02/30 這一天不存在"
                                                                : "yyyy/mm/dd"),
              std::string::npos)
        << date << "\n"
        << result.err;
    // Two line breaks mean two lines: the warning, then what was expected.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    printRow(std::string("date \"") + date + "\"", result.exitCode, result.err, "unchanged");
  }
  // The backup's drive texts: nothing is written and gbak is not started.
  const std::string driveC = dir.path() + "/drive-c";
  for (const char* drive : {"", "CC", "1", "C:\\", "*", "C:/x", "中"}) {
    const std::string command =
        "KESTRANE_DRIVE_C=" + shellWord(driveC) +
        " KESTRANE_DATA_DIR=" + shellWord(dir.path() + "/data") +
        " KESTRANE_CONNECTIONS_FILE=" + shellWord(folder.files.connections) +
        " KESTRANE_DRIVERS_FILE=" + shellWord(folder.files.drivers) + " " +
        shellWord(folder.cli()) + " backup --drive " + shellWord(drive) + " >" +
        shellWord(dir.path() + "/b.out") + " 2>" + shellWord(dir.path() + "/b.err") + " </dev/null";
    const int status = std::system(command.c_str());
    // A CLI ended by a signal has no exit status; -1 keeps it from passing for the expected 2.
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string err = readFile(dir.path() + "/b.err");
    EXPECT_EQ(exitCode, 2) << drive;
    EXPECT_FALSE(err.empty()) << drive;
    // The test never creates this folder, so if it exists the CLI made it.
    EXPECT_FALSE(fs::exists(driveC)) << drive;
    printRow(std::string("backup --drive \"") + drive + "\"", exitCode, err, "unchanged");
  }
  EXPECT_EQ(bytesOf(db), before);
}

// A schema the run does not expect stops it in the row that meets the fault, with Firebird's
// message naming the table or column, and loses no document.
TEST(BadInput, SchemaFaultsAtEachPhase) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> mustSay;
    // Compared as the start of the last progress line, so "步驟 1/46" does not match "步驟 11/46".
    std::string row;   // the progress line of the row that stopped; empty: before row 0
    int exitCode = 1;  // 3: refused before row 0, nothing sent but reads
  };
  // The scripts commit between steps because Firebird needs a schema change committed before later
  // statements build on it: PROD_ID is widened to 30 before the 25-character id goes in. Likewise
  // the index on BILL_DATE goes before the column, which cannot be dropped while an index uses it.
  const std::vector<Case> cases = {
      {"PRODUCT id of 25 characters (cost snapshot)",
       "ALTER TABLE PRODUCT ALTER COLUMN PROD_ID TYPE VARCHAR(30);\ncommit;\n"
       "INSERT INTO PRODUCT (PROD_ID) VALUES ('P234567890123456789012345');\ncommit;\n",
       {"truncation"},
       "步驟 1/46"},
      {"POS_MASTER without PDCSHET (stored-value snapshot)",
       "ALTER TABLE POS_MASTER DROP PDCSHET;\ncommit;\n",
       {"PDCSHET"},
       "步驟 5/46"},
      {"ADDCASH_SUB dropped (pre-flight counts)",
       "DROP TABLE ADDCASH_SUB;\ncommit;\n",
       {"ADDCASH_SUB"},
       ""},
      // Data the vendor snapshot's key refuses is found before row 0, naming the rows.
      {"two PROVIDER rows with one id (vendor snapshot)",
       "INSERT INTO PROVIDER (PROVIDER_ID) SELECT FIRST 1 PROVIDER_ID FROM PROVIDER;\ncommit;\n",
       {"PROVIDER_ID", "「PV0001」2 筆"},
       "",
       3},
      // The pre-flight counts what every purge statement deletes: a table the purge needs
      // stops the run before row 0.
      {"ADDCASH_MASTER dropped (a purge table)",
       "DROP TABLE ADDCASH_MASTER;\ncommit;\n",
       {"ADDCASH_MASTER"},
       ""},
      // The server names the column, not the table: the message names both.
      {"VOID_MASTER without BILL_DATE (a purge column)",
       "DROP INDEX IX_VOID_MASTER_DATE;\ncommit;\nALTER TABLE VOID_MASTER DROP BILL_DATE;\n"
       "commit;\n",
       {"BILL_DATE", "資料表 VOID_MASTER"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), db);
    isql(db, c.script);
    // Taken after the script, so the fault put in on purpose is not reported as damage done by the
    // run.
    const auto before = digestOf(db, false);
    CliFolder folder(dir.path(), db);
    const auto result = folder.run({"run", "--yes", "2004/12/31"});
    EXPECT_EQ(result.exitCode, c.exitCode);
    for (const auto& piece : c.mustSay)
      EXPECT_NE(result.err.find(piece), std::string::npos) << piece << "\n" << result.err;
    // The last row line shown is the row that stopped.
    const auto rowAt = result.err.rfind("步驟 ");
    // With no progress line, rowAt is npos. A case that expects a row then cuts from the end of
    // the text, giving an empty string and a plain mismatch, where substr(npos) would throw.
    if (c.row.empty())
      EXPECT_EQ(rowAt, std::string::npos) << result.err;
    else
      EXPECT_EQ(result.err.substr(std::min(rowAt, result.err.size()), c.row.size()), c.row)
          << result.err;
    // Snapshots (TMP_*) and switched-off triggers may stay; no store table changed.
    std::vector<std::string> changed;
    // Filtered by name: a differing part that starts with TMP_ is ignored, any other counts as
    // loss.
    for (const auto& part : differingParts(digestOf(db, false), before))
      if (!part.starts_with("TMP_")) changed.push_back(part);
    EXPECT_EQ(joined(changed), "");
    // Drops everything up to the end of the last progress line, leaving the error text for the
    // table. If no line break follows, npos + 1 wraps to 0 and the whole text is kept.
    const auto message = rowAt == std::string::npos
                             ? result.err
                             : result.err.substr(result.err.find('\n', rowAt) + 1);
    printRow(c.name + " [" + (c.row.empty() ? "pre-flight" : c.row) + "]", result.exitCode, message,
             changed.empty() ? "no loss" : "CHANGED");
  }
}

}  // namespace
}  // namespace kestrane::test
