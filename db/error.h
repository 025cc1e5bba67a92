#pragma once
// The database's errors: the tool's one exception type, with the server's code and SQLSTATE.
#include <string>

#include "platform/error.h"

namespace kestrane {
namespace db {

// A status from the database server (or the client library), with the server's own text.
class DbError : public Error {
 public:
  DbError(const std::string& message, long errorCode = 0, std::string sqlState = {})
      : Error(message), errorCode_(errorCode), sqlState_(std::move(sqlState)) {}
  long errorCode() const { return errorCode_; }
  const std::string& sqlState() const { return sqlState_; }

 private:
  long errorCode_;
  std::string sqlState_;
};

}  // namespace db
}  // namespace kestrane
