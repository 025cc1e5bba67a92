#pragma once
// Prepared statements by exact text, the least recently used let go first. Firebird refuses
// to drop or alter an object that a prepared statement of the attachment still holds, so a
// statement that changes metadata first lets go of every statement that may name one: all
// but those that read the system tables alone (the catalog probes), which no DDL drops.
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/firebird/fb_statement.h"

namespace kestrane::db::firebird {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  // The statement prepared for `sql`, or null; a hit becomes the most recently used.
  std::shared_ptr<PreparedStatement> find(const std::string& sql);
  bool contains(const std::string& sql) const { return index_.count(sql) != 0; }
  void insert(const std::string& sql, std::shared_ptr<PreparedStatement> statement);
  // Lets go of every statement (a cursor still reading keeps its own until it closes).
  void clear();
  // Lets go of every statement but those that read only system tables.
  void clearButCatalogReads();
  std::size_t size() const { return index_.size(); }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<PreparedStatement>>;
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// Whether `sql` changes metadata (CREATE, ALTER, DROP, RECREATE, SET STATISTICS, GRANT, ...):
// its first word, case aside.
bool changesMetadata(const std::string& sql);

// Whether `sql` reads only system tables (RDB$..., MON$...): every name after FROM or JOIN is
// one, and no comma outside quotes could list another.
bool readsCatalogOnly(const std::string& sql);

// Whether `sql` names a monitoring table (MON$...) anywhere.
bool readsMonitoring(const std::string& sql);

}  // namespace kestrane::db::firebird
