#pragma once
// Writing the demo rows: one parameterised INSERT per table, sent in batches so that
// consecutive executes reuse the prepared statement.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/value.h"

namespace kestrane::schema::demo {

using db::Value;

inline Value text(std::string s) {
  return Value{std::move(s)};
}
inline Value textOrNull(const std::string& s) {
  return s.empty() ? Value{} : Value{s};
}
inline Value num(double d) {
  return Value{d};
}
inline Value integer(long i) {
  return Value{static_cast<std::int64_t>(i)};
}

// Sends the rows of every table through the statement runner and reports progress.
class Sink {
 public:
  Sink(db::SQLConnection& connection, long estimate,
       const std::function<void(long, long)>& progress);

  void insert(const std::vector<std::string>& lines, const std::vector<std::string>& names,
              std::vector<std::vector<Value>>& rows);
  long done() const { return done_; }
  void close() { query_.Close(); }

 private:
  db::SQLQuery query_;
  long estimate_;
  long done_ = 0;
  const std::function<void(long, long)>& progress_;
};

// The rows of one table, collected and handed to the sink 4096 at a time.
class Table {
 public:
  Table(Sink& sink, const std::string& name, std::vector<std::string> columns);
  void add(std::vector<Value> row);
  void flush();

 private:
  Sink& sink_;
  std::vector<std::string> columns_;
  std::vector<std::string> lines_;
  std::vector<std::vector<Value>> rows_;
};

}  // namespace kestrane::schema::demo
