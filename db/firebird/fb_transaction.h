#pragma once
// One transaction. One that is neither committed nor rolled back when it goes rolls back
// then, quietly: a destructor never throws.
#include <firebird/Interface.h>

#include <vector>

#include "db/firebird/fb_api.h"
#include "db/firebird/fb_holders.h"

namespace kestrane::db::firebird {

class Transaction {
 public:
  Transaction(const Api& api, ::Firebird::IAttachment* attachment,
              const std::vector<unsigned char>& tpb, bool readOnly = false);
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Null once committed or rolled back.
  ::Firebird::ITransaction* get() const { return tx_.get(); }
  bool readOnly() const { return readOnly_; }

  void commit();
  // Commits and keeps the transaction's context, so cursors reading in it go on.
  void commitRetaining();
  void rollback();
  // The server ended the attachment: let go of the transaction without a word to the server,
  // which has rolled it back by itself.
  void abandon() noexcept { tx_.ended(); }

 private:
  const Api* api_;
  Ref<::Firebird::ITransaction> tx_;
  bool readOnly_;
};

}  // namespace kestrane::db::firebird
