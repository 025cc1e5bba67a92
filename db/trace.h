#pragma once
// Records every text sent to the server. Tests assert exact texts through it; the CLI writes
// it as JSON Lines.
#include <string>
#include <utility>
#include <vector>

#include "db/value.h"

namespace kestrane::db {

struct TraceEntry {
  std::string op;   // "exec", "query" (catalog read) or "read" (client dataset)
  std::string sql;  // the text as sent, UTF-8, CR LF kept
  std::vector<std::pair<std::string, Value>> params;
  double ms = 0;  // from sending the text to the answer (a read: until every row is fetched)
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void record(const TraceEntry& entry) = 0;
};

// Keeps the entries in memory (tests).
class RecordingTrace : public TraceSink {
 public:
  void record(const TraceEntry& entry) override { entries.push_back(entry); }
  std::vector<TraceEntry> entries;
};

// Appends one JSON object per entry to a file.
class JsonLinesTrace : public TraceSink {
 public:
  explicit JsonLinesTrace(const std::string& path);
  ~JsonLinesTrace() override;
  void record(const TraceEntry& entry) override;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kestrane::db
