#pragma once
// SQLConnection1: the one connection of the program. Opened by the first statement, kept
// until the object is destroyed. Before connecting it replaces its parameter list with the
// section "Halvern" of the connections file and finds its driver through the drivers file.
#include <functional>
#include <memory>
#include <string>

#include "db/driver.h"
#include "db/param_list.h"
#include "db/trace.h"

namespace kestrane::db {

// Where a connection's settings come from, resolved once where the program starts (or where a
// stores file is read): the files, the section, and the password when the section has none.
struct SettingsFiles {
  std::string connections;  // dbxconnections.ini (or a stores file)
  std::string drivers;      // dbxdrivers.ini
  // When set, replaces the section's "Database": another database (a restored backup, an
  // archive) reached with the section's user, password and driver.
  std::string database{};
  std::string section = "Halvern";  // the section of `connections` a connect loads
  // Used when the section's Password is empty (KESTRANE_PASSWORD, or a store's PasswordEnv).
  std::string password{};
  // Wire encryption when the section has no WireCrypt (a chain's stores: "Required").
  std::string wireCrypt{};
  // Seconds a server has to answer a connect (a chain's batch); 0: the client library's own.
  int connectTimeout = 0;
  // Attach as a DBA's tool does (isql -nodbtriggers): the database's own ON CONNECT triggers
  // do not run, so a closed store's gate does not refuse it. SYSDBA and the owner only.
  bool skipDatabaseTriggers = false;
};

// KESTRANE_CONNECTIONS_FILE / KESTRANE_DRIVERS_FILE, else the files in the program's folder;
// the password from KESTRANE_PASSWORD.
SettingsFiles defaultSettingsFiles();

// The section's lines as a connect loads them (the whole list replaced, "Database" replaced by
// the override when one is set). Throws as a connect does when the file is missing.
ParamList loadConnectionParams(const SettingsFiles& files);

// The password a connect sends, and gbak gets: the list's, else the settings' own.
std::string passwordFor(const ParamList& params, const SettingsFiles& files);

// The built-in parameter list; the password comes from KESTRANE_PASSWORD (default empty).
ParamList builtInParams();

class SQLConnection {
 public:
  explicit SQLConnection(SettingsFiles files = defaultSettingsFiles());
  ~SQLConnection();
  SQLConnection(const SQLConnection&) = delete;
  SQLConnection& operator=(const SQLConnection&) = delete;

  const std::string& connectionName() const { return connectionName_; }
  // The list in force: the built-in one until the first connect, the section's after it.
  const ParamList& params() const { return params_; }
  const SettingsFiles& settingsFiles() const { return files_; }

  bool connected() const { return connection_ != nullptr; }
  // Connects if not yet connected (the connect sequence), then gives the driver connection.
  driver::Connection& connection();
  // Lets go of the attachment (a transaction still open is rolled back); the next
  // connection() connects again. Queries on this connection must be closed first.
  void disconnect();

  // The run transaction: while it is open, statements run inside it instead of committing
  // one by one.
  // lockTimeoutSeconds as for the driver: -1 the settings' WaitOnLocks, 0 no wait, n seconds.
  void startTransaction(int lockTimeoutSeconds = -1);
  // A read-only transaction for a group of reads (see ReadTransaction).
  void startReadTransaction();
  void commit();
  // Commits and goes on in the same transaction (see driver::Connection::commitRetaining).
  void commitRetaining();
  void rollback();  // never throws; a no-op without a transaction
  bool inTransaction() const;

  // A transaction beside the current one on the same attachment (see driver::HeldTransaction).
  std::unique_ptr<driver::HeldTransaction> hold(int lockTimeoutSeconds);

  // Called before every statement, read and commit of this connection while set: a close
  // sets one that throws once it is asked to stop, so it ends between two statements.
  void setStopCheck(std::function<void()> check) { stopCheck_ = std::move(check); }
  void checkStop() const;

  void setTrace(TraceSink* sink) { trace_ = sink; }
  TraceSink* trace() const { return trace_; }

  // Makes an empty database and connects to it (demo and test databases). The parameter
  // list is loaded as for a connect; `database`, when given, replaces its "Database".
  // Forced writes off suits only databases that may be lost (test templates).
  driver::Connection& createDatabase(const std::string& database = {}, bool forcedWrites = true);

 private:
  driver::Driver& loadDriver(const std::string& databaseOverride = {});

  std::string connectionName_;
  SettingsFiles files_;
  ParamList params_;
  TraceSink* trace_ = nullptr;
  std::function<void()> stopCheck_;
  void* library_ = nullptr;
  driver::Driver* driver_ = nullptr;  // owned by the library
  std::unique_ptr<driver::Connection> connection_;
};

}  // namespace kestrane::db
