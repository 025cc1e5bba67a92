/*
 * Runs SQL text with named parameters through the connection and gives back rows of named fields.
 * bindByName() turns each ":NAME" into "?" and lines the values up with the markers, ExecSQL() and
 * Open() send the result, and Next() rebuilds row_ from the cursor. SQL text leaves as CP950, and
 * column names are turned back into UTF-8. rowNumber_ ties a blob reader to its row, so a blob
 * must be read before the following Next() or Close().
 */
#include "db/sql_query.h"

#include <cctype>
#include <chrono>

#include "db/cp950.h"
#include "db/error.h"
#include "platform/text.h"

namespace kestrane::db {
namespace {

// The cast matters for bytes above 127: isalnum() is undefined for a negative char.
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Walks the text; calls onParam(begin, end) for each ":NAME" outside quotes.
template <typename F>
void scanParams(std::string_view text, F onParam) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A doubled quote closes and reopens the text at once, so in 'it''s :x' the colon is still
    // quoted.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':' && i + 1 < text.size() && isNameChar(text[i + 1])) {
      size_t end = i + 1;
      while (end < text.size() && isNameChar(text[end])) ++end;
      onParam(i, end);
      // Steps back one because the loop adds one, so scanning goes on at the character right after
      // the name.
      i = end - 1;
    }
  }
}

}  // namespace

std::pair<std::string, std::vector<Value>> bindByName(
    const std::string& text, const std::vector<std::pair<std::string, Value>>& params) {
  std::string out;
  std::vector<Value> values;
  std::vector<bool> used(params.size(), false);
  size_t last = 0;
  scanParams(text, [&](size_t begin, size_t end) {
    std::string name = text.substr(begin + 1, end - begin - 1);
    size_t found = params.size();
    // The last entry of that name wins; an earlier duplicate stays unused and is refused at the
    // end, as with "A" and "a" in one list.
    for (size_t k = 0; k < params.size(); ++k)
      if (platform::equalNoCase(params[k].first, name)) found = k;
    if (found == params.size()) throw Error("No value for parameter '" + name + "'");
    used[found] = true;
    out += text.substr(last, begin - last);
    out += '?';
    // One value is pushed per marker: "X=:id OR Y=:ID" becomes "X=? OR Y=?" with the same value
    // twice.
    values.push_back(valueToServer(params[found].second));
    last = end;
  });
  out += text.substr(last);
  for (size_t k = 0; k < params.size(); ++k)
    if (!used[k]) throw Error("Parameter '" + params[k].first + "' not found");
  return {utf8ToCp950(out), std::move(values)};
}

SQLQuery::SQLQuery(SQLConnection& connection) : connection_(connection) {}

SQLQuery::~SQLQuery() {
  Close();
}

void SQLQuery::Close() {
  // Counted up here as well, so blob readers handed out for the closed result fail the test in
  // readBlob().
  ++rowNumber_;
  cursor_.reset();
  row_.clear();
  eof_ = true;
}

std::string SQLQuery::Text() const {
  std::string text;
  for (const auto& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> SQLQuery::ParamNames(std::string_view text) {
  std::vector<std::string> names;
  scanParams(text, [&](size_t begin, size_t end) {
    names.emplace_back(text.substr(begin + 1, end - begin - 1));
  });
  return names;
}

void SQLQuery::ExecSQL(const std::vector<std::pair<std::string, Value>>& params) {
  // Closing before the stop check means that a throwing check still leaves no old result open.
  Close();
  connection_.checkStop();
  const auto text = Text();
  TraceScope trace(connection_.trace(), "exec", text, params);
  auto [sql, values] = bindByName(text, params);
  connection_.connection().execute(sql, values);
}

void SQLQuery::Open(const std::vector<std::pair<std::string, Value>>& params) {
  Close();
  connection_.checkStop();
  const auto text = Text();
  TraceScope trace(connection_.trace(), "query", text, params);
  auto [sql, values] = bindByName(text, params);
  // A catalog read asks for some of the columns: a blob column is read only when asked for.
  cursor_ = connection_.connection().open(sql, values, driver::Blobs::onDemand);
  // Fetches the first row, so Eof() already tells an empty result when Open() returns.
  Next();
}

void SQLQuery::Next() {
  ++rowNumber_;
  if (!cursor_) {
    eof_ = true;
    return;
  }
  std::vector<Value> row;
  if (cursor_->fetch(row)) {
    const auto& names = cursor_->columns();
    row_.clear();
    row_.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string name = cp950ToUtf8(names[i]);
      if (cursor_->blobPending(i)) {
        // The row number is copied now; the reader compares it later with rowNumber_, which has
        // moved on by then if the row has.
        row_.emplace_back(std::move(name),
                          [this, number = rowNumber_, i] { return readBlob(number, i); });
        continue;
      }
      row_.push_back(Field::fromServer(std::move(name), std::move(row[i])));
    }
    eof_ = false;
  } else {
    // At the end the current row's fields read as null, as on an empty result.
    for (auto& f : row_) f = Field(f.FieldName(), Null{});
    // An empty row_ here means that no row was fetched; the names then come from the cursor, so
    // fields can still be asked for by name.
    if (row_.empty())
      for (const auto& name : cursor_->columns()) row_.emplace_back(cp950ToUtf8(name), Null{});
    eof_ = true;
  }
}

Value SQLQuery::readBlob(long row, std::size_t column) {
  if (row != rowNumber_ || !cursor_)
    throw Error("SQLQuery1: a blob of a row that is no longer current was asked for");
  return valueFromServer(cursor_->readBlob(column));
}

const Field& SQLQuery::FieldByName(std::string_view name) const {
  // With two columns of one name the first is given.
  for (const auto& f : row_)
    if (platform::equalNoCase(f.FieldName(), name)) return f;
  throw Error("Field '" + std::string(name) + "' not found");
}

const Field& SQLQuery::Fields(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= row_.size())
    throw Error("SQLQuery1: field index " + std::to_string(index) + " out of range");
  return row_[index];
}

void ExecStatement(SQLQuery& query, const std::vector<std::string>& lines) {
  ExecWithParams(query, lines, {});
}

void ExecWithParam(SQLQuery& query, const std::vector<std::string>& lines, const std::string& name,
                   const Value& value) {
  ExecWithParams(query, lines, {{name, value}});
}

void ExecWithParams(SQLQuery& query, const std::vector<std::string>& lines,
                    const std::vector<std::pair<std::string, Value>>& params) {
  query.Close();
  // Lines left from an earlier statement would be joined into this one, hence the clear before
  // adding.
  query.ClearLines();
  for (const auto& line : lines) query.AddLine(line);
  query.ExecSQL(params);
}

void OpenCatalog(SQLQuery& query, const std::vector<std::string>& lines) {
  query.Close();
  query.ClearLines();
  for (const auto& line : lines) query.AddLine(line);
  query.Open();
}

namespace {

std::vector<std::vector<Value>> readAll(SQLQuery& query, const std::vector<std::string>& lines,
                                        const std::vector<std::pair<std::string, Value>>& params,
                                        bool asStored) {
  query.Close();
  query.ClearLines();
  for (const auto& line : lines) query.AddLine(line);
  struct Closing {
    SQLQuery& query;
    ~Closing() { query.Close(); }  // also when a row fails to read
  } closing{query};
  query.Open(params);
  std::vector<std::vector<Value>> rows;
  for (; !query.Eof(); query.Next()) {
    // Values are taken before Next() puts the following row's fields in place of these.
    std::vector<Value> row;
    for (int i = 0; i < query.FieldCount(); ++i)
      row.push_back(asStored ? query.Fields(i).AsServerValue() : query.Fields(i).AsVariant());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<std::vector<Value>> ReadRows(SQLQuery& query, const std::vector<std::string>& lines,
                                         const std::vector<std::pair<std::string, Value>>& params) {
  return readAll(query, lines, params, false);
}

std::vector<std::vector<Value>> ReadStoredRows(SQLQuery& query,
                                               const std::vector<std::string>& lines) {
  return readAll(query, lines, {}, true);
}

}  // namespace kestrane::db
