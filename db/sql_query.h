#pragma once
// SQLQuery1 and the statement runner. Every use: close, clear the lines, add lines, then
// execute, execute with parameters, or open as a catalog read. The text sent is the lines
// joined, each followed by CR LF.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/field.h"
#include "db/sql_connection.h"

namespace kestrane::db {

class SQLQuery {
 public:
  explicit SQLQuery(SQLConnection& connection);
  ~SQLQuery();

  void Close();  // ends an open result (and its read transaction); a no-op when closed
  bool Active() const { return cursor_ != nullptr; }

  void ClearLines() { lines_.clear(); }
  void AddLine(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& Lines() const { return lines_; }
  std::string Text() const;  // lines joined, each followed by "\r\n"

  // Parameter names of the text: a colon followed by a name, outside quoted text, in order
  // of appearance (a name used twice appears twice).
  static std::vector<std::string> ParamNames(std::string_view text);

  // Executes the text as a non-query; parameters are bound by name (without the colon).
  void ExecSQL(const std::vector<std::pair<std::string, Value>>& params = {});
  // Opens the text as a query; the result stays open until Close(). Parameters as for ExecSQL.
  void Open(const std::vector<std::pair<std::string, Value>>& params = {});
  bool Eof() const { return eof_; }
  void Next();
  const Field& FieldByName(std::string_view name) const;  // case-insensitive; throws if none
  const Field& Fields(int index) const;                   // 0-based; throws if none
  int FieldCount() const { return static_cast<int>(row_.size()); }

  SQLConnection& connection() { return connection_; }

 private:
  // The current row's blob in `column`, read on demand; `row` is the row it belonged to.
  Value readBlob(long row, std::size_t column);

  SQLConnection& connection_;
  std::vector<std::string> lines_;
  std::unique_ptr<driver::Cursor> cursor_;
  std::vector<Field> row_;
  long rowNumber_ = 0;  // counts every row fetched and every close
  bool eof_ = true;
};

// The text with every parameter replaced by the positional marker "?", as CP950 bytes, and the
// values in marker order. Throws Error for a name without a value, or a value without a name.
std::pair<std::string, std::vector<Value>> bindByName(
    const std::string& text, const std::vector<std::pair<std::string, Value>>& params);

// The runner's three ways, each starting with close and clear.
void ExecStatement(SQLQuery& query, const std::vector<std::string>& lines);
void ExecWithParam(SQLQuery& query, const std::vector<std::string>& lines, const std::string& name,
                   const Value& value);
void ExecWithParams(SQLQuery& query, const std::vector<std::string>& lines,
                    const std::vector<std::pair<std::string, Value>>& params);
void OpenCatalog(SQLQuery& query, const std::vector<std::string>& lines);
// A catalog read walked row by row: opened as OpenCatalog opens it, closed when it goes (an
// error that leaves the walk early included), so no read outlives its scope.
class OpenRead {
 public:
  OpenRead(SQLQuery& query, const std::vector<std::string>& lines) : query_(query) {
    OpenCatalog(query, lines);
  }
  ~OpenRead() { query_.Close(); }
  OpenRead(const OpenRead&) = delete;
  OpenRead& operator=(const OpenRead&) = delete;

  bool atEnd() const { return query_.Eof(); }
  void next() { query_.Next(); }
  const Field& operator[](int index) const { return query_.Fields(index); }
  const Field& field(std::string_view name) const { return query_.FieldByName(name); }
  const SQLQuery& row() const { return query_; }  // the current row, for readers of a query

 private:
  SQLQuery& query_;
};

// A read of every row at once (as OpenCatalog, then walked to the end and closed); parameters
// bound by name as for ExecWithParams.
std::vector<std::vector<Value>> ReadRows(
    SQLQuery& query, const std::vector<std::string>& lines,
    const std::vector<std::pair<std::string, Value>>& params = {});
// ReadRows with every text as the store holds it (Field::AsServerValue: Bytes), for values
// that are shown rather than used: an id is shown as its bytes (escaped where they are no
// CP950 text), never as the text a conversion makes of them.
std::vector<std::vector<Value>> ReadStoredRows(SQLQuery& query,
                                               const std::vector<std::string>& lines);

}  // namespace kestrane::db
