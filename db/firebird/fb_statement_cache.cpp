#include "db/firebird/fb_statement_cache.h"

#include <cctype>

namespace kestrane::db::firebird {

std::shared_ptr<PreparedStatement> StatementCache::find(const std::string& sql) {
  const auto found = index_.find(sql);
  if (found == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void StatementCache::insert(const std::string& sql, std::shared_ptr<PreparedStatement> statement) {
  if (capacity_ == 0) return;
  const auto found = index_.find(sql);
  if (found != index_.end()) {
    entries_.erase(found->second);
    index_.erase(found);
  }
  entries_.emplace_front(sql, std::move(statement));
  index_[sql] = entries_.begin();
  while (entries_.size() > capacity_) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

void StatementCache::clear() {
  index_.clear();
  entries_.clear();
}

bool changesMetadata(const std::string& sql) {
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
