// The stores file: what a chain's head office writes, and every mistake named by file, section
// and key.
#include "store/stores_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/store_fixture.h"

namespace kestrane::store {
namespace {

const char* kSection =
    "DriverName=Interbase\nDatabase=10.8.1.10/3050:/srv/POSDATA.FDB\nUser_Name=SYSDBA\n";

// Writes stores.ini and returns its path; a second call with the same folder replaces the first
// file. The stream is closed before chmod, which sets the exact mode whatever the umask. The
// default 0644 suits files that hold no Password= value, since that key is refused when others can
// read it.
std::string write(const test::TempDir& dir, const std::string& text, mode_t mode = 0644) {
  const std::string path = dir.path() + "/stores.ini";
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path;
}

TEST(StoresFile, SectionsBecomeStoresWithTheirOwnFoldersAndPasswords) {
  test::TempDir dir;
  setenv("KESTRANE_TEST_PW_NORTH", "north-secret", 1);
  // Both sections name the same database and are still two stores: it is the section name that
  // tells them apart. The file is readable by others, which is allowed because it names a variable
  // and not the password.
  const std::string path =
      write(dir, std::string("[北門店]\n") + kSection +
                     "PasswordEnv=KESTRANE_TEST_PW_NORTH\n[南門店]\n" + kSection +
                     "PasswordEnv=KESTRANE_TEST_PW_NORTH\nFollowUp=no\n"
                     "WireCrypt=Enabled\n");
  const auto file = readStoresFile(path, "/reports", "/drivers.ini");
  ASSERT_EQ(file.stores.size(), 2u);
  const Store& north = file.stores[0];
  EXPECT_EQ(north.name, "北門店");
  EXPECT_EQ(north.settings.section, "北門店");
  EXPECT_EQ(north.settings.password, "north-secret");
  // The north section has no WireCrypt line, so this is the default.
  EXPECT_EQ(north.settings.wireCrypt, "Required");
  EXPECT_EQ(north.database(), "10.8.1.10/3050:/srv/POSDATA.FDB");
  EXPECT_EQ(north.reportFolder, "/reports");
  EXPECT_TRUE(north.followUp);
  // The drive and archive folders must differ between stores even though both share one report
  // folder; otherwise one store's files could land on another's.
  EXPECT_NE(north.driveFolder('C'), file.stores[1].driveFolder('C'));
  EXPECT_NE(north.archiveFolder, file.stores[1].archiveFolder);
  EXPECT_FALSE(file.stores[1].followUp);
  EXPECT_EQ(selectStores(file, "南門店").size(), 1u);
  // An unknown name is refused instead of giving an empty selection, which a caller could take for
  // a run with nothing to do.
  EXPECT_THROW(selectStores(file, "西門店"), StoresFileError);
}

TEST(StoresFile, MistakesNameTheFileTheSectionAndTheKey) {
  // Three states of a password variable: not set, set but empty, and set. The first is removed
  // explicitly in case the environment already has it, and the last argument of setenv replaces an
  // inherited value.
  unsetenv("KESTRANE_TEST_PW_UNSET");
  setenv("KESTRANE_TEST_PW_EMPTY", "", 1);
  setenv("KESTRANE_TEST_PW_SET", "pw", 1);
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"no Database", "[店]\nDriverName=Interbase\n", 0600, {"[店]", "Database"}},
      {"no DriverName", "[店]\nDatabase=h:/x.fdb\n", 0600, {"[店]", "DriverName"}},
      {"password readable by others",
       std::string("[店]\n") + kSection + "Password=pw\n",
       0644,
       {"[店]", "Password", "PasswordEnv", "chmod 600"}},
      {"password variable unset",
       std::string("[店]\n") + kSection + "PasswordEnv=KESTRANE_TEST_PW_UNSET\n",
       0600,
       {"[店]", "PasswordEnv", "KESTRANE_TEST_PW_UNSET"}},
      {"unknown FollowUp",
       std::string("[店]\n") + kSection + "FollowUp=maybe\n",
       0600,
       {"[店]", "FollowUp", "maybe"}},
      {"unknown WireCrypt",
       std::string("[店]\n") + kSection + "WireCrypt=Sometimes\n",
       0600,
       {"[店]", "WireCrypt"}},
      {"no store at all", "; nothing here\n", 0600, {"沒有任何門市區段"}},
      {"no User_Name",
       "[店]\nDriverName=Interbase\nDatabase=h:/x.fdb\nPasswordEnv=KESTRANE_TEST_PW_SET\n",
       0600,
       {"[店]", "User_Name"}},
      {"password variable empty",
       std::string("[店]\n") + kSection + "PasswordEnv=KESTRANE_TEST_PW_EMPTY\n",
       0600,
       {"[店]", "PasswordEnv", "KESTRANE_TEST_PW_EMPTY", "是空的"}},
      {"no password for a server", std::string("[店]\n") + kSection, 0600, {"[店]", "PasswordEnv"}},
      {"port not a number",
       "[店]\nDriverName=Interbase\nDatabase=h/30x0:/x.fdb\nUser_Name=SYSDBA\n",
       0600,
       {"[店]", "Database", "埠號"}},
      {"two sections of one store, in another case",
       std::string("[Store]\n") + kSection + "Password=pw\n[STORE]\n" + kSection + "Password=pw\n",
       0600,
       {"第 1 行", "第 6 行", "[STORE]", "同一個門市"}},
      {"a key twice",
       std::string("[店]\n") + kSection + "Password=pw\ndatabase=h:/y.fdb\n",
       0600,
       {"[店]", "database", "第 3 行", "第 6 行"}},
      {"a line that is no key=value",
       std::string("[店]\n") + kSection + "Password=pw\nDatabase h:/y.fdb\n",
       0600,
       {"[店]", "第 6 行", "不是「名稱=值」"}},
      {"a key before any store",
       std::string("User_Name=SYSDBA\n[店]\n") + kSection + "Password=pw\n",
       0600,
       {"第 1 行", "不在任何門市區段"}},
      {"a store's header without its bracket",
       std::string("[店\n") + kSection + "Password=pw\n",
       0600,
       {"第 1 行", "少了「]」"}},
      {"control bytes in a name",
       std::string("[店\x1B[2J]\n") + kSection + "Password=pw\n",
       0600,
       {"[店\\x1B[2J]", "控制字元"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = write(dir, c.text, c.mode);
    try {
      readStoresFile(path, "/reports", "/drivers.ini");
      // Not fatal, so the remaining cases still run. An exception of another type is not caught
      // below and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const StoresFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      // An escape byte from the file must not reach the operator's terminal, where it could act as
      // a command; the last case expects it spelled out as the four characters \x1B.
      EXPECT_EQ(message.find('\x1B'), std::string::npos) << message;
      for (const auto& piece : c.said)
        EXPECT_NE(message.find(piece), std::string::npos) << piece << "\n" << message;
    }
  }
  // The same password line is accepted once the file is its owner's alone.
  test::TempDir dir;
  const auto file =
      readStoresFile(write(dir, std::string("[店]\n") + kSection + "Password=pw\n", 0600),
                     "/reports", "/drivers.ini");
  EXPECT_EQ(file.stores.size(), 1u);
}

// Every mistake of the file is said at once, before any store is touched.
TEST(StoresFile, EveryMistakeIsSaidAtOnce) {
  test::TempDir dir;
  // The first section lacks User_Name and the second lacks DriverName, so a reader that stops at
  // its first mistake would miss the second.
  const std::string path = write(dir,
                                 "[甲]\nDriverName=Interbase\nDatabase=h:/a.fdb\n"
                                 "[乙]\nDatabase=h:/b.fdb\nUser_Name=SYSDBA\n",
                                 0600);
  try {
    readStoresFile(path, "/reports", "/drivers.ini");
    ADD_FAILURE() << "accepted";
  } catch (const StoresFileError& e) {
    const std::string message = e.what();
    // The section and the key are matched as one piece, so the message must tie each key to the
    // right store and not merely mention both.
    EXPECT_NE(message.find("[甲] 的 User_Name"), std::string::npos) << message;
    EXPECT_NE(message.find("[乙] 的 DriverName"), std::string::npos) << message;
  }
}

// What a Windows editor writes: a byte-order mark before the first store, CR LF line ends,
// blanks around names, keys and values, Chinese names. Every store is read, under the name
// the file shows, and its connection finds its section the same way.
TEST(StoresFile, WhatAWindowsEditorWrites) {
  setenv("KESTRANE_TEST_PW_NORTH", "north-secret", 1);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> stores;
  };
  // Each line ends in CR LF, the last one too; the case without a final line end cuts exactly
  // those two bytes off.
  const std::string section =
      "DriverName=Interbase\r\nDatabase=10.8.1.10/3050:/srv/POSDATA.FDB\r\n"
      "User_Name=SYSDBA\r\nPasswordEnv=KESTRANE_TEST_PW_NORTH\r\n";
  // The mark is the three bytes EF BB BF; left in place, it would keep the first line from
  // starting with its bracket. Blanks at the edges of a name are dropped but one inside it stays:
  // "[ 北門 店 ]" is the store "北門 店".
  const std::vector<Case> cases = {
      {"byte-order mark",
       "\xEF\xBB\xBF[北門店]\r\n" + section + "[南門店]\r\n" + section,
       {"北門店", "南門店"}},
      {"blanks around names and keys",
       "\xEF\xBB\xBF [ 北門 店 ] \r\n DriverName = Interbase \r\n"
       "Database = 10.8.1.10/3050:/srv/POSDATA.FDB\r\n User_Name = SYSDBA\r\n"
       "PasswordEnv = KESTRANE_TEST_PW_NORTH \r\n",
       {"北門 店"}},
      {"comments and blank lines",
       "; 門市清單\r\n\r\n[Store-01]\r\n# 台北\r\n" + section,
       {"Store-01"}},
      {"no line end at the end",
       "[北門店]\r\n" + section.substr(0, section.size() - 2),
       {"北門店"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = write(dir, c.text, 0600);
    const auto file = readStoresFile(path, "/reports", "/drivers.ini");
    // Fatal, because the loop below indexes `file.stores` by the expected count.
    ASSERT_EQ(file.stores.size(), c.stores.size());
    for (std::size_t i = 0; i < c.stores.size(); ++i) {
      const Store& store = file.stores[i];
      EXPECT_EQ(store.name, c.stores[i]);
      EXPECT_EQ(store.database(), "10.8.1.10/3050:/srv/POSDATA.FDB");
      EXPECT_EQ(store.params().value("User_Name"), "SYSDBA");
      EXPECT_EQ(store.settings.password, "north-secret");
      // The name as the file shows it, without the mark and the outer blanks, must also be the one
      // that selects the store.
      EXPECT_EQ(selectStores(file, c.stores[i]).size(), 1u);
    }
  }
}

// A folder given as the stores file, and a file of many stores read in linear time.
TEST(StoresFile, AFolderIsNamedAndManyStoresReadAtOnce) {
  test::TempDir dir;
  try {
    readStoresFile(dir.path(), "/reports", "/drivers.ini");
    ADD_FAILURE() << "accepted";
  } catch (const StoresFileError& e) {
    EXPECT_NE(std::string(e.what()).find("是一個資料夾"), std::string::npos) << e.what();
  }
  std::string text;
  for (int i = 0; i < 20001; ++i)
    text += "[店" + std::to_string(i) + "]\n" + kSection + "Password=pw\n";
  text += "[店0]\n" + std::string(kSection);
  try {
    readStoresFile(write(dir, text, 0600), "/reports", "/drivers.ini");
    ADD_FAILURE() << "accepted";
  } catch (const StoresFileError& e) {
    EXPECT_NE(std::string(e.what()).find("同一個門市"), std::string::npos);
  }
}

// PasswordFile=: the password from a file only its owner may read (as systemd's LoadCredential=
// provides it), by a path of its own, beside the stores file, or in $CREDENTIALS_DIRECTORY.
TEST(StoresFile, APasswordComesFromAnOwnerOnlyFile) {
  struct Case {
    const char* name;
    std::string key;      // the value of PasswordFile=
    std::string content;  // written to <dir>/<file> unless empty
    mode_t mode;
    bool credentials;               // $CREDENTIALS_DIRECTORY set to <dir>/cred
    std::string password;           // expected, or
    std::vector<std::string> said;  // the refusal's words
  };
  // One folder serves all cases, unlike the tests above, and is declared before the table because
  // the rows contain its path. The password file of the first case is used again after the loop.
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/cred");
  // Just the line end is taken off: "with blank \r\n" gives "with blank " with its last blank.
  // Owner-only modes 0600 and 0400 pass, while 0640 is refused. The empty file is written as "\n"
  // because an empty `content` means that no file is made, as in the missing case.
  const std::vector<Case> cases = {
      {"absolute path", dir.path() + "/pw-a", "s3cret\n", 0600, false, "s3cret", {}},
      {"beside the stores file, CRLF", "pw-b", "with blank \r\n", 0400, false, "with blank ", {}},
      {"systemd's credentials folder", "pw-c", "from-systemd", 0400, true, "from-systemd", {}},
      {"readable by the group",
       dir.path() + "/pw-d",
       "pw",
       0640,
       false,
       "",
       {"[店]", "PasswordFile", "chmod 600 " + dir.path() + "/pw-d"}},
      {"missing", dir.path() + "/pw-none", "", 0600, false, "", {"[店]", "找不到密碼檔"}},
      {"empty", dir.path() + "/pw-e", "\n", 0600, false, "", {"[店]", "是空的"}},
      {"no path", "", "", 0600, false, "", {"[店]", "PasswordFile", "路徑"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set or removed for each case, since the environment outlives a case and the test itself may
    // be started with this variable set.
    if (c.credentials)
      setenv("CREDENTIALS_DIRECTORY", (dir.path() + "/cred").c_str(), 1);
    else
      unsetenv("CREDENTIALS_DIRECTORY");
    if (!c.content.empty()) {
      // Puts the file where the reader is expected to look: pw-b goes beside the stores file, but
      // pw-c goes to <dir>/cred/pw-c alone, so a reader that ignored the credentials folder would
      // not find it.
      const std::string file = c.key.starts_with("/") ? c.key
                               : c.credentials        ? dir.path() + "/cred/" + c.key
                                                      : dir.path() + "/" + c.key;
      std::ofstream(file, std::ios::binary) << c.content;
      chmod(file.c_str(), c.mode);
    }
    // The stores file keeps the default 0644: it holds a path, not a password, so the strict mode
    // is asked of the password file alone.
    const std::string path =
        write(dir, std::string("[店]\n") + kSection + "PasswordFile=" + c.key + "\n");
    // A case without expected words is one that must be accepted.
    if (c.said.empty()) {
      const auto file = readStoresFile(path, "/reports", "/drivers.ini");
      ASSERT_EQ(file.stores.size(), 1u);
      EXPECT_EQ(file.stores[0].settings.password, c.password);
      continue;
    }
    try {
      readStoresFile(path, "/reports", "/drivers.ini");
      ADD_FAILURE() << "accepted";
    } catch (const StoresFileError& e) {
      for (const auto& word : c.said)
        EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << word << "\n" << e.what();
    }
  }
  // Removed so that the folder, which goes away with this test, does not affect tests that run
  // later in the process.
  unsetenv("CREDENTIALS_DIRECTORY");
  // One source of a password: a file and a variable both is a mistake.
  setenv("KESTRANE_TEST_PW_SET", "pw", 1);
  // pw-a was accepted in the first case and the variable holds a value, so either source would do
  // alone; it is the pair that is refused.
  const std::string both =
      write(dir, std::string("[店]\n") + kSection + "PasswordFile=" + dir.path() +
                     "/pw-a\nPasswordEnv=KESTRANE_TEST_PW_SET\n");
  EXPECT_THROW(readStoresFile(both, "/reports", "/drivers.ini"), StoresFileError);
}

}  // namespace
}  // namespace kestrane::store
