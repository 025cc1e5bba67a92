#include "db/firebird/fb_connection.h"

#include <ibase.h>

#include <cstdint>

#include "db/error.h"
#include "db/firebird/fb_cursor.h"
#include "db/firebird/fb_input_message.h"
#include "db/firebird/fb_row_format.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using namespace ::Firebird;

namespace {

std::vector<unsigned char> transactionParameters(const driver::ConnectOptions& options,
                                                 int lockTimeoutSeconds = -1) {
  std::vector<unsigned char> tpb = {isc_tpb_version3, isc_tpb_write};
  if (options.readCommitted) {
    tpb.push_back(isc_tpb_read_committed);
    tpb.push_back(isc_tpb_rec_version);
  } else {
    tpb.push_back(isc_tpb_concurrency);
  }
  if (lockTimeoutSeconds == 0 || (lockTimeoutSeconds < 0 && !options.waitOnLocks)) {
    tpb.push_back(isc_tpb_nowait);
  } else {
    tpb.push_back(isc_tpb_wait);
    if (lockTimeoutSeconds > 0) {
      tpb.push_back(isc_tpb_lock_timeout);
      tpb.push_back(sizeof(std::int32_t));
      for (int i = 0; i < 4; ++i)
        tpb.push_back(static_cast<unsigned char>((lockTimeoutSeconds >> (8 * i)) & 0xff));
    }
  }
  return tpb;
}

}  // namespace

FbConnection::FbConnection(const Api& api, Ref<IAttachment> attachment,
                           const driver::ConnectOptions& options)
    : api_(api),
      attachment_(std::move(attachment)),
      options_(options),
      tpb_(transactionParameters(options)) {}

FbConnection::~FbConnection() {
  for (auto* cursor : cursors_) cursor->detach();
  cursors_.clear();
  cached_.reset();
  runTx_.reset();  // a run transaction never committed rolls back
  endQuietly(api_, attachment_, [](IAttachment* a, Status& st) { a->detach(&st); });
}

void FbConnection::execute(const std::string& sql, const std::vector<Value>& params) {
  // Outside the run transaction: a transaction of its own, rolled back if anything fails.
  const bool ownsTx = !runTx_;
  auto tx = ownsTx ? begin() : runTx_;
  auto statement = prepare(tx->get(), sql);
  InputMessage in(api_, statement->get(), params);
  Status st(api_);
  statement->get()->execute(&st, tx->get(), in.metadata(), in.data(), nullptr, nullptr);
  // Some DDL errors only surface at commit: a failing commit is a failing statement.
  if (ownsTx) tx->commit();
}

std::unique_ptr<driver::Cursor> FbConnection::open(const std::string& sql,
                                                   const std::vector<Value>& params) {
  const bool ownsTx = !runTx_;
  auto tx = ownsTx ? begin() : runTx_;
  auto statement = prepare(tx->get(), sql);
  InputMessage in(api_, statement->get(), params);
  RowFormat format(api_, statement->get());
  Status st(api_);
  Ref<IResultSet> rs(
      statement->get()->openCursor(&st, tx->get(), in.metadata(), in.data(), format.metadata(), 0));
  auto cursor = std::make_unique<FbCursor>(*this, std::move(statement), std::move(tx), ownsTx,
                                           std::move(format), std::move(rs));
  cursors_.insert(cursor.get());
  return cursor;
}

void FbConnection::startTransaction(int lockTimeoutSeconds) {
  if (runTx_) throw kestrane::Error("A transaction is already open");
  runTx_ = begin(lockTimeoutSeconds);
}

void FbConnection::commit() {
  if (!runTx_) return;
  // Retaining matters only to cursors still reading in the transaction; they end it when
  // they go.
  if (options_.commitRetain && runTx_.use_count() > 1)
    runTx_->commitRetaining();
  else
    runTx_->commit();
  runTx_.reset();
}

void FbConnection::rollback() {
  if (!runTx_) return;
  auto tx = std::move(runTx_);
  tx->rollback();
}

std::shared_ptr<Transaction> FbConnection::begin(int lockTimeoutSeconds) {
  if (lockTimeoutSeconds >= 0)
    return std::make_shared<Transaction>(api_, attachment_.get(),
                                         transactionParameters(options_, lockTimeoutSeconds));
  return std::make_shared<Transaction>(api_, attachment_.get(), tpb_);
}

// One entry: the same text again reuses the prepared handle. Any other text frees the cached
// one first, since Firebird refuses to drop or alter an object that a prepared statement of
// this attachment still holds.
std::shared_ptr<PreparedStatement> FbConnection::prepare(ITransaction* tx, const std::string& sql) {
  if (cached_ && cachedText_ == sql) return cached_;
  cached_.reset();
  cachedText_.clear();
  cached_ = std::make_shared<PreparedStatement>(api_, attachment_.get(), tx, sql, options_.dialect);
  ++prepares_;
  cachedText_ = sql;
  return cached_;
}

}  // namespace kestrane::db::firebird
