// The stores file: what a chain's head office writes, and every mistake named by file, section
// and key.
#include "store/stores_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/store_fixture.h"

namespace kestrane::store {
namespace {

const char* kSection =
    "DriverName=Interbase\nDatabase=10.8.1.10/3050:/srv/POSDATA.FDB\nUser_Name=SYSDBA\n";

std::string write(const test::TempDir& dir, const std::string& text, mode_t mode = 0644) {
  const std::string path = dir.path() + "/stores.ini";
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path;
}

TEST(StoresFile, SectionsBecomeStoresWithTheirOwnFoldersAndPasswords) {
  test::TempDir dir;
  setenv("KESTRANE_TEST_PW_NORTH", "north-secret", 1);
  const std::string path = write(dir, std::string("[北門店]\n") + kSection +
                                          "PasswordEnv=KESTRANE_TEST_PW_NORTH\n[南門店]\n" +
                                          kSection + "FollowUp=no\nWireCrypt=Enabled\n");
  const auto file = readStoresFile(path, "/reports", "/drivers.ini");
  ASSERT_EQ(file.stores.size(), 2u);
  const Store& north = file.stores[0];
  EXPECT_EQ(north.name, "北門店");
  EXPECT_EQ(north.settings.section, "北門店");
  EXPECT_EQ(north.settings.password, "north-secret");
  EXPECT_EQ(north.settings.wireCrypt, "Required");
  EXPECT_EQ(north.database(), "10.8.1.10/3050:/srv/POSDATA.FDB");
  EXPECT_EQ(north.reportFolder, "/reports");
  EXPECT_TRUE(north.followUp);
  EXPECT_NE(north.driveFolder('C'), file.stores[1].driveFolder('C'));
  EXPECT_NE(north.archiveFolder, file.stores[1].archiveFolder);
  EXPECT_FALSE(file.stores[1].followUp);
  EXPECT_EQ(selectStores(file, "南門店").size(), 1u);
  EXPECT_THROW(selectStores(file, "西門店"), StoresFileError);
}

TEST(StoresFile, MistakesNameTheFileTheSectionAndTheKey) {
  unsetenv("KESTRANE_TEST_PW_UNSET");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = write(dir, c.text, c.mode);
    try {
      readStoresFile(path, "/reports", "/drivers.ini");
      ADD_FAILURE() << "accepted";
    } catch (const StoresFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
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

}  // namespace
}  // namespace kestrane::store
