#include "db/firebird/fb_cursor.h"

#include "db/firebird/fb_blob_reader.h"
#include "db/firebird/fb_connection.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using namespace ::Firebird;

FbCursor::FbCursor(FbConnection& owner, std::shared_ptr<PreparedStatement> statement,
                   std::shared_ptr<Transaction> tx, bool ownsTx, RowFormat format,
                   Ref<IResultSet> rs)
    : owner_(&owner),
      api_(owner.api()),
      statement_(std::move(statement)),
      tx_(std::move(tx)),
      ownsTx_(ownsTx),
      format_(std::move(format)),
      rs_(std::move(rs)) {}

FbCursor::~FbCursor() {
  if (owner_) owner_->forget(this);
  detach();
}

void FbCursor::detach() noexcept {
  if (!owner_) return;
  owner_ = nullptr;
  endQuietly(api_, rs_, [](IResultSet* rs, Status& st) { rs->close(&st); });
  if (ownsTx_) {
    try {
      tx_->commit();
    } catch (...) {
      // Only read in: the transaction's own destructor rolls it back.
    }
  }
  tx_.reset();
  statement_.reset();
}

bool FbCursor::fetch(std::vector<Value>& row) {
  if (!owner_ || finished_) return false;
  Status st(api_);
  if (rs_->fetchNext(&st, format_.buffer()) != IStatus::RESULT_OK) {
    finished_ = true;
    return false;
  }
  format_.decode(row, owner_->trimChar(), [this](const ISC_QUAD& id) {
    return readBlob(api_, owner_->attachment(), tx_->get(), id);
  });
  return true;
}

}  // namespace kestrane::db::firebird
