#include "schema/store_schema.h"

#include <cctype>

#include "db/sql_query.h"
#include "db/transaction.h"
#include "platform/text.h"
#include "schema/store_sql.h"

namespace kestrane::schema {
namespace {

bool startsWithWord(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
  }
  return s.size() == word.size() || platform::isBlank(s[word.size()]);
}

// "SET TERM <new>" (already without its terminator) gives <new>; anything else gives "".
std::string_view newTerminator(std::string_view statement) {
  std::string_view s = platform::trimmed(statement);
  if (!startsWithWord(s, "SET")) return {};
  s = platform::trimmed(s.substr(3));
  if (!startsWithWord(s, "TERM")) return {};
  s = platform::trimmed(s.substr(4));
  for (char c : s) {
    if (platform::isBlank(c)) return {};
  }
  return s;
}

// A statement as the lines the runner sends: trailing blanks of each line dropped.
std::vector<std::string> linesOf(const std::string& statement) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= statement.size()) {
    size_t end = statement.find('\n', start);
    if (end == std::string::npos) end = statement.size();
    std::string_view line(statement.data() + start, end - start);
    while (!line.empty() && platform::isBlank(line.back())) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> splitSqlScript(std::string_view script) {
  std::vector<std::string> statements;
  std::string terminator = ";";
  std::string current;

  auto finish = [&] {
    std::string_view text = platform::trimmed(current);
    if (!text.empty()) {
      std::string_view next = newTerminator(text);
      if (!next.empty()) {
        terminator = std::string(next);
      } else {
        statements.emplace_back(text);
      }
    }
    current.clear();
  };

  size_t i = 0;
  while (i < script.size()) {
    char c = script[i];
    if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      // Line comment: keep the line break so the lines stay as written.
      while (i < script.size() && script[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      size_t end = script.find("*/", i + 2);
      i = end == std::string_view::npos ? script.size() : end + 2;
      current += ' ';  // a comment between two words still separates them
      continue;
    }
    if (c == '\'' || c == '"') {
      // Quoted text or identifier, copied whole; a doubled quote inside is simply two
      // quotes in a row, which this loop copies as an empty quoted piece.
      size_t end = script.find(c, i + 1);
      if (end == std::string_view::npos) end = script.size() - 1;
      current.append(script.substr(i, end - i + 1));
      i = end + 1;
      continue;
    }
    if (script.compare(i, terminator.size(), terminator) == 0) {
      i += terminator.size();
      finish();
      continue;
    }
    current += c;
    ++i;
  }
  finish();
  return statements;
}

std::vector<std::string> schemaStatements() {
  return splitSqlScript(kStoreSql);
}

void createSchema(db::SQLConnection& connection) {
  db::SQLQuery query(connection);
  db::Transaction transaction(connection);
  for (const std::string& statement : schemaStatements()) {
    db::ExecStatement(query, linesOf(statement));
  }
  query.Close();
  transaction.commit();
}

}  // namespace kestrane::schema
