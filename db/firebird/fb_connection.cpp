#include "db/firebird/fb_connection.h"

#include <ibase.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "db/error.h"
#include "db/firebird/fb_cursor.h"
#include "db/firebird/fb_input_message.h"
#include "db/firebird/fb_row_format.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using namespace ::Firebird;

namespace {

// Enough for every text a run sends more than once (the counts of the pre-flight and the
// report, the repeated statements); the least recently used beyond it are freed.
constexpr std::size_t kCachedStatements = 128;
// Texts with parameters sent once so far (not prepared): the second sending prepares and keeps.
constexpr std::size_t kRememberedTexts = 256;

std::vector<unsigned char> transactionParameters(const driver::ConnectOptions& options,
                                                 bool readOnly, int lockTimeoutSeconds = -1) {
  std::vector<unsigned char> tpb = {
      isc_tpb_version3, static_cast<unsigned char>(readOnly ? isc_tpb_read : isc_tpb_write)};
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

class FbHeldTransaction : public driver::HeldTransaction {
 public:
  FbHeldTransaction(const Api& api, IAttachment* attachment, std::shared_ptr<Transaction> tx,
                    int dialect)
      : api_(api), attachment_(attachment), tx_(std::move(tx)), dialect_(dialect) {}
  ~FbHeldTransaction() override = default;  // a transaction never committed rolls back

  void execute(const std::string& sql, const std::vector<Value>& params) override {
    if (!tx_->get()) throw kestrane::Error("The held transaction has ended");
    Status st(api_);
    if (params.empty()) {
      attachment_->execute(&st, tx_->get(), static_cast<unsigned>(sql.size()), sql.data(), dialect_,
                           nullptr, nullptr, nullptr, nullptr);
      return;
    }
    PreparedStatement statement(api_, attachment_, tx_->get(), sql, dialect_);
    InputMessage in(api_, statement.get(), params);
    statement.get()->execute(&st, tx_->get(), in.metadata(), in.data(), nullptr, nullptr);
  }

 private:
  const Api& api_;
  IAttachment* attachment_;
  std::shared_ptr<Transaction> tx_;
  int dialect_;
};

}  // namespace

FbConnection::FbConnection(const Api& api, Ref<IAttachment> attachment,
                           const driver::ConnectOptions& options)
    : api_(api),
      attachment_(std::move(attachment)),
      options_(options),
      tpb_(transactionParameters(options, false)),
      readTpb_(transactionParameters(options, true)),
      cache_(kCachedStatements) {}

namespace {

// The prepared statements of an attachment the server ended: freeing them would talk to the
// server, so they stay, reachable, until the process ends.
void keepUntilExit(StatementCache&& cache) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<StatementCache>>();  // never freed
  std::lock_guard lock(mutex);
  kept->push_back(std::make_unique<StatementCache>(std::move(cache)));
}

}  // namespace

FbConnection::~FbConnection() {
  for (auto* cursor : cursors_) cursor->detach();
  cursors_.clear();
  if (gone_) {
    // Nothing more goes to the server: the statements and the attachment are left as they are
    // (the process lets go of them when it ends).
    keepUntilExit(std::move(cache_));
    attachment_.ended();
    return;
  }
  cache_.clear();
  for (auto& weak : held_) {
    if (auto tx = weak.lock(); tx && tx->get()) {
      try {
        tx->rollback();
      } catch (...) {
        // A lost connection has let go of it already.
      }
    }
  }
  runTx_.reset();  // a transaction never committed rolls back
  catalogTx_.reset();
  endQuietly(api_, attachment_, [](IAttachment* a, Status& st) { a->detach(&st); });
}

void FbConnection::checkNotGone() const {
  if (gone_)
    throw DbError(ErrorKind::attachmentEnded,
                  "dbExpress Error: Firebird error " + std::to_string(kIscAttachmentShutdown) +
                      "\nSQL Server Error: connection shutdown (the server ended this attachment "
                      "earlier)",
                  kIscAttachmentShutdown, "08003");
}

void FbConnection::noteError(const DbError& error, const std::shared_ptr<Transaction>& local) {
  if (error.kind() != ErrorKind::attachmentEnded) return;
  gone_ = true;
  if (local) local->abandon();
  if (runTx_) runTx_->abandon();
  if (catalogTx_) catalogTx_->abandon();
  for (auto& weak : held_)
    if (auto tx = weak.lock()) tx->abandon();
}

void FbConnection::execute(const std::string& sql, const std::vector<Value>& params) {
  checkNotGone();
  if (changesMetadata(sql)) cache_.clearButCatalogReads();
  // Outside a transaction: a transaction of its own, rolled back if anything fails.
  const bool ownsTx = !runTx_;
  std::shared_ptr<Transaction> tx;
  try {
    tx = ownsTx ? begin(false) : runTx_;
    executeIn(*tx, sql, params);
    // Some DDL errors only surface at commit: a failing commit is a failing statement.
    if (ownsTx) tx->commit();
  } catch (const DbError& e) {
    noteError(e, tx);
    throw;
  }
}

void FbConnection::executeIn(Transaction& transaction, const std::string& sql,
                             const std::vector<Value>& params) {
  Transaction* tx = &transaction;
  Status st(api_);
  // A statement without parameters, or one with parameters sent for the first time, is
  // prepared and executed in one call (one round trip to a server instead of two); one sent
  // again is prepared then and kept, so a repeat costs one round trip either way. The
  // transaction it answers with is the one given: no COMMIT or SET TRANSACTION is sent.
  if (!cache_.contains(sql) && (params.empty() || firstSending(sql))) {
    InputMessage in(api_, params);
    attachment_->execute(&st, tx->get(), static_cast<unsigned>(sql.size()), sql.data(),
                         options_.dialect, in.metadata(), in.data(), nullptr, nullptr);
  } else {
    auto statement = prepare(tx->get(), sql);
    InputMessage in(api_, statement->get(), params);
    statement->get()->execute(&st, tx->get(), in.metadata(), in.data(), nullptr, nullptr);
  }
}

std::unique_ptr<driver::Cursor> FbConnection::open(const std::string& sql,
                                                   const std::vector<Value>& params,
                                                   driver::Blobs blobs) {
  checkNotGone();
  // Outside a transaction a read of the system tables reads in the catalog transaction, kept
  // open (no start and commit for each); any other read in one of its own.
  const bool catalog = !runTx_ && readsCatalogOnly(sql) && !readsMonitoring(sql);
  const bool ownsTx = !runTx_ && !catalog;
  std::shared_ptr<Transaction> tx;
  std::shared_ptr<PreparedStatement> statement;
  std::optional<RowFormat> format;
  Ref<IResultSet> rs;
  try {
    tx = runTx_ ? runTx_ : catalog ? catalogTransaction() : begin(true);
    statement = prepare(tx->get(), sql);
    InputMessage in(api_, statement->get(), params);
    format.emplace(api_, statement->get());
    Status st(api_);
    rs = Ref<IResultSet>(statement->get()->openCursor(&st, tx->get(), in.metadata(), in.data(),
                                                      format->metadata(), 0));
  } catch (const DbError& e) {
    noteError(e, tx);
    throw;
  }
  auto cursor = std::make_unique<FbCursor>(*this, std::move(statement), std::move(tx), ownsTx,
                                           std::move(*format), std::move(rs), blobs);
  cursors_.insert(cursor.get());
  return cursor;
}

void FbConnection::startTransaction(int lockTimeoutSeconds) {
  checkNotGone();
  if (runTx_) throw kestrane::Error("A transaction is already open");
  try {
    runTx_ = begin(false, lockTimeoutSeconds);
  } catch (const DbError& e) {
    noteError(e);
    throw;
  }
}

void FbConnection::startReadTransaction() {
  checkNotGone();
  if (runTx_) throw kestrane::Error("A transaction is already open");
  try {
    runTx_ = begin(true);
  } catch (const DbError& e) {
    noteError(e);
    throw;
  }
}

void FbConnection::commit() {
  if (!runTx_) return;
  checkNotGone();
  try {
    commitRun();
  } catch (const DbError& e) {
    noteError(e);
    throw;
  }
}

void FbConnection::commitRetaining() {
  if (!runTx_) throw kestrane::Error("No transaction is open");
  checkNotGone();
  try {
    runTx_->commitRetaining();
  } catch (const DbError& e) {
    noteError(e);
    throw;
  }
}

void FbConnection::commitRun() {
  // A read-only transaction has nothing to commit: a cursor still reading in it ends it when
  // it goes.
  if (runTx_->readOnly() && runTx_.use_count() > 1) {
    runTx_.reset();
    return;
  }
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
  if (gone_) {
    tx->abandon();
    return;
  }
  if (tx->readOnly() && tx.use_count() > 1) return;
  tx->rollback();
}

std::unique_ptr<driver::HeldTransaction> FbConnection::hold(int lockTimeoutSeconds) {
  checkNotGone();
  std::erase_if(held_, [](const std::weak_ptr<Transaction>& t) { return t.expired(); });
  auto tx = std::make_shared<Transaction>(
      api_, attachment_.get(), transactionParameters(options_, false, lockTimeoutSeconds));
  held_.push_back(tx);
  return std::make_unique<FbHeldTransaction>(api_, attachment_.get(), std::move(tx),
                                             options_.dialect);
}

// Read-only and read committed: it sees every commit as it happens, holds back no garbage
// collection (Firebird starts such a transaction committed) and, reading only system tables,
// holds no user table a DROP would find in use. The monitoring tables are not read in it: their
// snapshot lasts as long as the transaction.
std::shared_ptr<Transaction> FbConnection::catalogTransaction() {
  if (!catalogTx_)
    catalogTx_ = std::make_shared<Transaction>(
        api_, attachment_.get(),
        std::vector<unsigned char>{isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                   isc_tpb_rec_version, isc_tpb_nowait},
        true);
  return catalogTx_;
}

std::shared_ptr<Transaction> FbConnection::begin(bool readOnly, int lockTimeoutSeconds) {
  if (lockTimeoutSeconds >= 0)
    return std::make_shared<Transaction>(
        api_, attachment_.get(), transactionParameters(options_, readOnly, lockTimeoutSeconds),
        readOnly);
  return std::make_shared<Transaction>(api_, attachment_.get(), readOnly ? readTpb_ : tpb_,
                                       readOnly);
}

bool FbConnection::firstSending(const std::string& sql) {
  // Bounded: past the limit a text is taken as new again (one prepare more at worst).
  if (sentOnce_.size() >= kRememberedTexts) sentOnce_.clear();
  return sentOnce_.insert(sql).second;
}

std::shared_ptr<PreparedStatement> FbConnection::prepare(ITransaction* tx, const std::string& sql) {
  if (auto cached = cache_.find(sql)) return cached;
  auto statement =
      std::make_shared<PreparedStatement>(api_, attachment_.get(), tx, sql, options_.dialect);
  ++prepares_;
  cache_.insert(sql, statement);
  return statement;
}

}  // namespace kestrane::db::firebird
