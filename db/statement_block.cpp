#include "db/statement_block.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "db/cp950.h"
#include "db/error.h"
#include "platform/text.h"

namespace kestrane::db {
namespace {

const std::string kCrLf = "\r\n";

std::string runnerText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + kCrLf;
  return text;
}

std::string numbered(const std::string& name, std::size_t row) {
  return name + "_" + std::to_string(row);
}

// The name of the input that carries parameter `p` of row `row`: short ("A12", "B12"), so that
// more rows fit in a block's text, unless a short name could be one of the statement's own
// (then the parameter's own name and the row: "PROD_ID_12").
std::string inputName(const std::vector<BlockParam>& params, std::size_t p, std::size_t row,
                      bool shortNames) {
  if (!shortNames) return numbered(params[p].name, row);
  const std::string letter =
      p < 26 ? std::string(1, static_cast<char>('A' + p)) : "P" + std::to_string(p) + "_";
  return letter + std::to_string(row);
}

// A short input name could be a parameter's own (a variable of the block).
bool shortNamesFree(const std::vector<BlockParam>& params) {
  return std::none_of(params.begin(), params.end(), [](const BlockParam& p) {
    const std::string& n = p.name;
    return n.size() > 1 && std::isalpha(static_cast<unsigned char>(n[0])) &&
           std::all_of(n.begin() + 1, n.end(), [](char c) {
             return std::isdigit(static_cast<unsigned char>(c)) || c == '_';
           });
  });
}

// The declaration line of row `row`'s parameters, without the separator after it.
std::string declarationOf(const std::vector<BlockParam>& params, std::size_t row, bool shortNames) {
  std::string text;
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (p) text += ", ";
    text += inputName(params, p, row, shortNames) + " " + params[p].type + " = ?";
  }
  return text;
}

// The loop's counter: a name that is none of the statement's parameters.
std::string rowVariable(const std::vector<BlockParam>& params) {
  std::string name = "BLOCK_ROW";
  auto taken = [&] {
    return std::any_of(params.begin(), params.end(),
                       [&](const BlockParam& p) { return platform::equalNoCase(p.name, name); });
  };
  while (taken()) name += "_";
  return name;
}

// Firebird numbers the relations a statement refers to (its contexts) in one byte: a block
// holds at most 255 of them, and its statements each use one per table they name plus one
// (the update's target, an aggregate). Counted from the words that name a table; a block
// that still proves too complex for the server (contexts, parameters, size of what it
// compiles to) is sent again in halves.
constexpr std::size_t kMaxContexts = 255;

std::size_t contextsOf(const std::string& statement) {
  std::size_t tables = 0;
  char quote = 0;
  std::string word;
  auto endWord = [&] {
    for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "FROM" || word == "JOIN" || word == "UPDATE" || word == "INTO") ++tables;
    word.clear();
  };
  for (char c : statement) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      endWord();
      quote = c;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      word += c;
    } else {
      endWord();
    }
  }
  endWord();
  return tables + 1;
}

// "Statement too complex": a limit of the server's (contexts, size of the compiled block).
bool tooComplex(const DbError& e) {
  return e.sqlState() == "54001";
}

// How many rows one block carries at most: as many as fit in its text.
std::size_t rowsPerBlock(const std::string& statement, const std::vector<BlockParam>& params) {
  const auto fitsIn = [&](std::size_t count) {
    return repeatedStatementBlock(statement, params, count).size() <= kMaxBlockText;
  };
  std::size_t fits = 0, tooMany = 2;
  while (fitsIn(tooMany)) {
    fits = tooMany;
    tooMany *= 2;
  }
  while (tooMany - fits > 1) {
    const std::size_t middle = (fits + tooMany) / 2;
    (fitsIn(middle) ? fits : tooMany) = middle;
  }
  if (fits == 0 && fitsIn(1)) fits = 1;
  if (fits == 0) throw Error("The statement is too long to be repeated in a block");
  return fits;
}

// Every name in the text has a parameter and every parameter is in the text, as the runner
// checks its own.
void checkParams(const std::string& statement, const std::vector<BlockParam>& params) {
  const auto names = SQLQuery::ParamNames(statement);
  auto has = [](const auto& list, const std::string& name, auto nameOf) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& item) { return platform::equalNoCase(nameOf(item), name); });
  };
  for (const auto& name : names)
    if (!has(params, name, [](const BlockParam& p) { return p.name; }))
      throw Error("No value for parameter '" + name + "'");
  for (const auto& p : params)
    if (!has(names, p.name, [](const std::string& n) { return n; }))
      throw Error("Parameter '" + p.name + "' not found");
}

}  // namespace

// The statement's text stands once in the block, in a loop over the rows that sets its
// variables from the row's parameters: a statement repeated once per row would use its
// relation contexts once per row, 128 updates at most.
std::string repeatedStatementBlock(const std::string& statement,
                                   const std::vector<BlockParam>& params, std::size_t count) {
  const std::string row = rowVariable(params);
  const bool shortNames = shortNamesFree(params);
  std::string text = "EXECUTE BLOCK (" + kCrLf;
  for (std::size_t r = 1; r <= count; ++r)
    text += declarationOf(params, r, shortNames) + (r < count ? "," + kCrLf : std::string());
  text += ")" + kCrLf + "AS" + kCrLf + "DECLARE " + row + " INTEGER = 1;" + kCrLf;
  for (const auto& p : params) text += "DECLARE " + p.name + " " + p.type + ";" + kCrLf;
  text += "BEGIN" + kCrLf + "WHILE (" + row + " <= " + std::to_string(count) + ") DO" + kCrLf +
          "BEGIN" + kCrLf;
  for (std::size_t p = 0; p < params.size(); ++p) {
    text += params[p].name + " = DECODE(" + row;
    for (std::size_t r = 1; r <= count; ++r)
      text += ", " + std::to_string(r) + ", :" + inputName(params, p, r, shortNames);
    text += ");" + kCrLf;
  }
  text +=
      statement + ";" + kCrLf + row + " = " + row + " + 1;" + kCrLf + "END" + kCrLf + "END" + kCrLf;
  return text;
}

std::optional<std::pair<std::string, std::size_t>> repeatedStatementOf(const std::string& block) {
  if (!block.starts_with("EXECUTE BLOCK (" + kCrLf)) return std::nullopt;
  const std::string loop = kCrLf + "WHILE (";
  const auto at = block.find(loop);
  if (at == std::string::npos) return std::nullopt;
  const auto counterEnd = block.find(" <= ", at + loop.size());
  if (counterEnd == std::string::npos) return std::nullopt;
  const std::string counter = block.substr(at + loop.size(), counterEnd - at - loop.size());
  char* end = nullptr;
  const std::size_t count = std::strtoul(block.c_str() + counterEnd + 4, &end, 10);
  const std::string open = ") DO" + kCrLf + "BEGIN" + kCrLf;
  if (block.compare(static_cast<std::size_t>(end - block.c_str()), open.size(), open) != 0)
    return std::nullopt;
  std::size_t start = static_cast<std::size_t>(end - block.c_str()) + open.size();
  // The lines that set the statement's parameters from the row's, then the statement.
  for (std::size_t next; (next = block.find(kCrLf, start)) != std::string::npos &&
                         block.find(" = DECODE(" + counter + ",", start) < next;)
    start = next + kCrLf.size();
  const auto stop = block.find(kCrLf + ";" + kCrLf + counter + " = " + counter + " + 1;", start);
  if (stop == std::string::npos) return std::nullopt;
  return std::make_pair(block.substr(start, stop + kCrLf.size() - start), count);
}

void ExecEachRow(SQLQuery& query, const std::vector<std::string>& lines,
                 const std::vector<BlockParam>& params,
                 const std::vector<std::vector<Value>>& rows) {
  query.Close();
  query.ClearLines();
  for (const auto& line : lines) query.AddLine(line);
  const std::string statement = runnerText(lines);
  checkParams(statement, params);
  for (const auto& row : rows)
    if (row.size() != params.size())
      throw Error("A row has " + std::to_string(row.size()) + " values for " +
                  std::to_string(params.size()) + " parameters");
  if (rows.empty()) return;

  std::size_t perBlock = rowsPerBlock(statement, params);
  std::string fullBlock;  // the same text for every full block
  for (std::size_t first = 0; first < rows.size();) {
    const std::size_t count = std::min(perBlock, rows.size() - first);
    if (count == perBlock && fullBlock.empty())
      fullBlock = repeatedStatementBlock(statement, params, count);
    const std::string text =
        count == perBlock ? fullBlock : repeatedStatementBlock(statement, params, count);
    std::vector<std::pair<std::string, Value>> named;
    std::vector<Value> values;
    named.reserve(count * params.size());
    values.reserve(count * params.size());
    for (std::size_t r = 0; r < count; ++r) {
      for (std::size_t p = 0; p < params.size(); ++p) {
        const Value& v = rows[first + r][p];
        named.emplace_back(numbered(params[p].name, r + 1), v);
        values.push_back(valueToServer(v));
      }
    }
    query.connection().checkStop();
    try {
      TraceScope trace(query.connection().trace(), "exec", text, std::move(named));
      query.connection().connection().execute(utf8ToCp950(text), values);
    } catch (const DbError& e) {
      // A failing block changes nothing: it is one statement, undone as a whole.
      if (!tooComplex(e) || count == 1) throw;
      perBlock = std::max<std::size_t>(1, count / 2);
      fullBlock.clear();
      continue;
    }
    first += count;
  }
}

namespace {

// PSQL holds DML as it is; metadata changes only through EXECUTE STATEMENT.
bool needsExecuteStatement(const std::string& statement) {
  std::size_t i = 0;
  while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
  std::string word;
  while (i < statement.size() && std::isalpha(static_cast<unsigned char>(statement[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[i++])));
  for (const char* ddl :
       {"CREATE", "ALTER", "DROP", "RECREATE", "SET", "GRANT", "REVOKE", "COMMENT", "DECLARE"})
    if (word == ddl) return true;
  return false;
}

std::size_t linesIn(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The line of the block the server names: "At block line: 4, col: 1" for an error while it
// ran, "At line 4, column 13" for one found while it was prepared; 0 when it names none.
std::size_t failedLine(const std::string& message) {
  for (const std::string mark : {"At block line: ", "At line "}) {
    const auto at = message.rfind(mark);
    if (at != std::string::npos)
      return static_cast<std::size_t>(
          std::strtoul(message.c_str() + at + mark.size(), nullptr, 10));
  }
  return 0;
}

}  // namespace

std::string statementsBlock(const std::vector<std::string>& statements,
                            std::vector<std::size_t>* firstLines) {
  std::string text = "EXECUTE BLOCK AS" + kCrLf + "BEGIN" + kCrLf;
  if (firstLines) firstLines->clear();
  for (const auto& statement : statements) {
    if (firstLines) firstLines->push_back(linesIn(text) + 1);
    if (needsExecuteStatement(statement)) {
      std::string quoted;
      for (char c : statement) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      text += "EXECUTE STATEMENT '" + quoted + "'";
    } else {
      text += statement;
    }
    text += ";" + kCrLf;
  }
  return text + "END" + kCrLf;
}

std::vector<std::string> statementsOfBlock(const std::string& block) {
  const std::string head = "EXECUTE BLOCK AS" + kCrLf + "BEGIN" + kCrLf;
  const std::string tail = "END" + kCrLf;
  if (!block.starts_with(head) || !block.ends_with(tail)) return {};
  const std::string body = block.substr(head.size(), block.size() - head.size() - tail.size());
  const std::string wrapped = "EXECUTE STATEMENT '";
  std::vector<std::string> statements;
  std::size_t start = 0;
  while (start < body.size()) {
    std::string statement;
    std::size_t end;
    if (body.compare(start, wrapped.size(), wrapped) == 0) {
      // Up to the quote that is not doubled.
      std::size_t i = start + wrapped.size();
      for (; i < body.size(); ++i) {
        if (body[i] != '\'') {
          statement += body[i];
        } else if (i + 1 < body.size() && body[i + 1] == '\'') {
          statement += '\'';
          ++i;
        } else {
          break;
        }
      }
      end = i + 1;
    } else {
      end = body.find(kCrLf + ";" + kCrLf, start);
      if (end == std::string::npos) return {};
      end += kCrLf.size();
      statement = body.substr(start, end - start);
    }
    if (body.compare(end, 1 + kCrLf.size(), ";" + kCrLf) != 0) return {};
    statements.push_back(std::move(statement));
    start = end + 1 + kCrLf.size();
  }
  return statements;
}

std::vector<std::string> statementsRunBy(const std::string& block) {
  if (const auto repeated = repeatedStatementOf(block))
    return std::vector<std::string>(repeated->second, repeated->first);
  return statementsOfBlock(block);
}

void ExecTogether(SQLQuery& query, const std::vector<std::vector<std::string>>& statements,
                  const std::function<void(std::size_t, const DbError&)>& failed) {
  query.Close();
  query.ClearLines();
  if (statements.empty()) return;
  std::vector<std::string> texts;
  for (const auto& lines : statements) {
    const std::string text = runnerText(lines);
    if (!SQLQuery::ParamNames(text).empty())
      throw Error("A statement sent together with others has parameters: " + text);
    texts.push_back(text);
  }
  std::vector<std::size_t> firstLines;
  const std::string text = statementsBlock(texts, &firstLines);
  if (text.size() > kMaxBlockText) {
    // Too long for one block: halves, each one block.
    const auto middle = statements.begin() + static_cast<std::ptrdiff_t>(statements.size() / 2);
    if (statements.size() == 1) throw Error("The statement is too long for a block");
    // A half's statement is told by its place among all of them.
    auto shifted = [&](std::size_t offset, std::size_t count) {
      return [&, offset, count](std::size_t index, const DbError& e) {
        if (failed) failed(index < count ? index + offset : statements.size(), e);
      };
    };
    const std::size_t half = statements.size() / 2;
    ExecTogether(query, {statements.begin(), middle}, shifted(0, half));
    ExecTogether(query, {middle, statements.end()}, shifted(half, statements.size() - half));
    return;
  }
  query.connection().checkStop();
  try {
    TraceScope trace(query.connection().trace(), "exec", text);
    query.connection().connection().execute(utf8ToCp950(text), {});
  } catch (const DbError& e) {
    if (failed) {
      const std::size_t line = failedLine(e.what());
      std::size_t index = statements.size();
      for (std::size_t i = 0; line > 0 && i < firstLines.size() && firstLines[i] <= line; ++i)
        index = i;
      failed(index, e);
    }
    throw;
  }
}

namespace {

// Reads sent as blocks: `head`, as many of `parts` (one per SELECT of `selects`) as fit by
// text and contexts, and the end; text comes back as the store's bytes (`asStored`) or as
// UTF-8; `check` sees each block's rows before they are kept. A block
// the server finds too complex is sent again in halves.
std::vector<std::vector<Value>> readInBlocks(
    SQLQuery& query, const std::string& head, const std::vector<std::string>& parts,
    const std::vector<std::string>& selects, bool asStored,
    const std::function<void(std::size_t first, std::size_t count,
                             std::vector<std::vector<Value>>& rows)>& check) {
  const std::string tail = "END" + kCrLf;
  std::vector<std::vector<Value>> result;
  std::size_t next = 0;
  std::size_t limit = parts.size();  // at most this many per block; halved when too complex
  while (next < parts.size()) {
    std::string text = head;
    std::size_t count = 0;
    std::size_t contexts = 0;
    for (std::size_t i = next; i < parts.size() && count < limit; ++i, ++count) {
      const std::size_t more = contextsOf(selects[i]);
      if (count > 0 && (text.size() + parts[i].size() + tail.size() > kMaxBlockText ||
                        contexts + more > kMaxContexts))
        break;
      text += parts[i];
      contexts += more;
    }
    text += tail;
    std::vector<std::vector<Value>> rows;
    query.connection().checkStop();
    try {
      TraceScope trace(query.connection().trace(), "query", text);
      auto cursor = query.connection().connection().open(utf8ToCp950(text), {});
      for (std::vector<Value> row; cursor->fetch(row);) {
        for (auto& v : row)
          if (auto* s = std::get_if<std::string>(&v))
            v = asStored ? Value(Bytes{std::move(*s)}) : Value(valueFromServer(*s));
        rows.push_back(std::move(row));
      }
    } catch (const DbError& e) {
      if (!tooComplex(e) || count == 1) throw;
      limit = std::max<std::size_t>(1, count / 2);
      continue;
    }
    check(next, count, rows);
    for (auto& row : rows) result.push_back(std::move(row));
    next += count;
  }
  return result;
}

}  // namespace

std::vector<std::vector<Value>> ReadSingleRows(SQLQuery& query,
                                               const std::vector<std::string>& selects,
                                               const std::vector<std::string>& types) {
  query.Close();
  query.ClearLines();
  if (types.empty()) throw Error("A single-row read needs at least one column");
  std::string head = "EXECUTE BLOCK RETURNS (";
  std::string reset, into = "INTO ";
  for (std::size_t c = 0; c < types.size(); ++c) {
    const std::string column = "C" + std::to_string(c + 1);
    head += (c ? ", " : "") + column + " " + types[c];
    reset += (c ? " " : "") + column + " = NULL;";
    into += (c ? ", :" : ":") + column;
  }
  head += ")" + kCrLf + "AS" + kCrLf + "BEGIN" + kCrLf;
  std::vector<std::string> parts;
  for (const auto& select : selects)
    parts.push_back(reset + kCrLf + select + kCrLf + into + ";" + kCrLf + "SUSPEND;" + kCrLf);
  return readInBlocks(query, head, parts, selects, false,
                      [](std::size_t, std::size_t count, std::vector<std::vector<Value>>& rows) {
                        if (rows.size() != count)
                          throw Error("The single-row reads gave " + std::to_string(rows.size()) +
                                      " rows for " + std::to_string(count) + " statements");
                      });
}

std::vector<std::vector<std::vector<Value>>> ReadManyRows(SQLQuery& query,
                                                          const std::vector<ManyRowRead>& reads) {
  query.Close();
  query.ClearLines();
  std::vector<std::vector<std::vector<Value>>> result(reads.size());
  if (reads.empty()) return result;
  // The block's columns: per type as many as the read with most columns of it needs.
  std::vector<std::string> slotTypes;
  std::vector<std::vector<std::size_t>> slotsOf;  // per read, per column: its block column
  for (const auto& read : reads) {
    if (read.types.empty()) throw Error("A read needs at least one column");
    std::map<std::string, std::size_t> used;
    std::vector<std::size_t> slots;
    for (const auto& type : read.types) {
      std::size_t seen = used[type]++, slot = 0, found = 0;
      for (; slot < slotTypes.size(); ++slot)
        if (slotTypes[slot] == type && found++ == seen) break;
      if (slot == slotTypes.size()) slotTypes.push_back(type);
      slots.push_back(slot);
    }
    slotsOf.push_back(std::move(slots));
  }
  std::string head = "EXECUTE BLOCK RETURNS (READ_NO INTEGER";
  for (std::size_t s = 0; s < slotTypes.size(); ++s)
    head += ", C" + std::to_string(s + 1) + " " + slotTypes[s];
  head += ")" + kCrLf + "AS" + kCrLf + "BEGIN" + kCrLf;
  std::vector<std::string> parts, selects;
  for (std::size_t r = 0; r < reads.size(); ++r) {
    std::string into = "INTO ";
    for (std::size_t c = 0; c < slotsOf[r].size(); ++c)
      into += (c ? ", :C" : ":C") + std::to_string(slotsOf[r][c] + 1);
    parts.push_back("READ_NO = " + std::to_string(r + 1) + ";" + kCrLf + "FOR " + reads[r].select +
                    kCrLf + into + kCrLf + "DO SUSPEND;" + kCrLf);
    selects.push_back(reads[r].select);
  }
  const auto rows = readInBlocks(query, head, parts, selects, true,
                                 [](std::size_t, std::size_t, std::vector<std::vector<Value>>&) {});
  for (const auto& row : rows) {
    const auto at = static_cast<std::size_t>(valueToNumber(row.at(0))) - 1;
    if (at >= reads.size()) throw Error("A read together gave a row of no read");
    std::vector<Value> own;
    for (std::size_t slot : slotsOf[at]) own.push_back(row.at(slot + 1));
    result[at].push_back(std::move(own));
  }
  return result;
}

}  // namespace kestrane::db
