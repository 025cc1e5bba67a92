#pragma once
// CDS_Query: a query whose whole result is fetched into memory when it opens (the server
// cursor ends there), then walked row by row; fields are read by position.
#include <string>
#include <vector>

#include "db/field.h"
#include "db/sql_connection.h"

namespace kestrane::db {

class ClientDataSet {
 public:
  explicit ClientDataSet(SQLConnection& connection) : connection_(connection) {}

  void Close();
  bool Active() const { return active_; }
  void SetCommandText(std::string text) { commandText_ = std::move(text); }
  const std::string& CommandText() const { return commandText_; }
  void Open();
  int RecordCount() const { return static_cast<int>(rows_.size()); }
  bool Eof() const { return !active_ || current_ >= rows_.size(); }
  void First() { current_ = 0; }
  void Next();
  const Field& Fields(int index) const;  // 0-based, current row

 private:
  SQLConnection& connection_;
  std::string commandText_;
  std::vector<std::vector<Field>> rows_;
  std::size_t current_ = 0;
  bool active_ = false;
};

}  // namespace kestrane::db
