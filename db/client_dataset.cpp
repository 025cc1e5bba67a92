/*
 * Runs the command text and copies the whole result into memory, so walking and reading the rows
 * afterwards needs no server.
 */
#include "db/client_dataset.h"

#include "db/cp950.h"
#include "db/error.h"

namespace kestrane::db {

void ClientDataSet::Close() {
  rows_.clear();
  current_ = 0;
  active_ = false;
}

void ClientDataSet::Open() {
  Close();
  TraceScope trace(connection_.trace(), "read", commandText_);
  // Every row comes into memory and the server cursor (and its transaction) ends here.
  connection_.checkStop();
  auto cursor = connection_.connection().open(utf8ToCp950(commandText_), {});
  std::vector<std::string> names;
  for (const auto& n : cursor->columns()) names.push_back(cp950ToUtf8(n));
  std::vector<Value> row;
  while (cursor->fetch(row)) {
    std::vector<Field> fields;
    fields.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i)
      fields.push_back(Field::fromServer(names[i], std::move(row[i])));
    rows_.push_back(std::move(fields));
  }
  // Set only after the last fetch: if one throws, the rows read so far stay in rows_, but Eof() is
  // still true and Fields() refuses them.
  active_ = true;
}

void ClientDataSet::Next() {
  // Stops one past the last row, so a call at the end or on an empty set changes nothing.
  if (current_ < rows_.size()) ++current_;
}

const Field& ClientDataSet::Fields(int index) const {
  if (Eof()) throw Error("CDS_Query: no current record");
  const auto& row = rows_[current_];
  if (index < 0 || static_cast<size_t>(index) >= row.size())
    throw Error("CDS_Query: field index " + std::to_string(index) + " out of range");
  return row[index];
}

}  // namespace kestrane::db
