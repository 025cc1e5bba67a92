/*
 * Gives tests a store database in two ways: a private file opened by the embedded engine, and
 * Firebird servers run as child processes on loopback. The schema is built once into a template,
 * and SetUp() copies that file for each test. For a server, LoopbackServerControl::start()
 * prepares a folder and a security database, then launch() forks the process and waits for its
 * port. LoopbackServer is the handle tests see; it lives inside its control object and points back
 * to it. Controls sit in function statics, so their destructors stop the servers when the process
 * exits.
 */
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
#include <functional>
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
// Makes and enters the Firebird 4 lane's chroot.
constexpr const char* kLaneScript = KESTRANE_SOURCE_DIR "/scripts/firebird4";

// The lane's chroot, as scripts/firebird4 places it.
std::string firebird4Root() {
  // A variable that is set but empty counts as unset.
  const char* set = std::getenv("KESTRANE_FIREBIRD4_ROOT");
  return set && *set ? set : "/var/cache/kestrane/firebird4-trixie";
}

// Makes one shell word. A single quote cannot be escaped inside single quotes, so it closes the
// word, adds \' and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw Error("cannot write " + path);
}

}  // namespace

TempDir::TempDir() {
  std::string base = fs::temp_directory_path().string() + "/kestrane-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer with a
  // terminating NUL.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw Error("cannot create a temporary folder");
  path_ = buf.data();
  // The server may run as another user than the tests; let it reach our files.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; whatever cannot be removed is left
  // behind.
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
  // The section name repeats the DriverName value written to the connections file above.
  writeFile(files.drivers,
            "[Interbase]\n"
            "GetDriverFunc=getSQLDriverINTERBASE\n"
            "LibraryName=" KESTRANE_BIN_DIR
            "/libkestrane_fbdriver.so\n"
            "VendorLib=libfbclient.so.2\n");
  // As the package installs it: a Password there is read only from a file of its owner's.
  fs::permissions(files.connections, fs::perms::owner_read | fs::perms::owner_write);
  return files;
}

// Binds to port 0 so that the kernel picks a port, then reads the choice back with getsockname.
// The socket is closed before returning, so the number is not reserved: use it soon. A failed
// socket() ends in the bind branch too and gives 0.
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
  // Static, so the template's folder lasts until the process exits and later tests can still copy
  // from it.
  static TempDir dir;
  static std::string path;
  static std::once_flag once;
  // If building throws, call_once leaves the flag unset and the next caller tries again. The
  // connection is local to the lambda, so it is destroyed before anyone gets the path and copies
  // the file.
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
  // The settings must name this test's copy before the connection is made from them; query and cds
  // are then built on that connection.
  files = writeSettingsFiles(dir->path(), dbPath);
  conn = std::make_unique<db::SQLConnection>(files);
  conn->setTrace(&trace);
  query = std::make_unique<db::SQLQuery>(*conn);
  cds = std::make_unique<db::ClientDataSet>(*conn);
}

// Runs against the order of SetUp(): the dataset and query refer to *conn and must go before it,
// and the folder goes last because the connection uses the database file in it.
void StoreDbTest::TearDown() {
  cds.reset();
  query.reset();
  conn.reset();
  dir.reset();
}

// Takes the trace sink off for one statement and puts it back on both the normal and the throwing
// path; otherwise the rest of the test would go unrecorded. A helper query is used so that the
// fixture's own query keeps its text and state.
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
    // The engine is given CP950 text, so the UTF-8 statement is converted on the way in and each
    // string value is converted back below. Expected rows can therefore be written in UTF-8.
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

// A NULL in the first column and a query without rows give the same result; use rows() where the
// difference matters.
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
  explicit LoopbackServerControl(std::string config = {}, std::string sql = {},
                                 Firebird firebird = Firebird::v3)
      : extraConfig(std::move(config)), securitySql(std::move(sql)), version(firebird) {
    // The handle keeps a raw pointer to this object, so the object must stay where it is: it is
    // held in a static or behind a unique_ptr, and its mutex member rules out copying and moving.
    server.control_ = this;
    server.version_ = firebird;
  }
  LoopbackServer server;
  std::string extraConfig;
  std::string securitySql;
  Firebird version;
  std::unique_ptr<TempDir> dir;
  pid_t pid = -1;
  std::string whyNot;
  // Firebird 4: restored copies by the content of their source.
  std::mutex restoredMutex;
  // Maps the hash of a source file's bytes to the path of its restored .fdb. Guarded by
  // restoredMutex.
  std::map<std::size_t, std::string> restored;

  // The body runs before the members are destroyed, so the server has ended by the time dir
  // removes its folder.
  ~LoopbackServerControl() { stop(); }

  void stop() {
    // A pid of -1 means no child. The guard matters because kill() with 0 or -1 would signal a
    // whole group of processes instead of one.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // A plain TERM sometimes leaves it hanging: KILL after 10 s.
    for (int i = 0; i < 100; ++i) {
      // WNOHANG returns 0 while the child still runs and its pid once it has ended, which also
      // reaps it. 100 rounds of 100 ms make the 10 s.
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

  // Tests only that a TCP connect succeeds; the connection is closed at once, before any Firebird
  // protocol is spoken.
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

  // A command run as this server's engine sees it: with its folder as FIREBIRD (3.0), or in the
  // lane's chroot with its folder's firebird.conf (4.0).
  std::string engineCommand(const std::string& program) const {
    const auto& d = dir->path();
    if (version == Firebird::v4) return quoted(kLaneScript) + " run " + quoted(d) + " " + program;
    // The assignments hold for this one command and leave the test process alone, for example
    // FIREBIRD='/tmp/x' FIREBIRD_LOCK='/tmp/x/lock' /usr/bin/isql-fb. The program name is not
    // quoted, so pass a plain name.
    return "FIREBIRD=" + quoted(d) + " FIREBIRD_LOCK=" + quoted(d + "/lock") + " " +
           (program == "isql-fb" ? "/usr/bin/isql-fb" : program);
  }

  // Returns false with whyNot set for the conditions it checks, while file and folder errors are
  // thrown. The order matters: firebird.conf names the port and the security database, and isql
  // needs that file in place before it creates the database the server will use.
  bool start() {
    std::error_code ec;
    if (version == Firebird::v4) {
      const std::string root = firebird4Root();
      if (!fs::exists(root + "/usr/lib/firebird/4.0/bin/firebird", ec))
        return fail("no Firebird 4 chroot at " + root +
                    " (make it with scripts/firebird4 root; scripts/test does)");
    } else {
      if (!fs::exists(kServerBin, ec))
        return fail(std::string("no Firebird server at ") + kServerBin);
      if (std::string(kFirebirdLib).empty()) return fail("no Firebird library folder was found");
    }
    dir = std::make_unique<TempDir>();
    const auto& d = dir->path();
    int port = freeLoopbackPort();
    if (port == 0) return fail("no free loopback port");
    const std::string password = "kestrane-test";
    // Firebird 4 keeps its own intl, plugins and messages in the chroot.
    if (version == Firebird::v3) prepareFirebird3Folder();
    fs::create_directory(d + "/lock");
    writeFile(d + "/firebird.conf",
              "RemoteBindAddress = 127.0.0.1\n"
              "RemoteServicePort = " +
                  std::to_string(port) +
                  "\n"
                  "SecurityDatabase = " +
                  d +
                  "/security.fdb\n"
                  "ServerMode = Super\n"
                  "UdfAccess = None\n" +
                  extraConfig + "\n");

    // A security database of our own (the system's is not readable by every user): created
    // empty through embedded isql, then SYSDBA's password set in it. With FIREBIRD at our
    // folder it is its own security database.
    if (version == Firebird::v3 && !fs::exists("/usr/bin/isql-fb", ec))
      return fail("isql-fb is missing");
    writeFile(d + "/create.sql", "create database '" + d + "/security.fdb' user SYSDBA;\n");
    // securitySql runs ahead of the SYSDBA statement in the same isql script, so each of its
    // statements needs its own terminator. When it is empty, only a blank line is added.
    writeFile(d + "/setpw.sql", securitySql + "\ncreate or alter user SYSDBA password '" +
                                    password + "' using plugin Srp;\ncommit;\n");
    const std::string log = " >>" + quoted(d + "/isql.log") + " 2>&1";
    const std::string create =
        engineCommand("isql-fb") + " -q -i " + quoted(d + "/create.sql") + log;
    const std::string setPassword = engineCommand("isql-fb") + " -q -user SYSDBA " +
                                    quoted(d + "/security.fdb") + " -i " +
                                    quoted(d + "/setpw.sql") + log;
    // The second command runs only if the first exited with 0, since it logs in to the database
    // the first one creates.
    if (std::system(create.c_str()) != 0 || std::system(setPassword.c_str()) != 0)
      return fail("could not make the server's security database (see " + d + "/isql.log)");
    server.password_ = password;
    return launch(port);
  }

  // Must run before isql or the server starts, because both get this folder as FIREBIRD and look
  // there for configuration, plugins and messages. The empty databases.conf defines no aliases.
  void prepareFirebird3Folder() {
    std::error_code ec;
    const auto& d = dir->path();
    fs::create_directory(d + "/intl");
    // A real copy: a symlinked intl folder breaks character sets.
    fs::copy_file(std::string(kFirebirdLib) + "/intl/libfbintl.so", d + "/intl/libfbintl.so", ec);
    fs::copy_file("/etc/firebird/3.0/fbintl.conf", d + "/intl/fbintl.conf", ec);
    fs::create_directory_symlink(std::string(kFirebirdLib) + "/plugins", d + "/plugins", ec);
    fs::copy_file(std::string(kFirebirdLib) + "/firebird.msg", d + "/firebird.msg", ec);
    fs::copy_file("/etc/firebird/3.0/plugins.conf", d + "/plugins.conf", ec);
    writeFile(d + "/databases.conf", "");
  }

  // Starts the server on the folder start() prepared and waits until it accepts on `port`.
  bool launch(int port) {
    const auto& d = dir->path();
    pid = fork();
    if (pid == 0) {
      int log = ::open((d + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      if (version == Firebird::v4) {
        // The script execs its way into the chroot: this process becomes the server.
        execl(kLaneScript, kLaneScript, "run", d.c_str(), "firebird", static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit skips the static destructors this child inherited,
        // which would otherwise stop servers and delete folders the parent still uses.
        _exit(127);
      }
      // Set after the fork, so the embedded engine in the test process keeps its own environment.
      setenv("FIREBIRD", d.c_str(), 1);
      setenv("FIREBIRD_LOCK", (d + "/lock").c_str(), 1);
      execl(kServerBin, kServerBin, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return fail("fork failed");
    // Up to 100 tries, 100 ms apart. The exit check in the loop reports a server that dies early
    // without waiting out the 10 s, and clearing pid keeps stop() from signalling a number the
    // system may reuse.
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

  // No chance to shut down cleanly, unlike stop(). The wait makes sure the process is gone on
  // return; folder and port stay as they were for restart().
  void killNow() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // A Firebird 4 database with the rows of the Firebird 3 file `source`: backed up here, restored
  // by the chroot's gbak (embedded there), once per content.
  std::string restoredCopy(const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without end-of-file, and that is what
    // is refused here.
    if (!in && !in.eof()) throw Error("cannot read " + source);
    const std::size_t key = std::hash<std::string>{}(bytes);
    // Held through backup and restore, so a second caller with the same content waits and then
    // finds the finished copy. It also keeps the numbering apart: with two entries in the map, the
    // next name is restored-2.
    std::lock_guard lock(restoredMutex);
    if (auto found = restored.find(key); found != restored.end()) return found->second;
    const auto& d = dir->path();
    const std::string name = d + "/restored-" + std::to_string(restored.size());
    const std::string log = " >>" + quoted(name + ".log") + " 2>&1";
    const std::string backup =
        "/usr/bin/gbak -b -user SYSDBA " + quoted(source) + " " + quoted(name + ".gbk") + log;
    const std::string restore = engineCommand("gbak") + " -c -user SYSDBA " +
                                quoted(name + ".gbk") + " " + quoted(name + ".fdb") + log;
    if (std::system(backup.c_str()) != 0 || std::system(restore.c_str()) != 0)
      throw Error("could not move " + source + " to Firebird 4 (see " + name + ".log)");
    fs::remove(name + ".gbk");
    // Recorded only after both commands succeeded, so a failed move is not remembered as a copy.
    return restored[key] = name + ".fdb";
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
  // The outcome is kept for the whole process: after a failed start, later calls do not try again
  // but get the same reason.
  static bool started = control().start();
  if (!started) {
    if (whyNot) *whyNot = control().whyNot;
    return nullptr;
  }
  return &control().server;
}

LoopbackServer* LoopbackServer::another(const std::string& name, const std::string& config,
                                        std::string* whyNot, const std::string& securitySql) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LoopbackServerControl>> servers;
  std::lock_guard lock(mutex);
  // Only the first successful call for a name uses config and securitySql; later calls get the
  // running server whatever they pass. The lock is held during the start, so two callers cannot
  // start the same name twice.
  auto& slot = servers[name];
  if (!slot) {
    slot = std::make_unique<LoopbackServerControl>(config, securitySql);
    if (!slot->start()) {
      if (whyNot) *whyNot = slot->whyNot;
      // Clears the slot so that the next call with this name tries again. The reason is copied out
      // first because it lives in the slot.
      slot.reset();
      return nullptr;
    }
  }
  return &slot->server;
}

LoopbackServer* LoopbackServer::firebird4(std::string* whyNot) {
  static LoopbackServerControl control({}, {}, Firebird::v4);
  static bool started = control.start();
  if (started) return &control.server;
  if (whyNot) *whyNot = "no Firebird 4 server: " + control.whyNot;
  // The lane is part of the suite where it is asked for: its absence is then a failure.
  const char* required = std::getenv("KESTRANE_REQUIRE_FIREBIRD4");
  // ADD_FAILURE marks the test as failed but does not leave the function, so the caller still gets
  // nullptr and has to handle it.
  if (required && *required)
    ADD_FAILURE() << "KESTRANE_REQUIRE_FIREBIRD4 is set, but " << control.whyNot;
  return nullptr;
}

LoopbackServer* LoopbackServer::of(Firebird version, std::string* whyNot) {
  return version == Firebird::v4 ? firebird4(whyNot) : instance(whyNot);
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so there is no space
// or dot.
std::string firebirdName(const ::testing::TestParamInfo<Firebird>& info) {
  return info.param == Firebird::v4 ? "Firebird4" : "Firebird3";
}

void LoopbackServer::copyDatabase(const std::string& source, const std::string& target) const {
  if (version_ == Firebird::v3) {
    fs::copy_file(source, target);
    return;
  }
  // The restored file stays in the server's folder for reuse and the target is a separate copy, so
  // changes made through the server do not reach later tests. copy_file throws if the target
  // exists.
  fs::copy_file(control_->restoredCopy(source), target);
}

void LoopbackServer::killNow() {
  control_->killNow();
}

// Calls launch() and not start(), so the folder, security database and password are kept. After
// killNow() the stop() does nothing. The server must have started once before, or port_ is still
// 0.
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
  // Empty until start() has made the folder. The process's own standard output and error go to
  // server.log instead.
  return control_ && control_->dir ? control_->dir->path() + "/firebird.log" : std::string();
}

}  // namespace kestrane::test
