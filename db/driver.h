#pragma once
// The boundary between the connection (db/) and a driver shared library (db/firebird/).
// A driver library exports one C entry function (named by GetDriverFunc in the drivers file)
// of type GetDriverFunc. Texts crossing this boundary are bytes, already in the server's
// encoding; errors cross it as kestrane::db::DbError.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "db/server_version.h"
#include "db/value.h"

namespace kestrane::db::driver {

struct ConnectOptions {
  std::string database;  // plain path: embedded; host:path or host/port:path: a server
  std::string user;
  std::string password;
  std::string role;
  int dialect = 3;
  bool waitOnLocks = true;
  bool commitRetain = false;
  bool readCommitted = true;  // "repeatableread" gives snapshot; anything else read committed
  std::string serverCharSet;  // empty: none declared, bytes pass unchanged
  bool trimChar = false;
  bool forcedWrites = true;  // only for createDatabase: off for throwaway test databases
  // The program the server shows (MON$REMOTE_PROCESS) and that database triggers see; a
  // server client sends its own when this is empty, an embedded attachment then has none.
  std::string processName;
  long processId = 0;
  bool noDatabaseTriggers = false;  // isc_dpb_no_db_triggers
  // Firebird 3's wire encryption for a server connection: "Required" refuses a server that will
  // not encrypt, "Enabled" encrypts when the server offers it, "Disabled" never; empty: the
  // client library's own setting.
  std::string wireCrypt;
  // Seconds the server has to answer the connect (the client's ConnectionTimeout for this
  // attachment alone); 0: the client library's own setting.
  int connectTimeout = 0;
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  // Column names as the server gives them (aliases), in order.
  virtual const std::vector<std::string>& columns() const = 0;
  // Next row into `row`; false at the end (the cursor is then finished). On a cursor opened
  // with Blobs::onDemand a blob column holds null until readBlob() reads it.
  virtual bool fetch(std::vector<Value>& row) = 0;
  // Blobs::onDemand: whether column `column` of the current row holds a blob not read yet,
  // and its bytes (each read is a round trip or two to a server; a read no one asks for
  // costs nothing).
  virtual bool blobPending(std::size_t column) const = 0;
  virtual std::string readBlob(std::size_t column) = 0;
};

// A second transaction on the same attachment, held open until it goes (then rolled back): a
// lock it takes lives exactly as long as the attachment that does the work, so whatever ends
// that attachment (a kill, a lost link, a DBA deleting it) also ends the lock, and never the
// lock alone.
class HeldTransaction {
 public:
  virtual ~HeldTransaction() = default;
  virtual void execute(const std::string& sql, const std::vector<Value>& params) = 0;
};

// Whether a cursor reads the blob columns of each row as it fetches it, or when asked.
enum class Blobs { withRow, onDemand };

class Connection {
 public:
  virtual ~Connection() = default;
  // Runs a non-query. Outside a transaction it runs in its own transaction, committed at
  // once (a failing commit is a failing statement); inside one it runs there.
  virtual void execute(const std::string& sql, const std::vector<Value>& params) = 0;
  // Opens a query. Outside a transaction the cursor owns a read-only transaction that ends
  // with the cursor; inside one it reads there.
  virtual std::unique_ptr<Cursor> open(const std::string& sql, const std::vector<Value>& params,
                                       Blobs blobs = Blobs::withRow) = 0;

  // lockTimeoutSeconds: -1 waits on locks as the settings say, 0 never waits, n > 0 waits at
  // most n seconds and then fails as a lock conflict (metadata switches on a table in use).
  virtual void startTransaction(int lockTimeoutSeconds = -1) = 0;
  // A read-only one, for a group of reads; a write inside it fails.
  virtual void startReadTransaction() = 0;
  virtual void commit() = 0;
  // Commits what the transaction did and goes on in it, in one round trip instead of a commit
  // and a start: what it made is usable from then on (a table created in a transaction is
  // not, until that commits). Objects it used stay in use until it ends: a DROP of one of them
  // fails meanwhile.
  virtual void commitRetaining() = 0;
  virtual void rollback() = 0;
  virtual bool inTransaction() const = 0;

  // A transaction beside the current one (lockTimeoutSeconds as for startTransaction). The
  // connection must outlive it; a connection that goes first rolls it back.
  virtual std::unique_ptr<HeldTransaction> hold(int lockTimeoutSeconds) = 0;

  // Statements prepared so far (the prepared-statement cache saves repeats).
  virtual long prepareCount() const = 0;

  // The server and database as read at connect.
  virtual const ServerVersion& serverVersion() const = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::unique_ptr<Connection> connect(const ConnectOptions& options) = 0;
  // Creates a new, empty database (dialect 3, page size 8192) and connects to it.
  virtual std::unique_ptr<Connection> createDatabase(const ConnectOptions& options) = 0;
};

// vendorLib: the client library to load (VendorLib). On failure the function returns null
// and writes the message ("Unable to Load <lib>") into error.
extern "C" using GetDriverFunc =
    Driver * (*)(const char* vendorLib, char* error, unsigned errorSize);

}  // namespace kestrane::db::driver
