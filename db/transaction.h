#pragma once
// Transactions on SQLConnection1 as scopes.
#include "db/sql_connection.h"

namespace kestrane::db {

// One transaction: begun when made, committed only when asked, rolled back when the scope is
// left without a commit (an error, a return). While it is open every statement of the
// connection runs inside it instead of committing by itself.
class Transaction {
 public:
  explicit Transaction(SQLConnection& connection) : connection_(connection) {
    connection_.startTransaction();
  }
  ~Transaction() {
    if (!done_) connection_.rollback();  // never throws
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    connection_.commit();
    done_ = true;
  }

 private:
  SQLConnection& connection_;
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
