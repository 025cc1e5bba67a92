// The Firebird driver: a shared library loaded by name, entered through
// getSQLDriverINTERBASE. It loads the client library (VendorLib) itself and speaks the
// Firebird OO API. Every status is turned into a DbError in one place: check().
#include <dlfcn.h>
#include <ibase.h>

#include <cstring>
#include <firebird/Interface.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "db/driver.h"
#include "db/error.h"

namespace kestrane::db::firebird {
namespace {

using namespace ::Firebird;
using kestrane::db::DbError;
namespace drv = kestrane::db::driver;

struct Api {
  IMaster* master = nullptr;
  IProvider* provider = nullptr;
  IUtil* util = nullptr;
};

// A status vector of our own per call site; check() throws on error.
class Status {
 public:
  explicit Status(const Api& api) : api_(api), raw_(api.master->getStatus()), wrapper_(raw_) {}
  ~Status() { raw_->dispose(); }
  CheckStatusWrapper* operator&() { return &wrapper_; }
  CheckStatusWrapper* get() { return &wrapper_; }

  void check() {
    if (!(wrapper_.getState() & IStatus::STATE_ERRORS)) return;
    throw error();
  }

  DbError error() {
    std::vector<char> buffer(1024);
    for (;;) {
      unsigned n = api_.util->formatStatus(buffer.data(), buffer.size(), &wrapper_);
      if (n < buffer.size() - 1 || buffer.size() >= (1u << 20)) break;
      buffer.resize(buffer.size() * 4);
    }
    std::string serverText(buffer.data());
    const intptr_t* errors = wrapper_.getErrors();
    long code = (errors && errors[0] == isc_arg_gds) ? static_cast<long>(errors[1]) : 0;
    wrapper_.init();
    return DbError("dbExpress Error: Firebird error " + std::to_string(code) +
                       "\nSQL Server Error: " + serverText,
                   code);
  }

  void clear() { wrapper_.init(); }

 private:
  const Api& api_;
  IStatus* raw_;
  CheckStatusWrapper wrapper_;
};

// A prepared statement, shared by the cache and any cursor still reading from it, so the
// cache can move on while a result is open.
class Prepared {
 public:
  Prepared(const Api& api, IStatement* stmt) : api_(api), stmt_(stmt) {}
  ~Prepared() {
    Status st(api_);
    stmt_->free(&st);
    if (st.get()->getState() & IStatus::STATE_ERRORS) stmt_->release();
  }
  IStatement* get() const { return stmt_; }

 private:
  const Api& api_;
  IStatement* stmt_;
};

class FbConnection;

// Fills a message buffer from a metadata and reads values back from one.
struct Message {
  IMessageMetadata* meta = nullptr;
  std::vector<unsigned char> buffer;

  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() {
    if (meta) meta->release();
  }
};

class FbCursor : public drv::Cursor {
 public:
  FbCursor(FbConnection& owner, std::shared_ptr<Prepared> prepared, ITransaction* tx,
           bool ownsTx, IResultSet* rs, std::unique_ptr<Message> out,
           std::vector<std::string> columns);
  ~FbCursor() override;
  const std::vector<std::string>& columns() const override { return columns_; }
  bool fetch(std::vector<Value>& row) override;
  void detach();  // the connection is going away

 private:
  FbConnection* owner_;
  std::shared_ptr<Prepared> prepared_;
  ITransaction* tx_;
  bool ownsTx_;
  IResultSet* rs_;
  std::unique_ptr<Message> out_;
  std::vector<std::string> columns_;
  bool finished_ = false;
};

unsigned baseType(unsigned t) { return t & ~1u; }

// The builder keeps a field's old length when its type changes: set both.
void setNumeric(IMetadataBuilder* builder, Status& st, unsigned index, unsigned type) {
  builder->setType(st.get(), index, type + 1);
  builder->setLength(st.get(), index, 8);
  builder->setScale(st.get(), index, 0);
}

class FbConnection : public drv::Connection {
 public:
  FbConnection(const Api& api, IAttachment* att, const drv::ConnectOptions& options)
      : api_(api), att_(att), options_(options) {
    buildTpb();
  }

  ~FbConnection() override {
    for (auto* c : cursors_) c->detach();
    cursors_.clear();
    cached_.reset();
    Status st(api_);
    if (runTx_) {
      runTx_->rollback(&st);
      st.clear();
    }
    att_->detach(&st);
    if (st.get()->getState() & IStatus::STATE_ERRORS) att_->release();
  }

  const Api& api() const { return api_; }
  IAttachment* attachment() const { return att_; }
  bool trimChar() const { return options_.trimChar; }
  void forget(FbCursor* c) { cursors_.erase(c); }

  void execute(const std::string& sql, const std::vector<Value>& params) override {
    ITransaction* tx = runTx_ ? runTx_ : begin();
    try {
      auto prepared = prepare(tx, sql);
      Status st(api_);
      auto in = inputMessage(prepared->get(), params);
      prepared->get()->execute(&st, tx, in->meta, in->meta ? in->buffer.data() : nullptr,
                               nullptr, nullptr);
      st.check();
    } catch (...) {
      if (!runTx_) rollbackQuietly(tx);
      throw;
    }
    if (!runTx_) {
      // Some DDL errors only surface at commit: a failing commit is a failing statement.
      Status st(api_);
      tx->commit(&st);
      if (st.get()->getState() & IStatus::STATE_ERRORS) {
        auto e = st.error();
        rollbackQuietly(tx);
        throw e;
      }
    }
  }

  std::unique_ptr<drv::Cursor> open(const std::string& sql,
                                    const std::vector<Value>& params) override {
    const bool ownsTx = runTx_ == nullptr;
    ITransaction* tx = runTx_ ? runTx_ : begin();
    try {
      auto prepared = prepare(tx, sql);
      Status st(api_);
      auto in = inputMessage(prepared->get(), params);
      auto out = outputMessage(prepared->get());
      std::vector<std::string> columns;
      unsigned count = out->meta->getCount(&st);
      st.check();
      for (unsigned i = 0; i < count; ++i) {
        const char* alias = out->meta->getAlias(&st, i);
        st.check();
        columns.emplace_back(alias ? alias : "");
      }
      IResultSet* rs = prepared->get()->openCursor(
          &st, tx, in->meta, in->meta ? in->buffer.data() : nullptr, out->meta, 0);
      st.check();
      auto cursor = std::make_unique<FbCursor>(*this, prepared, tx, ownsTx, rs, std::move(out),
                                               std::move(columns));
      cursors_.insert(cursor.get());
      return cursor;
    } catch (...) {
      if (ownsTx) rollbackQuietly(tx);
      throw;
    }
  }

  void startTransaction() override {
    if (runTx_) throw kestrane::Error("A transaction is already open");
    runTx_ = begin();
  }

  void commit() override {
    if (!runTx_) return;
    Status st(api_);
    runTx_->commit(&st);
    st.check();
    runTx_ = nullptr;
  }

  void rollback() override {
    if (!runTx_) return;
    ITransaction* tx = runTx_;
    runTx_ = nullptr;
    Status st(api_);
    tx->rollback(&st);
    if (st.get()->getState() & IStatus::STATE_ERRORS) {
      tx->release();
      throw st.error();
    }
  }

  bool inTransaction() const override { return runTx_ != nullptr; }
  long prepareCount() const override { return prepares_; }

  void rollbackQuietly(ITransaction* tx) {
    Status st(api_);
    tx->rollback(&st);
    if (st.get()->getState() & IStatus::STATE_ERRORS) tx->release();
  }

  void commitQuietly(ITransaction* tx) {
    Status st(api_);
    tx->commit(&st);
    if (st.get()->getState() & IStatus::STATE_ERRORS) rollbackQuietly(tx);
  }

 private:
  void buildTpb() {
    tpb_ = {isc_tpb_version3, isc_tpb_write};
    if (options_.readCommitted) {
      tpb_.push_back(isc_tpb_read_committed);
      tpb_.push_back(isc_tpb_rec_version);
    } else {
      tpb_.push_back(isc_tpb_concurrency);
    }
    tpb_.push_back(options_.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
  }

  ITransaction* begin() {
    Status st(api_);
    ITransaction* tx = att_->startTransaction(&st, tpb_.size(), tpb_.data());
    st.check();
    return tx;
  }

  // One entry: the same text again reuses the prepared handle. Any other text frees the
  // cached one first, since Firebird refuses to drop or alter an object that a prepared
  // statement of this attachment still holds.
  std::shared_ptr<Prepared> prepare(ITransaction* tx, const std::string& sql) {
    if (cached_ && cachedText_ == sql) return cached_;
    cached_.reset();
    cachedText_.clear();
    Status st(api_);
    IStatement* stmt = att_->prepare(&st, tx, sql.size(), sql.data(), options_.dialect,
                                     IStatement::PREPARE_PREFETCH_METADATA);
    st.check();
    ++prepares_;
    cached_ = std::make_shared<Prepared>(api_, stmt);
    cachedText_ = sql;
    return cached_;
  }

  std::unique_ptr<Message> inputMessage(IStatement* stmt, const std::vector<Value>& params) {
    auto msg = std::make_unique<Message>();
    Status st(api_);
    IMessageMetadata* declared = stmt->getInputMetadata(&st);
    st.check();
    unsigned count = declared->getCount(&st);
    if (count != params.size()) {
      declared->release();
      throw kestrane::Error("The statement has " + std::to_string(count) +
                            " parameters, but " + std::to_string(params.size()) +
                            " values were given");
    }
    if (count == 0) {
      declared->release();
      return msg;
    }
    IMetadataBuilder* builder = declared->getBuilder(&st);
    declared->release();
    st.check();
    for (unsigned i = 0; i < count; ++i) {
      const Value& v = params[i];
      if (const auto* s = std::get_if<std::string>(&v)) {
        builder->setType(&st, i, SQL_VARYING + 1);
        builder->setLength(&st, i, s->empty() ? 1 : static_cast<unsigned>(s->size()));
        builder->setCharSet(&st, i, 0);  // NONE: the bytes pass unchanged
      } else if (std::holds_alternative<std::int64_t>(v)) {
        setNumeric(builder, st, i, SQL_INT64);
      } else if (std::holds_alternative<double>(v)) {
        setNumeric(builder, st, i, SQL_DOUBLE);
      }
      st.check();
    }
    msg->meta = builder->getMetadata(&st);
    builder->release();
    st.check();
    msg->buffer.assign(msg->meta->getMessageLength(&st), 0);
    st.check();
    for (unsigned i = 0; i < count; ++i) {
      unsigned char* base = msg->buffer.data();
      unsigned offset = msg->meta->getOffset(&st, i);
      unsigned nullOffset = msg->meta->getNullOffset(&st, i);
      st.check();
      const Value& v = params[i];
      *reinterpret_cast<short*>(base + nullOffset) = isNull(v) ? -1 : 0;
      if (const auto* s = std::get_if<std::string>(&v)) {
        *reinterpret_cast<unsigned short*>(base + offset) = static_cast<unsigned short>(s->size());
        std::memcpy(base + offset + 2, s->data(), s->size());
      } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        std::memcpy(base + offset, n, sizeof *n);
      } else if (const auto* d = std::get_if<double>(&v)) {
        std::memcpy(base + offset, d, sizeof *d);
      }
    }
    return msg;
  }

  // The columns as we read them: integers without scale as INT64, every other number as
  // DOUBLE, dates and times as text; texts and blobs as bytes.
  std::unique_ptr<Message> outputMessage(IStatement* stmt) {
    auto msg = std::make_unique<Message>();
    Status st(api_);
    IMessageMetadata* declared = stmt->getOutputMetadata(&st);
    st.check();
    unsigned count = declared->getCount(&st);
    IMetadataBuilder* builder = declared->getBuilder(&st);
    st.check();
    for (unsigned i = 0; i < count; ++i) {
      unsigned type = baseType(declared->getType(&st, i));
      int scale = declared->getScale(&st, i);
      st.check();
      switch (type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
          setNumeric(builder, st, i, scale == 0 ? SQL_INT64 : SQL_DOUBLE);
          break;
        case SQL_FLOAT:
        case SQL_D_FLOAT:
        case SQL_DOUBLE:
          setNumeric(builder, st, i, SQL_DOUBLE);
          break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TIMESTAMP:
          builder->setType(&st, i, SQL_VARYING + 1);
          builder->setLength(&st, i, 40);
          builder->setCharSet(&st, i, 0);
          break;
        default:
          builder->setType(&st, i, type + 1);
          break;
      }
      st.check();
    }
    declared->release();
    msg->meta = builder->getMetadata(&st);
    builder->release();
    st.check();
    msg->buffer.assign(msg->meta->getMessageLength(&st), 0);
    st.check();
    return msg;
  }

  const Api& api_;
  IAttachment* att_;
  drv::ConnectOptions options_;
  std::vector<unsigned char> tpb_;
  ITransaction* runTx_ = nullptr;
  std::shared_ptr<Prepared> cached_;
  std::string cachedText_;
  long prepares_ = 0;
  std::set<FbCursor*> cursors_;
};

FbCursor::FbCursor(FbConnection& owner, std::shared_ptr<Prepared> prepared, ITransaction* tx,
                   bool ownsTx, IResultSet* rs, std::unique_ptr<Message> out,
                   std::vector<std::string> columns)
    : owner_(&owner),
      prepared_(std::move(prepared)),
      tx_(tx),
      ownsTx_(ownsTx),
      rs_(rs),
      out_(std::move(out)),
      columns_(std::move(columns)) {}

void FbCursor::detach() {
  if (!owner_) return;
  Status st(owner_->api());
  if (rs_) {
    rs_->close(&st);
    if (st.get()->getState() & IStatus::STATE_ERRORS) rs_->release();
    rs_ = nullptr;
  }
  if (ownsTx_ && tx_) owner_->commitQuietly(tx_);
  tx_ = nullptr;
  prepared_.reset();
  owner_ = nullptr;
}

FbCursor::~FbCursor() {
  if (owner_) {
    owner_->forget(this);
    detach();
  }
}

bool FbCursor::fetch(std::vector<Value>& row) {
  if (!owner_ || finished_) return false;
  const Api& api = owner_->api();
  Status st(api);
  int r = rs_->fetchNext(&st, out_->buffer.data());
  st.check();
  if (r != IStatus::RESULT_OK) {
    finished_ = true;
    return false;
  }
  IMessageMetadata* meta = out_->meta;
  unsigned count = meta->getCount(&st);
  row.assign(count, Null{});
  const unsigned char* base = out_->buffer.data();
  for (unsigned i = 0; i < count; ++i) {
    unsigned offset = meta->getOffset(&st, i);
    unsigned nullOffset = meta->getNullOffset(&st, i);
    unsigned type = baseType(meta->getType(&st, i));
    unsigned length = meta->getLength(&st, i);
    st.check();
    if (*reinterpret_cast<const short*>(base + nullOffset) != 0) continue;
    switch (type) {
      case SQL_TEXT: {
        std::string s(reinterpret_cast<const char*>(base + offset), length);
        if (owner_->trimChar())
          while (!s.empty() && s.back() == ' ') s.pop_back();
        row[i] = std::move(s);
        break;
      }
      case SQL_VARYING: {
        auto n = *reinterpret_cast<const unsigned short*>(base + offset);
        row[i] = std::string(reinterpret_cast<const char*>(base + offset + 2), n);
        break;
      }
      case SQL_INT64: {
        std::int64_t n;
        std::memcpy(&n, base + offset, sizeof n);
        row[i] = n;
        break;
      }
      case SQL_DOUBLE: {
        double d;
        std::memcpy(&d, base + offset, sizeof d);
        row[i] = d;
        break;
      }
      case SQL_BOOLEAN:
        row[i] = static_cast<std::int64_t>(base[offset] != 0);
        break;
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, base + offset, sizeof id);
        IBlob* blob = owner_->attachment()->openBlob(&st, tx_, &id, 0, nullptr);
        st.check();
        std::string data;
        char chunk[16384];
        for (;;) {
          unsigned got = 0;
          int res = blob->getSegment(&st, sizeof chunk, chunk, &got);
          if (res == IStatus::RESULT_OK || res == IStatus::RESULT_SEGMENT) {
            data.append(chunk, got);
            continue;
          }
          break;
        }
        blob->close(&st);
        row[i] = std::move(data);
        break;
      }
      default:
        break;  // types the tool never reads stay null
    }
  }
  return true;
}

class FbDriver : public drv::Driver {
 public:
  explicit FbDriver(Api api) : api_(api) {}

  std::unique_ptr<drv::Connection> connect(const drv::ConnectOptions& options) override {
    return attach(options, false);
  }

  std::unique_ptr<drv::Connection> createDatabase(const drv::ConnectOptions& options) override {
    return attach(options, true);
  }

 private:
  std::unique_ptr<drv::Connection> attach(const drv::ConnectOptions& options, bool create) {
    Status st(api_);
    IXpbBuilder* dpb = api_.util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    st.check();
    // The user name is always sent: embedded, it decides the privileges.
    dpb->insertString(&st, isc_dpb_user_name, options.user.c_str());
    dpb->insertString(&st, isc_dpb_password, options.password.c_str());
    if (!options.role.empty()) dpb->insertString(&st, isc_dpb_sql_role_name, options.role.c_str());
    if (!options.serverCharSet.empty())
      dpb->insertString(&st, isc_dpb_lc_ctype, options.serverCharSet.c_str());
    dpb->insertInt(&st, isc_dpb_sql_dialect, options.dialect);
    if (create) {
      dpb->insertInt(&st, isc_dpb_page_size, 8192);
      dpb->insertInt(&st, isc_dpb_set_db_sql_dialect, options.dialect);
      dpb->insertInt(&st, isc_dpb_force_write, options.forcedWrites ? 1 : 0);
    }
    st.check();
    IAttachment* att =
        create ? api_.provider->createDatabase(&st, options.database.c_str(),
                                               dpb->getBufferLength(&st), dpb->getBuffer(&st))
               : api_.provider->attachDatabase(&st, options.database.c_str(),
                                               dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    st.check();
    return std::make_unique<FbConnection>(api_, att, options);
  }

  Api api_;
};

}  // namespace
}  // namespace kestrane::db::firebird

extern "C" __attribute__((visibility("default"))) kestrane::db::driver::Driver*
getSQLDriverINTERBASE(const char* vendorLib, char* error, unsigned errorSize) {
  using namespace kestrane::db::firebird;
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<FbDriver>> drivers;
  std::lock_guard lock(mutex);
  auto& slot = drivers[vendorLib];
  if (slot) return slot.get();
  auto fail = [&](const std::string& message) -> kestrane::db::driver::Driver* {
    std::snprintf(error, errorSize, "%s", message.c_str());
    return nullptr;
  };
  void* lib = dlopen(vendorLib, RTLD_NOW | RTLD_GLOBAL);
  if (!lib) return fail(std::string("Unable to Load ") + vendorLib);
  using GetMaster = ::Firebird::IMaster* (*)();
  auto getMaster = reinterpret_cast<GetMaster>(dlsym(lib, "fb_get_master_interface"));
  if (!getMaster) return fail("Unable to Find Procedure fb_get_master_interface");
  Api api;
  api.master = getMaster();
  api.provider = api.master->getDispatcher();
  api.util = api.master->getUtilInterface();
  slot = std::make_unique<FbDriver>(api);
  return slot.get();
}
