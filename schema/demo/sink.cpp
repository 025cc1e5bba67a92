/*
 * Buffers rows per table and executes one bound INSERT for each, going from add() through flush()
 * to Sink::insert(); callers must flush every table at the end, as a last partial batch is not
 * sent by itself.
 */
#include "schema/demo/sink.h"

#include <algorithm>

#include "db/error.h"

namespace kestrane::schema::demo {

// The progress function is kept by reference, so it must outlive the sink.
Sink::Sink(db::SQLConnection& connection, long estimate,
           const std::function<void(long, long)>& progress)
    : query_(connection), estimate_(estimate), progress_(progress) {}

void Sink::insert(const std::vector<std::string>& lines, const std::vector<std::string>& names,
                  std::vector<std::vector<Value>>& rows) {
  std::vector<std::pair<std::string, Value>> params;
  for (const auto& name : names) params.emplace_back(name, Value{});
  for (auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) params[i].second = std::move(row[i]);
    db::ExecWithParams(query_, lines, params);
    // The total stays above the count even past the estimate: with 3000 estimated, row 4000
    // reports 4001.
    if (++done_ % 2000 == 0 && progress_) progress_(done_, std::max(estimate_, done_ + 1));
  }
}

Table::Table(Sink& sink, const std::string& name, std::vector<std::string> columns)
    : sink_(sink), columns_(std::move(columns)) {
  std::string list, params;
  for (const auto& column : columns_) {
    list += (list.empty() ? "" : ",") + column;
    params += (params.empty() ? ":" : ",:") + column;
  }
  // Columns A and B give "(A,B) VALUES (:A,:B)"; the parameters are bound under the column names.
  lines_ = {"INSERT INTO " + name + " (" + list + ") VALUES (" + params + ")"};
}

void Table::add(std::vector<Value> row) {
  // Also keeps the index into the parameters in insert() within range.
  if (row.size() != columns_.size()) throw Error("demo data: wrong row width for " + lines_[0]);
  rows_.push_back(std::move(row));
  if (rows_.size() >= 4096) flush();
}

void Table::flush() {
  sink_.insert(lines_, columns_, rows_);
  // The values were moved out, so these rows must not be sent again.
  rows_.clear();
}

}  // namespace kestrane::schema::demo
