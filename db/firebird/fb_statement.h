#pragma once
// A prepared statement, freed when it goes. Shared by the connection's cache and any cursor
// still reading from it, so the cache can move on while a result is open.
#include <firebird/Interface.h>

#include <string>

#include "db/firebird/fb_api.h"
#include "db/firebird/fb_holders.h"

namespace kestrane::db::firebird {

class PreparedStatement {
 public:
  PreparedStatement(const Api& api, ::Firebird::IAttachment* attachment,
                    ::Firebird::ITransaction* tx, const std::string& sql, unsigned dialect);
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;
  ~PreparedStatement();

  ::Firebird::IStatement* get() const { return stmt_.get(); }

 private:
  const Api& api_;
  Ref<::Firebird::IStatement> stmt_;
};

}  // namespace kestrane::db::firebird
