#pragma once
// One transaction on SQLConnection1, as a scope: begun when made, committed only when asked,
// rolled back when the scope is left without a commit (an error, a return). While it is open
// every statement of the connection runs inside it instead of committing by itself.
#include "db/sql_connection.h"

namespace kestrane::db {

class Transaction {
 public:
  // lockTimeoutSeconds: -1 waits on locks as the settings say, 0 fails at once on a lock,
  // n > 0 waits at most n seconds.
  explicit Transaction(SQLConnection& connection, int lockTimeoutSeconds = -1)
      : connection_(connection) {
    connection_.startTransaction(lockTimeoutSeconds);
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

}  // namespace kestrane::db
