/*
 * Keeps prepared statements in a list ordered by last use, with an index from the SQL text to the
 * list position, and classifies SQL by scanning its words. The list and the index must change
 * together: each entry has exactly one index key, equal to its text. The scans are no SQL parser;
 * they look at words, quotes and commas.
 */
#include "db/firebird/fb_statement_cache.h"

#include <cctype>

namespace kestrane::db::firebird {

std::shared_ptr<PreparedStatement> StatementCache::find(const std::string& sql) {
  const auto found = index_.find(sql);
  if (found == index_.end()) return nullptr;
  // Splicing moves the node without copying it, so the iterator held in the index stays valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void StatementCache::insert(const std::string& sql, std::shared_ptr<PreparedStatement> statement) {
  if (capacity_ == 0) return;
  // An entry with the same text is removed first; otherwise the old one would stay in the list
  // with no key leading to it.
  const auto found = index_.find(sql);
  if (found != index_.end()) {
    entries_.erase(found->second);
    index_.erase(found);
  }
  entries_.emplace_front(sql, std::move(statement));
  index_[sql] = entries_.begin();
  while (entries_.size() > capacity_) {
    // The key is read from the entry itself, so the index goes first and the entry after it.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

void StatementCache::clear() {
  index_.clear();
  entries_.clear();
}

void StatementCache::clearButCatalogReads() {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (readsCatalogOnly(entry->first)) {
      ++entry;
      continue;
    }
    index_.erase(entry->first);
    entry = entries_.erase(entry);
  }
}

bool readsCatalogOnly(const std::string& sql) {
  std::string word, previous;
  bool named = false;
  char quote = 0;
  auto upper = [](std::string w) {
    for (auto& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  };
  // Judges the word just finished by the one before it. In FROM RDB$RELATIONS the name passes; in
  // FROM (SELECT the word after FROM is SELECT, so the answer is false.
  auto endWord = [&] {
    if (word.empty()) return true;
    const std::string w = upper(word);
    if (previous == "FROM" || previous == "JOIN") {
      if (w.rfind("RDB$", 0) != 0 && w.rfind("MON$", 0) != 0) return false;
      named = true;
    }
    previous = w;
    word.clear();
    return true;
  };
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      word += c;
      continue;
    }
    if (!endWord()) return false;
    // A comma in the column list counts as well: SELECT A, B FROM RDB$RELATIONS gives false, which
    // merely lets the statement go sooner.
    if (c == ',') return false;
    if (c == '\'' || c == '"') {
      if (previous == "FROM" || previous == "JOIN") return false;  // a quoted name
      quote = c;
      previous.clear();
    }
  }
  // The last word has no separator after it, so it is judged here. At least one system table must
  // have been named.
  return endWord() && named && upper(sql).find("SELECT") != std::string::npos;
}

bool readsMonitoring(const std::string& sql) {
  std::string upper = sql;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("MON$") != std::string::npos;
}

bool changesMetadata(const std::string& sql) {
  auto upper = [](std::string w) {
    for (auto& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  };
  // A block of statements sent together runs its metadata changes as EXECUTE STATEMENT.
  if (upper(sql.substr(0, 64)).starts_with("EXECUTE BLOCK") &&
      upper(sql).find("EXECUTE STATEMENT '") != std::string::npos)
    return true;
  // Only the leading letters count: "  create table T" gives CREATE.
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  for (const char* ddl :
       {"CREATE", "ALTER", "DROP", "RECREATE", "SET", "GRANT", "REVOKE", "COMMENT", "DECLARE"})
    if (word == ddl) return true;
  return false;
}

}  // namespace kestrane::db::firebird
