/*
 * Steps through an open result set, decoding each row and reading its blobs at once or, on demand,
 * by ids kept until the next fetch. Both the destructor and the connection end the cursor through
 * detach(). After that the null owner makes fetch() return false and readBlob() throw.
 */
#include "db/firebird/fb_cursor.h"

#include "db/error.h"
#include "db/firebird/fb_blob_reader.h"
#include "db/firebird/fb_connection.h"
#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using namespace ::Firebird;

FbCursor::FbCursor(FbConnection& owner, std::shared_ptr<PreparedStatement> statement,
                   std::shared_ptr<Transaction> tx, bool ownsTx, RowFormat format,
                   Ref<IResultSet> rs, driver::Blobs blobs)
    : owner_(&owner),
      api_(owner.api()),
      statement_(std::move(statement)),
      tx_(std::move(tx)),
      ownsTx_(ownsTx),
      format_(std::move(format)),
      rs_(std::move(rs)),
      blobs_(blobs) {}

FbCursor::~FbCursor() {
  // Done here and not in detach(), which the connection calls while looping over the very set
  // forget() erases from.
  if (owner_) owner_->forget(this);
  detach();
}

void FbCursor::detach() noexcept {
  if (!owner_) return;
  owner_ = nullptr;
  // The result set is closed before its transaction commits and before the statement is let go.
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
  pending_.assign(format_.names().size(), std::nullopt);
  if (!owner_ || finished_) return false;
  Status st(api_);
  if (rs_->fetchNext(&st, format_.buffer()) != IStatus::RESULT_OK) {
    finished_ = true;
    return false;
  }
  format_.decode(row, owner_->trimChar(), [this](std::size_t column, const ISC_QUAD& id) -> Value {
    if (blobs_ == driver::Blobs::onDemand) {
      pending_[column] = id;
      return Null{};
    }
    return firebird::readBlob(api_, owner_->attachment(), tx_->get(), id);
  });
  return true;
}

bool FbCursor::blobPending(std::size_t column) const {
  return column < pending_.size() && pending_[column].has_value();
}

std::string FbCursor::readBlob(std::size_t column) {
  if (!owner_ || !blobPending(column))
    throw kestrane::Error("no blob to read in column " + std::to_string(column));
  const ISC_QUAD id = *pending_[column];
  // Cleared before the read, so a second call for this column throws, even if the read failed.
  pending_[column].reset();
  return firebird::readBlob(api_, owner_->attachment(), tx_->get(), id);
}

}  // namespace kestrane::db::firebird
