/*
 * Resolves where the settings come from, turns them into connect options and keeps one driver
 * connection that is opened on demand. connection() runs loadDriver(), which reloads the parameter
 * list from the connections file, looks its driver up in the drivers file and loads the library
 * once; optionsFrom() then builds what the driver is given. The transaction calls pass through to
 * that connection, and starting one connects if needed. The driver object outlives an attachment,
 * so disconnect() followed by connection() reads the settings again but reuses the library.
 */
#include "db/sql_connection.h"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "db/error.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::db {
namespace {

// The local machine's network address, as the built-in Database names it.
std::string localAddress() {
  // The zeroed buffer and the size less one keep the name terminated even when gethostname() cuts
  // it short.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "127.0.0.1";
  addrinfo hints{};
  // Only IPv4 is asked for, which is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return "127.0.0.1";
  char text[INET_ADDRSTRLEN] = "127.0.0.1";
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(result);
  return text;
}

std::string settingOrDefault(const char* variable, const std::string& fallback) {
  // A variable that is set but empty counts as unset.
  auto value = platform::environmentValue(variable);
  return value.empty() ? fallback : value;
}

}  // namespace

SettingsFiles defaultSettingsFiles() {
  const auto folder = platform::programFolder();
  SettingsFiles files{settingOrDefault("KESTRANE_CONNECTIONS_FILE", folder + "dbxconnections.ini"),
                      settingOrDefault("KESTRANE_DRIVERS_FILE", folder + "dbxdrivers.ini")};
  files.password = platform::environmentValue("KESTRANE_PASSWORD");
  return files;
}

ParamList loadConnectionParams(const SettingsFiles& files) {
  auto section = readIniSection(files.connections, files.section);
  if (!section) {
    // errno is copied first because the stat() below may overwrite it. stat() then tells a file
    // that exists but cannot be read from one that is not found.
    const int error = errno;
    struct stat st {};
    if (::stat(files.connections.c_str(), &st) == 0)
      throw DbError(ErrorKind::settingsFileUnreadable,
                    "Cannot open '" + files.connections + "': " + std::strerror(error));
    throw DbError(ErrorKind::noSettingsFile,
                  "Driver/Connection Registry File '" + files.connections + "' not found");
  }
  // A file without the section gives an empty list rather than an error here; loadDriver() then
  // stops at the missing DriverName.
  ParamList params(std::move(*section));
  // A password in a file others may read is everyone's: refused before it is sent anywhere.
  if (!params.value("Password").empty()) {
    struct stat st {};
    // One permission bit for group or others is enough: 0640 & 077 is 040 and is refused, 0600 &
    // 077 is 0 and passes.
    if (::stat(files.connections.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      throw DbError(ErrorKind::passwordFileOpen,
                    "'" + files.connections + "' (mode " + mode + ") holds a Password");
    }
  }
  if (!files.database.empty()) params.set("Database", files.database);
  return params;
}

std::string passwordFor(const ParamList& params, const SettingsFiles& files) {
  const std::string password = params.value("Password");
  return password.empty() ? files.password : password;
}

ParamList builtInParams() {
  return ParamList({
      "DriverName=Interbase",
      "Database=" + localAddress() + ":C:\\Halvern\\Data\\Data15\\POSDATA.GDB",
      "RoleName=RoleName",
      "User_Name=SYSDBA",
      "Password=" + platform::environmentValue("KESTRANE_PASSWORD"),
      "ServerCharSet=",
      "SQLDialect=3",
      "BlobSize=-1",
      "CommitRetain=False",
      "WaitOnLocks=True",
      "ErrorResourceFile=",
      "LocaleCode=0000",
      "Interbase TransIsolation=ReadCommited",
      "Trim Char=False",
  });
}

// connectionName_ is declared before files_, so it copies the section name before files is moved
// from.
SQLConnection::SQLConnection(SettingsFiles files)
    : connectionName_(files.section), files_(std::move(files)), params_(builtInParams()) {}

SQLConnection::~SQLConnection() {
  connection_.reset();  // before the library that holds its code
  // The driver library stays loaded: the client library it loaded keeps threads of its own.
}

driver::Driver& SQLConnection::loadDriver(const std::string& databaseOverride) {
  // The whole list is replaced by the section, not merged.
  params_ = loadConnectionParams(files_);
  // Set after the load, so it wins over both the section's Database and files_.database.
  if (!databaseOverride.empty()) params_.set("Database", databaseOverride);

  const auto driverName = params_.value("DriverName");
  if (driverName.empty()) throw DbError(ErrorKind::noDriverName, "Missing DriverName property");

  // An unreadable drivers file gives nullopt and a missing section an empty list; both end in the
  // same noDriverSection error below.
  auto driverSection = readIniSection(files_.drivers, driverName);
  ParamList driverParams(driverSection.value_or(std::vector<std::string>{}));
  const auto libraryName = driverParams.find("LibraryName");
  const auto vendorLib = driverParams.find("VendorLib");
  if (!driverSection || !libraryName || libraryName->empty() || !vendorLib ||
      platform::trimmed(*vendorLib).empty())
    throw DbError(ErrorKind::noDriverSection, "SQLConnection1: DLL/Shared Library Name not Set");
  const auto entryName = driverParams.find("GetDriverFunc").value_or("getSQLDriverINTERBASE");

  if (params_.value("Database").empty())
    throw DbError(ErrorKind::noDatabaseSetting, "Missing Database property");

  // Done once per object: a later connect still reads and checks both files, but keeps the driver
  // already loaded.
  if (!driver_) {
    // A bare library name is looked for beside the program first.
    std::string path = *libraryName;
    if (path.find('/') == std::string::npos &&
        std::filesystem::exists(platform::programFolder() + path))
      path = platform::programFolder() + path;
    if (!library_) library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw DbError(ErrorKind::noDriverLibrary, "Unable to Load " + *libraryName);
    auto entry = reinterpret_cast<driver::GetDriverFunc>(dlsym(library_, entryName.c_str()));
    if (!entry) throw DbError(ErrorKind::noDriverLibrary, "Unable to Find Procedure " + entryName);
    char message[512] = {};
    driver_ = entry(std::string(platform::trimmed(*vendorLib)).c_str(), message, sizeof message);
    // The driver could not load the client library (VendorLib) or find its entry.
    if (!driver_) throw DbError(ErrorKind::noDriverLibrary, message);
  }
  return *driver_;
}

static driver::ConnectOptions optionsFrom(const ParamList& params, const SettingsFiles& files) {
  driver::ConnectOptions o;
  // Database and role are trimmed; user and password are passed on as the list holds them.
  o.database = std::string(platform::trimmed(params.value("Database")));
  o.user = params.value("User_Name");
  o.password = passwordFor(params, files);
  o.role = std::string(platform::trimmed(params.value("RoleName")));
  const auto dialect = params.value("SQLDialect");
  o.dialect = dialect.empty() ? 3 : std::atoi(dialect.c_str());
  // A missing or unknown value keeps the default: waiting is on unless the text is "False",
  // retaining is off unless it is "True".
  o.waitOnLocks = !platform::equalNoCase(params.value("WaitOnLocks"), "False");
  o.commitRetain = platform::equalNoCase(params.value("CommitRetain"), "True");
  // Everything but "RepeatableRead" means read committed, so a missing key and the built-in list's
  // "ReadCommited" both do.
  o.readCommitted =
      !platform::equalNoCase(params.value("Interbase TransIsolation"), "RepeatableRead");
  o.serverCharSet = params.value("ServerCharSet");
  o.trimChar = platform::equalNoCase(params.value("Trim Char"), "True");
  const std::string wireCrypt(platform::trimmed(params.value("WireCrypt")));
  o.wireCrypt = wireCrypt.empty() ? files.wireCrypt : wireCrypt;
  // Sent by every attachment, embedded ones too: the server's list of attachments and the
  // close's gate tell programs apart by it.
  o.processName = platform::programPath();
  o.processId = platform::processId();
  o.noDatabaseTriggers = files.skipDatabaseTriggers;
  o.connectTimeout = files.connectTimeout;
  return o;
}

driver::Connection& SQLConnection::connection() {
  if (connection_) return *connection_;
  auto& d = loadDriver();
  // If connect() throws, connection_ stays empty and the next call goes through the whole sequence
  // again.
  connection_ = d.connect(optionsFrom(params_, files_));
  return *connection_;
}

void SQLConnection::disconnect() {
  rollback();
  connection_.reset();
}

driver::Connection& SQLConnection::createDatabase(const std::string& database, bool forcedWrites) {
  // The old attachment goes first, so a failure in a step below leaves the object unconnected.
  connection_.reset();
  auto& d = loadDriver(database);
  auto options = optionsFrom(params_, files_);
  options.forcedWrites = forcedWrites;
  connection_ = d.createDatabase(options);
  return *connection_;
}

std::unique_ptr<driver::HeldTransaction> SQLConnection::hold(int lockTimeoutSeconds) {
  return connection().hold(lockTimeoutSeconds);
}

void SQLConnection::checkStop() const {
  if (stopCheck_) stopCheck_();
}

void SQLConnection::startTransaction(int lockTimeoutSeconds) {
  connection().startTransaction(lockTimeoutSeconds);
}

void SQLConnection::startReadTransaction() {
  connection().startReadTransaction();
}

void SQLConnection::commit() {
  // A throwing check ends the call before the commit, so the transaction is left open for the
  // caller to roll back.
  checkStop();
  // Without a connection there is nothing to commit, and none is opened for it; commitRetaining()
  // would connect.
  if (connection_) connection_->commit();
}

void SQLConnection::commitRetaining() {
  checkStop();
  connection().commitRetaining();
}

void SQLConnection::rollback() {
  if (!connection_ || !connection_->inTransaction()) return;
  try {
    connection_->rollback();
  } catch (...) {
    // A lost connection has rolled back by itself.
  }
}

bool SQLConnection::inTransaction() const {
  return connection_ && connection_->inTransaction();
}

}  // namespace kestrane::db
