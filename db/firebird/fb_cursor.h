#pragma once
// A result being read. Outside the run transaction it owns a read transaction, committed
// when the cursor goes. When the connection goes first, the cursor lets go of everything
// and reads as finished.
#include <firebird/Interface.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/driver.h"
#include "db/firebird/fb_api.h"
#include "db/firebird/fb_holders.h"
#include "db/firebird/fb_row_format.h"
#include "db/firebird/fb_statement.h"
#include "db/firebird/fb_transaction.h"

namespace kestrane::db::firebird {

class FbConnection;

class FbCursor : public driver::Cursor {
 public:
  FbCursor(FbConnection& owner, std::shared_ptr<PreparedStatement> statement,
           std::shared_ptr<Transaction> tx, bool ownsTx, RowFormat format,
           Ref<::Firebird::IResultSet> rs, driver::Blobs blobs);
  FbCursor(const FbCursor&) = delete;
  FbCursor& operator=(const FbCursor&) = delete;
  ~FbCursor() override;

  const std::vector<std::string>& columns() const override { return format_.names(); }
  bool fetch(std::vector<Value>& row) override;
  bool blobPending(std::size_t column) const override;
  std::string readBlob(std::size_t column) override;

  // The connection is going away: close the result and end an own transaction now.
  void detach() noexcept;

 private:
  FbConnection* owner_;
  const Api& api_;
  std::shared_ptr<PreparedStatement> statement_;
  std::shared_ptr<Transaction> tx_;
  bool ownsTx_;
  RowFormat format_;
  Ref<::Firebird::IResultSet> rs_;
  driver::Blobs blobs_;
  // Blobs::onDemand: the ids of the current row's blobs not read yet, by column.
  std::vector<std::optional<ISC_QUAD>> pending_;
  bool finished_ = false;
};

}  // namespace kestrane::db::firebird
