/*
 * Starts a transaction on construction and ends it by commit or rollback, or by a quiet rollback
 * in the destructor.
 */
#include "db/firebird/fb_transaction.h"

#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

Transaction::Transaction(const Api& api, ::Firebird::IAttachment* attachment,
                         const std::vector<unsigned char>& tpb, bool readOnly)
    : api_(&api), readOnly_(readOnly) {
  Status st(api);
  tx_ = Ref(attachment->startTransaction(&st, tpb.size(), tpb.data()));
}

Transaction::~Transaction() {
  endQuietly(*api_, tx_, [](::Firebird::ITransaction* t, Status& st) { t->rollback(&st); });
}

void Transaction::commit() {
  Status st(*api_);
  tx_->commit(&st);
  // Reached only when the commit succeeded. If it throws, the reference is kept and the destructor
  // still rolls back.
  tx_.ended();
}

void Transaction::commitRetaining() {
  Status st(*api_);
  tx_->commitRetaining(&st);
}

void Transaction::rollback() {
  Status st(*api_);
  tx_->rollback(&st);
  tx_.ended();
}

}  // namespace kestrane::db::firebird
