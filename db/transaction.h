#pragma once
// One transaction on SQLConnection1, as a scope: begun when made, committed only when asked,
// rolled back when the scope is left without a commit (an error, a return). While it is open
// every statement of the connection runs inside it instead of committing by itself.
//
// A scope made while another transaction is open joins it: its statements belong to the outer
// transaction, which alone commits or rolls them back. A phase that groups its statements (a
// kept list, the index statistics) therefore works the same inside the run transaction.
#include "db/sql_connection.h"

namespace kestrane::db {

// One transaction: begun when made, committed only when asked, rolled back when the scope is
// left without a commit (an error, a return). While it is open every statement of the
// connection runs inside it instead of committing by itself.
class Transaction {
 public:
  // lockTimeoutSeconds: -1 waits on locks as the settings say, 0 fails at once on a lock,
  // n > 0 waits at most n seconds (ignored when joining: the outer transaction's rule holds).
  explicit Transaction(SQLConnection& connection, int lockTimeoutSeconds = -1)
      : connection_(connection), joined_(connection.inTransaction()) {
    if (!joined_) connection_.startTransaction(lockTimeoutSeconds);
  }
  ~Transaction() {
    if (!done_ && !joined_) connection_.rollback();  // never throws
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    if (!joined_) connection_.commit();
    done_ = true;
  }
  // Commits what the scope did so far and goes on in it: one round trip instead of a commit
  // and a new scope. Made for a table's CREATE before its fill (the table is usable once
  // committed); anything the scope ran a statement on stays in use until it ends. Joined to
  // an outer transaction it does nothing: the outer one alone commits.
  void commitRetaining() {
    if (!joined_ && !done_) connection_.commitRetaining();
  }

 private:
  SQLConnection& connection_;
  bool joined_;
  bool done_ = false;
};

// A group of reads in one read-only transaction: to a server its start and its end are one
// round trip each, instead of one each per read. Inside a transaction already open (the run
// transaction) the reads run there and the scope does nothing. A write inside it fails.
class ReadTransaction {
 public:
  explicit ReadTransaction(SQLConnection& connection)
      : connection_(connection), owned_(!connection.inTransaction()) {
    if (owned_) connection_.startReadTransaction();
  }
  ~ReadTransaction() {
    // Nothing was written: ending it any way is the same. A result still open keeps reading
    // in it until it is closed.
    if (owned_) connection_.rollback();  // never throws
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SQLConnection& connection_;
  bool owned_;
};

}  // namespace kestrane::db
