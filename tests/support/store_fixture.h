#pragma once
// Test support: a fresh embedded store database per test (copied from a template built once
// per test process from schema/), and a Firebird server on loopback for client/server paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/trace.h"

namespace kestrane::test {

// A temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes dbxconnections.ini (section Halvern with the given Database and password) and
// dbxdrivers.ini (section Interbase naming the built driver and libfbclient.so.2) into
// `folder`; returns their paths.
db::SettingsFiles writeSettingsFiles(const std::string& folder, const std::string& database,
                                     const std::string& password = {});

// The path of the store schema template (empty tables, built once per process).
const std::string& templateDatabase();

// A loopback port nothing listens on now (0 when none could be had).
int freeLoopbackPort();

// Each test gets: a fresh copy of the template at dbPath, settings files naming it, and
// conn (SQLConnection1), query (SQLQuery1) and cds (CDS_Query) on it, with `trace`
// recording every text the runner sends.
class StoreDbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs one statement / query outside the trace (fixtures and checks).
  void exec(const std::string& sql);
  std::vector<std::vector<db::Value>> rows(const std::string& sql);
  db::Value scalar(const std::string& sql);      // first column of the first row (Null if none)
  bool relationExists(const std::string& name);  // upper-case catalog name

  std::unique_ptr<TempDir> dir;
  std::string dbPath;
  db::SettingsFiles files;
  db::RecordingTrace trace;
  std::unique_ptr<db::SQLConnection> conn;
  std::unique_ptr<db::SQLQuery> query;
  std::unique_ptr<db::ClientDataSet> cds;
};

// The Firebird a test's server runs: this machine's 3.0, or Debian 13's 4.0 in the lane's chroot.
enum class Firebird { v3, v4 };
inline constexpr Firebird kFirebirds[] = {Firebird::v3, Firebird::v4};
// "Firebird3", "Firebird4": the suffix of a test run on each (INSTANTIATE_TEST_SUITE_P).
std::string firebirdName(const ::testing::TestParamInfo<Firebird>& info);

// A Firebird server on a free loopback port, started once per test process on first use
// (own config, security database and SYSDBA password in a temp folder) and stopped at exit.
class LoopbackServer {
 public:
  // nullptr when it cannot run here; `whyNot` says why (tests then GTEST_SKIP with it).
  static LoopbackServer* instance(std::string* whyNot = nullptr);
  // A further server with a port and folder of its own, started once per test process per
  // `name`; `config` is added to its firebird.conf (e.g. "WireCrypt = Disabled") and
  // `securitySql` (isql statements) is run on its security database before it starts.
  static LoopbackServer* another(const std::string& name, const std::string& config,
                                 std::string* whyNot = nullptr,
                                 const std::string& securitySql = {});
  // Firebird 4.0 in the chroot scripts/firebird4 makes (once per machine), started once per test
  // process. With KESTRANE_REQUIRE_FIREBIRD4 set (scripts/test sets it) a server that cannot
  // start is a test failure, not a skip.
  static LoopbackServer* firebird4(std::string* whyNot = nullptr);
  // instance() or firebird4().
  static LoopbackServer* of(Firebird version, std::string* whyNot = nullptr);

  // Puts a copy of the embedded (Firebird 3) database `source` at `target` for this server to
  // serve: a file copy for Firebird 3; for Firebird 4 a gbak backup here and a restore by the
  // chroot's own gbak (once per content of `source`), as a store moves to 4.0.
  void copyDatabase(const std::string& source, const std::string& target) const;

  int port() const { return port_; }
  const std::string& password() const { return password_; }
  // "127.0.0.1/<port>:<path>"
  std::string databaseString(const std::string& path) const;
  // The server's own log (firebird.log in its folder).
  std::string logFile() const;

  // For tests of a lost server: kill -9, then a new server on the same port, folder and
  // password. restart() is false (and `whyNot` says why) when it does not accept in 10 s.
  void killNow();
  bool restart(std::string* whyNot = nullptr);

 private:
  int port_ = 0;
  Firebird version_ = Firebird::v3;
  std::string password_;
  struct LoopbackServerControl* control_ = nullptr;
  friend struct LoopbackServerControl;
};

}  // namespace kestrane::test
