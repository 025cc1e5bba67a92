#include "tests/support/store_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "db/cp950.h"
#include "db/error.h"
#include "schema/store_schema.h"

namespace fs = std::filesystem;

namespace kestrane::test {
namespace {

// Found by CMake beside libfbclient: plugins, intl and messages of the installed Firebird.
constexpr const char* kFirebirdLib = KESTRANE_FIREBIRD_LIB_DIR;
constexpr const char* kServerBin = "/usr/sbin/firebird";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw Error("cannot write " + path);
}

}  // namespace

TempDir::TempDir() {
  std::string base = fs::temp_directory_path().string() + "/kestrane-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw Error("cannot create a temporary folder");
  path_ = buf.data();
  // The server may run as another user than the tests; let it reach our files.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

db::SettingsFiles writeSettingsFiles(const std::string& folder, const std::string& database,
                                     const std::string& password) {
  db::SettingsFiles files{folder + "/dbxconnections.ini", folder + "/dbxdrivers.ini"};
  writeFile(files.connections,
            "[Halvern]\n"
            "DriverName=Interbase\n"
            "Database=" +
                database +
                "\n"
                "RoleName=RoleName\n"
                "User_Name=SYSDBA\n"
                "Password=" +
                password +
                "\n"
                "ServerCharSet=\n"
                "SQLDialect=3\n"
                "BlobSize=-1\n"
                "CommitRetain=False\n"
                "WaitOnLocks=True\n"
                "ErrorResourceFile=\n"
                "LocaleCode=0000\n"
                "Interbase TransIsolation=ReadCommited\n"
                "Trim Char=False\n");
  writeFile(files.drivers,
            "[Interbase]\n"
            "GetDriverFunc=getSQLDriverINTERBASE\n"
            "LibraryName=" KESTRANE_BIN_DIR
            "/libkestrane_fbdriver.so\n"
            "VendorLib=libfbclient.so.2\n");
  return files;
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return 0;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

const std::string& templateDatabase() {
  static TempDir dir;
  static std::string path;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string file = dir.path() + "/template.fdb";
    auto files = writeSettingsFiles(dir.path(), file);
    db::SQLConnection conn(files);
    conn.createDatabase(file, /*forcedWrites=*/false);
    schema::createSchema(conn);
    path = file;
  });
  return path;
}

void StoreDbTest::SetUp() {
  const auto& tmpl = templateDatabase();
  dir = std::make_unique<TempDir>();
  dbPath = dir->path() + "/store.fdb";
  fs::copy_file(tmpl, dbPath);
  files = writeSettingsFiles(dir->path(), dbPath);
  conn = std::make_unique<db::SQLConnection>(files);
  conn->setTrace(&trace);
  query = std::make_unique<db::SQLQuery>(*conn);
  cds = std::make_unique<db::ClientDataSet>(*conn);
}

void StoreDbTest::TearDown() {
  cds.reset();
  query.reset();
  conn.reset();
  dir.reset();
}

void StoreDbTest::exec(const std::string& sql) {
  auto* sink = conn->trace();
  conn->setTrace(nullptr);
  db::SQLQuery helper(*conn);
  try {
    db::ExecStatement(helper, {sql});
  } catch (...) {
    conn->setTrace(sink);
    throw;
  }
  conn->setTrace(sink);
}

std::vector<std::vector<db::Value>> StoreDbTest::rows(const std::string& sql) {
  auto* sink = conn->trace();
  conn->setTrace(nullptr);
  std::vector<std::vector<db::Value>> result;
  try {
    auto cursor = conn->connection().open(db::utf8ToCp950(sql), {});
    std::vector<db::Value> row;
    while (cursor->fetch(row)) {
      for (auto& v : row)
        if (auto* s = std::get_if<std::string>(&v)) *s = db::valueFromServer(*s);
      result.push_back(row);
    }
  } catch (...) {
    conn->setTrace(sink);
    throw;
  }
  conn->setTrace(sink);
  return result;
}

db::Value StoreDbTest::scalar(const std::string& sql) {
  auto r = rows(sql);
  if (r.empty() || r.front().empty()) return db::Null{};
  return r.front().front();
}

bool StoreDbTest::relationExists(const std::string& name) {
  return !rows("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + name + "'").empty();
}

// ---- the loopback server ----

struct LoopbackServerControl {
  explicit LoopbackServerControl(std::string config = {}) : extraConfig(std::move(config)) {
    server.control_ = this;
  }
  LoopbackServer server;
  std::string extraConfig;
  std::unique_ptr<TempDir> dir;
  pid_t pid = -1;
  std::string whyNot;

  ~LoopbackServerControl() { stop(); }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // A plain TERM sometimes leaves it hanging: KILL after 10 s.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  static bool accepting(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  bool start() {
    std::error_code ec;
    if (!fs::exists(kServerBin, ec))
      return fail(std::string("no Firebird server at ") + kServerBin);
    if (std::string(kFirebirdLib).empty()) return fail("no Firebird library folder was found");
    dir = std::make_unique<TempDir>();
    const auto& d = dir->path();
    int port = freeLoopbackPort();
    if (port == 0) return fail("no free loopback port");
    const std::string password = "kestrane-test";

    fs::create_directory(d + "/intl");
    // A real copy: a symlinked intl folder breaks character sets.
    fs::copy_file(std::string(kFirebirdLib) + "/intl/libfbintl.so", d + "/intl/libfbintl.so", ec);
    fs::copy_file("/etc/firebird/3.0/fbintl.conf", d + "/intl/fbintl.conf", ec);
    fs::create_directory_symlink(std::string(kFirebirdLib) + "/plugins", d + "/plugins", ec);
    fs::copy_file(std::string(kFirebirdLib) + "/firebird.msg", d + "/firebird.msg", ec);
    fs::copy_file("/etc/firebird/3.0/plugins.conf", d + "/plugins.conf", ec);
    fs::create_directory(d + "/lock");
    writeFile(d + "/databases.conf", "");
    writeFile(d + "/firebird.conf",
              "RemoteBindAddress = 127.0.0.1\n"
              "RemoteServicePort = " +
                  std::to_string(port) +
                  "\n"
                  "SecurityDatabase = " +
                  d +
                  "/security3.fdb\n"
                  "ServerMode = Super\n"
                  "UdfAccess = None\n" +
                  extraConfig + "\n");

    // A security database of our own (the system's is not readable by every user): created
    // empty through embedded isql, then SYSDBA's password set in it. With FIREBIRD at our
    // folder it is its own security database.
    const std::string isql = "/usr/bin/isql-fb";
    if (!fs::exists(isql, ec)) return fail("isql-fb is missing");
    const std::string env = "FIREBIRD='" + d + "' FIREBIRD_LOCK='" + d + "/lock' ";
    writeFile(d + "/create.sql", "create database '" + d + "/security3.fdb' user SYSDBA;\n");
    writeFile(d + "/setpw.sql", "create or alter user SYSDBA password '" + password +
                                    "' using plugin Srp;\ncommit;\n");
    std::string create = env + isql + " -q -i '" + d + "/create.sql' >'" + d + "/isql.log' 2>&1";
    std::string setPassword = env + isql + " -q -user SYSDBA '" + d + "/security3.fdb' -i '" + d +
                              "/setpw.sql' >>'" + d + "/isql.log' 2>&1";
    if (std::system(create.c_str()) != 0 || std::system(setPassword.c_str()) != 0)
      return fail("could not make the server's security database (see " + d + "/isql.log)");
    server.password_ = password;
    return launch(port);
  }

  // Starts the server on the folder start() prepared and waits until it accepts on `port`.
  bool launch(int port) {
    const auto& d = dir->path();
    pid = fork();
    if (pid == 0) {
      setenv("FIREBIRD", d.c_str(), 1);
      setenv("FIREBIRD_LOCK", (d + "/lock").c_str(), 1);
      int log = ::open((d + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      execl(kServerBin, kServerBin, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return fail("fork failed");
    for (int i = 0; i < 100; ++i) {
      if (accepting(port)) {
        server.port_ = port;
        return true;
      }
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return fail("the Firebird server exited at start (see its log)");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return fail("the Firebird server did not accept connections within 10 s");
  }

  void killNow() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  bool fail(const std::string& why) {
    whyNot = why;
    return false;
  }
};

static LoopbackServerControl& control() {
  static LoopbackServerControl control;
  return control;
}

LoopbackServer* LoopbackServer::instance(std::string* whyNot) {
  static bool started = control().start();
  if (!started) {
    if (whyNot) *whyNot = control().whyNot;
    return nullptr;
  }
  return &control().server;
}

LoopbackServer* LoopbackServer::another(const std::string& name, const std::string& config,
                                        std::string* whyNot) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LoopbackServerControl>> servers;
  std::lock_guard lock(mutex);
  auto& slot = servers[name];
  if (!slot) {
    slot = std::make_unique<LoopbackServerControl>(config);
    if (!slot->start()) {
      if (whyNot) *whyNot = slot->whyNot;
      slot.reset();
      return nullptr;
    }
  }
  return &slot->server;
}

void LoopbackServer::killNow() {
  control_->killNow();
}

bool LoopbackServer::restart(std::string* whyNot) {
  auto& c = *control_;
  c.stop();
  if (c.launch(port_)) return true;
  if (whyNot) *whyNot = c.whyNot;
  return false;
}

std::string LoopbackServer::databaseString(const std::string& path) const {
  return "127.0.0.1/" + std::to_string(port_) + ":" + path;
}

std::string LoopbackServer::logFile() const {
  return control_ && control_->dir ? control_->dir->path() + "/firebird.log" : std::string();
}

}  // namespace kestrane::test
