// Errors that say what to do: each failure an operator meets when a store database cannot be
// used, made for real, gets a sentence that names the settings file, the database or the
// server, and the next step, with the driver's text kept after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/error.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "maintenance/backup_plan.h"
#include "maintenance/folders.h"
#include "rollover/preflight.h"
#include "store/error_text.h"
#include "store/store.h"
#include "tests/support/cli_runner.h"
#include "tests/support/store_fixture.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// What the window and the CLI show for the first read of a close (the period start) on the
// store `database` names: the error's text with its line.
std::string firstReadError(const store::Store& store) {
  // Both the connection and the query are made inside the try, so a failure to attach ends in the
  // same catch as a failure of the read itself. The cases below rely on this: some fail before a
  // statement is sent, others at the statement.
  try {
    db::SQLConnection connection(store.settings);
    db::SQLQuery query(connection);
    rollover::currentPeriodStart(query);
  } catch (const std::exception& e) {
    return store::errorText(e, store);
  }
  // This text has no 技術細節 part, so a scenario that unexpectedly works fails the ASSERT on the
  // details in the loop instead of passing unnoticed.
  return "(no error)";
}

// One row of the table test. The expected pieces are an out parameter of `shown` and not a field,
// because they hold paths and ports that are known once the case runs. The lambda therefore has to
// fill `mustSay` before the loop reads it.
struct Case {
  std::string name;
  // Makes the failure in `folder` and answers what was shown, and what it must say.
  std::function<std::string(const std::string& folder, std::vector<std::string>& mustSay)> shown;
};

// Writes the settings files into `folder` and wraps them as a single store. The `database` string
// is taken as given, so a case can pass a local path or a host/port:path form. The password stays
// empty unless a case needs a server login.
store::Store storeOf(const std::string& folder, const std::string& database,
                     const std::string& password = {}) {
  return store::singleStore(writeSettingsFiles(folder, database, password));
}

// The loop at the end gives each case a new folder, lets it cause its failure, then checks the
// shown text in two ways: the part before the details must be Chinese without driver wording, and
// the pieces in `mustSay` must occur somewhere in the whole text.
TEST(ErrorText, EachFailureSaysWhatHappenedWhereAndWhatToDo) {
  std::string whyNoServer;
  // May be null, with the reason in `whyNoServer`. The two cases that capture `server` use it
  // without a check, so the loop has to skip them by name when there is no server.
  LoopbackServer* server = LoopbackServer::instance(&whyNoServer);
  const std::vector<Case> cases = {
      {"no such file",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         const store::Store store = storeOf(folder, folder + "/POSDATA.FDB");
         mustSay = {"Firebird error 335544344", "No such file or directory.",
                    "找不到資料庫檔案 " + folder + "/POSDATA.FDB",
                    "設定檔 " + store.settings.connections + " 的 [Halvern] 區段", "再試一次"};
         return firstReadError(store);
       }},
      {"not a Firebird database",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         // The temporary stream is closed at the end of the statement, so the bytes are on disk
         // before the read. At 100000 bytes the file is long enough to be refused for its content;
         // the short file in the next case is refused for its size, with another driver text.
         std::ofstream(folder + "/POSDATA.FDB") << std::string(100000, 'x');
         mustSay = {"is not a valid database", folder + "/POSDATA.FDB 不是 Firebird 資料庫檔案",
                    folder + "/dbxconnections.ini", "再試一次"};
         return firstReadError(storeOf(folder, folder + "/POSDATA.FDB"));
       }},
      {"a file too short for a database",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         // Eight bytes. The driver complains about the size here, yet the operator must get the
         // same sentence as for the longer file that is no database.
         std::ofstream(folder + "/POSDATA.FDB") << "POSDATA\n";
         mustSay = {"File size is less than expected",
                    folder + "/POSDATA.FDB 不是 Firebird 資料庫檔案"};
         return firstReadError(storeOf(folder, folder + "/POSDATA.FDB"));
       }},
      {"not a store database",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         const store::Store store = storeOf(folder, folder + "/other.fdb");
         // The temporary connection creates a valid but empty database and is gone at the end of
         // the statement, so the read below attaches afresh and fails at the missing table, not at
         // the file.
         db::SQLConnection(store.settings).createDatabase();
         mustSay = {"Table unknown\n-PUB_PARAM",
                    "資料庫 " + folder + "/other.fdb 沒有資料表 PUB_PARAM", "不是門市資料庫",
                    folder + "/dbxconnections.ini", "再試一次"};
         return firstReadError(store);
       }},
      {"held by another process",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         const std::string db = folder + "/POSDATA.FDB";
         fs::copy_file(templateDatabase(), db);
         // isql holds the file open until its input ends; it says when it is attached.
         const std::string out = folder + "/isql.out";
         // Opened for writing, so the test holds isql's input and decides when it ends. A pipe
         // from popen goes one way, which is why isql's answer goes to a file that the loop below
         // polls.
         FILE* isql = popen(
             ("isql-fb -q -user SYSDBA " + shellWord(db) + " >" + shellWord(out) + " 2>&1").c_str(),
             "w");
         std::fputs("SELECT 'attached' FROM RDB$DATABASE;\n", isql);
         // Without the flush the statement could stay in this process's buffer, and the loop would
         // wait for an answer to a question isql never received.
         std::fflush(isql);
         // Waits at most 200 × 50 ms, about 10 seconds. Running out of tries is not reported here;
         // if isql holds nothing, the wrong text or "(no error)" fails the checks later.
         for (int i = 0; i < 200 && readFile(out).find("attached") == std::string::npos; ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         mustSay = {"Database already opened with engine instance",
                    "資料庫 " + db + " 正由另一個程式開啟", "請先關閉使用它的程式", "再試一次"};
         // Must come before pclose, which ends isql's input and so lets go of the database. pclose
         // also waits for isql to exit, so the process is gone before the case's folder is
         // removed.
         const std::string shown = firstReadError(storeOf(folder, db));
         pclose(isql);
         return shown;
       }},
      {"lock folder not usable",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         // The engine reads FIREBIRD_LOCK when it starts: a process of its own, the CLI.
         const std::string db = folder + "/POSDATA.FDB";
         fs::copy_file(templateDatabase(), db);
         const auto files = writeSettingsFiles(folder, db);
         const std::string lock = folder + "/lock-is-a-file";
         // An ordinary file where a folder is needed fails whatever rights the test's user has,
         // which taking away permissions would not do for root.
         std::ofstream(lock) << "";
         mustSay = {"operating system directive access failed",
                    "Firebird 無法使用它的鎖定資料夾 " + lock, "firebird 群組", "FIREBIRD_LOCK",
                    "再試一次"};
         // Just the error stream is returned, so the case also proves that the CLI writes the
         // explanation there and not among its normal output.
         return runCli(kCli, folder, {"--connections", files.connections, "preview", "2004/12/31"},
                       "FIREBIRD_LOCK=" + shellWord(lock) +
                           " KESTRANE_DRIVERS_FILE=" + shellWord(files.drivers))
             .err;
       }},
      {"server not reachable",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         // A port with no listener makes the connection fail at once. The number changes from run
         // to run, so the expected sentence is built from it.
         const std::string port = std::to_string(kestrane::test::freeLoopbackPort());
         mustSay = {"Unable to complete network request to host",
                    "無法連上資料庫伺服器 127.0.0.1 的連接埠 " + port,
                    folder + "/dbxconnections.ini", "Firebird 服務正在執行", "再試一次"};
         return firstReadError(storeOf(folder, "127.0.0.1/" + port + ":/data/POSDATA.FDB"));
       }},
      {"wrong password",
       [server](const std::string& folder, std::vector<std::string>& mustSay) {
         const std::string db = folder + "/POSDATA.FDB";
         fs::copy_file(templateDatabase(), db);
         const std::string port = std::to_string(server->port());
         mustSay = {"Your user name and password are not defined",
                    "伺服器 127.0.0.1 的連接埠 " + port + " 不接受使用者 SYSDBA 的登入",
                    "User_Name 與 Password", "KESTRANE_PASSWORD", "再試一次"};
         // The database and the server are both good here, so the password is the one thing left
         // to refuse.
         const std::string shown =
             firstReadError(storeOf(folder, server->databaseString(db), "not-the-password"));
         // The text shown may end up on a screen or in a log, so it must not repeat the password
         // that was tried, neither in the sentence nor in the driver's details.
         EXPECT_EQ(shown.find("not-the-password"), std::string::npos) << shown;
         return shown;
       }},
      {"server stopped during the run",
       [server](const std::string& folder, std::vector<std::string>& mustSay) {
         const std::string db = folder + "/POSDATA.FDB";
         fs::copy_file(templateDatabase(), db);
         const store::Store store = storeOf(folder, server->databaseString(db), server->password());
         mustSay = {"Firebird error", "連線在執行中斷了", "沒有資料遺失", "再執行一次"};
         // Declared outside the block so the text outlives the connection, and preset so that a
         // second read that does not fail is caught by the loop.
         std::string shown = "(no error)";
         {
           // The block ends the life of the query and the connection before the server is
           // restarted. The first read proves the connection worked; the second uses the same
           // query after the kill, so its failure is a lost connection and not a refused one.
           db::SQLConnection connection(store.settings);
           db::SQLQuery query(connection);
           rollover::currentPeriodStart(query);
           server->killNow();
           try {
             rollover::currentPeriodStart(query);
           } catch (const std::exception& e) {
             shown = store::errorText(e, store);
           }
         }
         std::string whyNot;
         // The case leaves the server running again as it found it. An EXPECT is used so that a
         // failed restart is reported and the text already caught is still returned and checked.
         EXPECT_TRUE(server->restart(&whyNot)) << whyNot;
         return shown;
       }},
      {"a column of a type the driver does not read",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         // An array column stands for any type the driver cannot read (Firebird 4's INT128
         // through a 4.0 client library): refused, never read as a null that would count as 0.
         const std::string db = folder + "/POSDATA.FDB";
         fs::copy_file(templateDatabase(), db);
         const store::Store store = storeOf(folder, db);
         db::SQLConnection connection(store.settings);
         db::SQLQuery query(connection);
         db::ExecStatement(query, {"CREATE TABLE TMP_GRID (CELLS INTEGER[3])"});
         // The row holds a null on purpose: a reader that looked at the value before the type
         // would hand back a plain null, and the refusal tested here would never come.
         db::ExecStatement(query, {"INSERT INTO TMP_GRID (CELLS) VALUES (NULL)"});
         // Columns are counted from 1 in the message, so the single column of the SELECT is column
         // 1. The sentence must also tell the operator that nothing was deleted.
         mustSay = {"Firebird error 335544573", "Data type unknown",      "column 1 (CELLS)",
                    "讀不了的資料型別",         "不會把讀不到的值當成 0", "沒有刪除任何單據",
                    "Firebird 3.0、4.0 或 5.0"};
         try {
           db::ReadRows(query, {"SELECT CELLS FROM TMP_GRID"});
         } catch (const std::exception& e) {
           return store::errorText(e, store);
         }
         // The lambda declares no return type, so its returns must agree; a bare literal would be
         // deduced as a pointer and would not compile beside the string returned above.
         return std::string("(no error)");
       }},
      {"no connections file",
       [](const std::string& folder, std::vector<std::string>& mustSay) {
         store::Store store = storeOf(folder, folder + "/POSDATA.FDB");
         // Changed after the settings files were written, so the missing connections file is the
         // one thing wrong. The path lies in a folder that does not exist either.
         store.settings.connections = folder + "/none/dbxconnections.ini";
         mustSay = {
             "Driver/Connection Registry File '" + folder + "/none/dbxconnections.ini' not found.",
             "找不到連線設定檔 " + folder + "/none/dbxconnections.ini", "KESTRANE_CONNECTIONS_FILE",
             "再試一次"};
         return firstReadError(store);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These names must match the table letter for letter: a renamed case would run with a null
    // server. GTEST_SKIP is no choice here, as it would end the whole test and lose the cases that
    // need no server.
    if (!server && (c.name == "wrong password" || c.name == "server stopped during the run")) {
      std::printf("[  SKIPPED ] %s: %s\n", c.name.c_str(), whyNoServer.c_str());
      continue;
    }
    // A new folder per case, because most of them use the same file name POSDATA.FDB with
    // different content.
    TempDir dir;
    std::vector<std::string> mustSay;
    const std::string shown = c.shown(dir.path(), mustSay);
    // The sentence first, in Chinese; the driver's text as it stands after 技術細節.
    const auto details = shown.find("\n技術細節：");
    // Being an ASSERT, this ends the whole test, so cases after the first text without details do
    // not run.
    ASSERT_NE(details, std::string::npos) << shown;
    const std::string sentence = shown.substr(0, details);
    // Looks for a byte of a multi-byte UTF-8 character; 找, for example, is E6 89 BE. The cast
    // matters where char is signed: E6 would be negative there and never reach 0x80.
    EXPECT_TRUE(std::any_of(sentence.begin(), sentence.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x80;
    })) << shown;
    for (const char* driver : {"dbExpress Error", "SQL Server Error", "Registry File"})
      EXPECT_EQ(sentence.find(driver), std::string::npos) << shown;
    // Searches the whole text, not just the sentence, since some pieces are the driver's words and
    // stand in the details.
    for (const std::string& piece : mustSay)
      EXPECT_NE(shown.find(piece), std::string::npos) << "missing: " << piece << "\n" << shown;
  }
}

// A text the table does not know gets the general sentence, the text itself as the details; the
// tool's own words stand as they are.
TEST(ErrorText, UnknownErrorsGetTheGeneralSentence) {
  TempDir dir;
  const store::Store store = storeOf(dir.path(), dir.path() + "/POSDATA.FDB");
  // The same words are explained when a table name follows them, as in the case with PUB_PARAM;
  // alone they give nothing to explain. The details gain a closing "." that the thrown text lacks.
  EXPECT_EQ(store::errorText(db::DbError("Table unknown"), store),
            std::string(store::kUnexplainedError) + "\n技術細節：Table unknown.");
  // A text thrown as Said passes through unchanged: no general sentence, no details and no further
  // ".", even with its odd ending.
  EXPECT_EQ(store::errorText(Said("日期格式錯誤.!"), store), "日期格式錯誤.!");
  // errorAdvice answers an empty string where errorText falls back to the general sentence, so a
  // caller can tell that the table has no advice.
  EXPECT_EQ(
      store::errorAdvice(db::DbError("lock conflict on no wait transaction", 335544345), store),
      "");
}

// What a window's box shows: the sentence first, in Chinese; the driver's text, with the
// "." rule, folded as details; the tool's own words whole, with nothing folded.
TEST(ErrorText, BoxesOpenWithTheSentenceAndFoldTheDriversText) {
  TempDir dir;
  const store::Store store = storeOf(dir.path(), dir.path() + "/POSDATA.FDB");
  const std::string connections = store.settings.connections;
  // `fail` throws the error under test. Empty `details` has a second meaning: the sentence must
  // then equal `sentenceStart` in full instead of just beginning with it.
  struct PartsCase {
    const char* name;
    std::function<void()> fail;
    std::string sentenceStart;  // the whole sentence when it has no details
    std::string details;
  };
  const PartsCase cases[] = {
      {"explained by the table",
       [&] { throw db::DbError(db::ErrorKind::noSettingsFile, "Registry File 'x' not found"); },
       "找不到連線設定檔 " + connections + "：", "Registry File 'x' not found."},
      {"a password others may read",
       [&] {
         throw db::DbError(db::ErrorKind::passwordFileOpen, "'x' (mode 0644) holds a Password");
       },
       "連線設定檔 " + connections + " 寫著 Password，但其他使用者也讀得到這個檔案",
       "'x' (mode 0644) holds a Password."},
      {"unknown to the table",
       [] { throw db::DbError("lock conflict on no wait transaction", 335544345); },
       store::kUnexplainedError, "lock conflict on no wait transaction."},
      {"the tool's own words", [] { throw Said("報表檔名已用盡：請整理報表資料夾後再試一次。"); },
       "報表檔名已用盡：請整理報表資料夾後再試一次。", ""},
      {"a stop", [] { throw Stopped(); }, Stopped().what(), ""},
      // The layers below name these by kind and by fact; the words are the tool's own.
      {"a settings file that is a folder", [&] { db::readIniSection(dir.path(), "Halvern"); },
       "設定檔 " + dir.path() + " 是一個資料夾，不是設定檔：請指定資料夾裡的設定檔（例如 " +
           dir.path() + "/dbxconnections.ini）。",
       ""},
      {"a scratch folder that cannot be made",
       [] { throw maintenance::ScratchFolderError("/none/kestrane-scratch-7-Ab12Cd", ENOENT); },
       "無法建立暫存資料夾 /none/kestrane-scratch-7-Ab12Cd: No such file or directory"
       "；請確認 TMPDIR 指向可寫入的資料夾後再試一次",
       ""},
      {"a backup whose drive C folder has a blank",
       [] { throw maintenance::BlankFolderError("/srv/drive c/go.sh"); },
       "備份沒有開始：備份程式 /srv/drive c/go.sh 所在的資料夾名稱含有空白，系統無法啟動它。"
       "請把 KESTRANE_DRIVE_C 設成名稱沒有空白的資料夾後再備份一次；資料庫沒有任何變更。",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty if `fail` does not throw, and the checks after the try then fail, so no separate
    // check for a missing exception is needed.
    store::ErrorParts parts;
    try {
      c.fail();
    } catch (const std::exception& e) {
      parts = store::errorParts(e, store);
      // The overload for an exception_ptr must give the same sentence. It has to be called inside
      // the handler, since std::current_exception() is null once the handler is left.
      EXPECT_EQ(store::errorParts(std::current_exception(), store).sentence, parts.sentence);
    }
    EXPECT_TRUE(parts.sentence.starts_with(c.sentenceStart)) << parts.sentence;
    if (c.details.empty()) EXPECT_EQ(parts.sentence, c.sentenceStart);
    EXPECT_EQ(parts.details, c.details);
    // The sentence is Chinese from its first character.
    ASSERT_FALSE(parts.sentence.empty());
    EXPECT_GE(static_cast<unsigned char>(parts.sentence.front()), 0x80u) << parts.sentence;
  }
  // The chmod to run names the file.
  const store::ErrorParts open = store::errorParts(
      db::DbError(db::ErrorKind::passwordFileOpen, "'x' (mode 0644) holds a Password"), store);
  // The blank after the path is part of the check: it keeps the Chinese text that follows from
  // being copied as part of the file name.
  EXPECT_NE(open.sentence.find("chmod 600 " + connections + " "), std::string::npos)
      << open.sentence;
}

}  // namespace
}  // namespace kestrane::test
