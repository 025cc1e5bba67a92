/*
 * Prepares a statement on construction, fetching its metadata along with it, and frees it on
 * destruction without throwing.
 */
#include "db/firebird/fb_statement.h"

#include "db/firebird/fb_status.h"

namespace kestrane::db::firebird {

using ::Firebird::IStatement;

PreparedStatement::PreparedStatement(const Api& api, ::Firebird::IAttachment* attachment,
                                     ::Firebird::ITransaction* tx, const std::string& sql,
                                     unsigned dialect)
    : api_(api) {
  Status st(api);
  // If prepare throws, the object never comes to exist and its destructor does not run, so there
  // is nothing to free.
  stmt_ = Ref(attachment->prepare(&st, tx, sql.size(), sql.data(), dialect,
                                  IStatement::PREPARE_PREFETCH_METADATA));
}

PreparedStatement::~PreparedStatement() {
  endQuietly(api_, stmt_, [](IStatement* s, Status& st) { s->free(&st); });
}

}  // namespace kestrane::db::firebird
