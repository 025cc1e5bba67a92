#pragma once
// One attachment: statements outside a transaction each run in a transaction of their own;
// prepared statements are kept by text, so a repeat is not prepared again, and a statement
// without parameters that is not kept is prepared and executed in one call.
#include <firebird/Interface.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/driver.h"
#include "db/error.h"
#include "db/firebird/fb_api.h"
#include "db/firebird/fb_holders.h"
#include "db/firebird/fb_statement.h"
#include "db/firebird/fb_statement_cache.h"
#include "db/firebird/fb_transaction.h"

namespace kestrane::db::firebird {

class FbCursor;

class FbConnection : public driver::Connection {
 public:
  FbConnection(const Api& api, Ref<::Firebird::IAttachment> attachment,
               const driver::ConnectOptions& options);
  FbConnection(const FbConnection&) = delete;
  FbConnection& operator=(const FbConnection&) = delete;
  ~FbConnection() override;

  void execute(const std::string& sql, const std::vector<Value>& params) override;
  std::unique_ptr<driver::Cursor> open(const std::string& sql, const std::vector<Value>& params,
                                       driver::Blobs blobs) override;

  void startTransaction(int lockTimeoutSeconds = -1) override;
  void startReadTransaction() override;
  void commit() override;
  void commitRetaining() override;
  void rollback() override;
  bool inTransaction() const override { return runTx_ != nullptr; }
  std::unique_ptr<driver::HeldTransaction> hold(int lockTimeoutSeconds) override;
  long prepareCount() const override { return prepares_; }
  const ServerVersion& serverVersion() const override { return server_; }
  void setServerVersion(ServerVersion server) { server_ = std::move(server); }

  const Api& api() const { return api_; }
  ::Firebird::IAttachment* attachment() const { return attachment_.get(); }
  bool trimChar() const { return options_.trimChar; }
  void forget(FbCursor* cursor) { cursors_.erase(cursor); }

 private:
  // The server ended this attachment (DELETE FROM MON$ATTACHMENTS, a database shutdown). A
  // Firebird 3 server was seen to leave such a link open and never answer on it again, so from
  // then on nothing is sent: calls fail at once, and what is left is let go of without a word
  // (the server has rolled everything back by itself).
  void checkNotGone() const;
  // After `error` of a call on this attachment; `local` is the call's own transaction.
  void noteError(const DbError& error, const std::shared_ptr<Transaction>& local = {});
  bool gone_ = false;

  void executeIn(Transaction& transaction, const std::string& sql,
                 const std::vector<Value>& params);
  void commitRun();
  std::shared_ptr<Transaction> begin(bool readOnly, int lockTimeoutSeconds = -1);
  std::shared_ptr<Transaction> catalogTransaction();
  std::shared_ptr<PreparedStatement> prepare(::Firebird::ITransaction* tx, const std::string& sql);
  // Whether `sql` (with parameters) is sent for the first time.
  bool firstSending(const std::string& sql);

  const Api& api_;
  Ref<::Firebird::IAttachment> attachment_;
  driver::ConnectOptions options_;
  std::vector<unsigned char> tpb_;
  std::vector<unsigned char> readTpb_;
  // Shared with the cursors that read in it.
  std::shared_ptr<Transaction> runTx_;
  // The reads of system tables outside a transaction, started at the first and kept.
  std::shared_ptr<Transaction> catalogTx_;
  StatementCache cache_;
  std::unordered_set<std::string> sentOnce_;
  long prepares_ = 0;
  std::set<FbCursor*> cursors_;
  // Held transactions still open: rolled back before the attachment is let go.
  std::vector<std::weak_ptr<Transaction>> held_;
  ServerVersion server_;
};

}  // namespace kestrane::db::firebird
