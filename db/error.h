#pragma once
// The one exception type of the tool. Messages are UTF-8, shown as they stand by the
// error box (app/) or printed by the CLI.
#include <stdexcept>
#include <string>

namespace kestrane {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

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
