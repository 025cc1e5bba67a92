#pragma once
// Records every text sent to the server. Tests assert exact texts through it; the CLI writes
// it as JSON Lines.
#include <chrono>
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

// Records one entry when it goes out of scope, also when the statement failed: the time is
// from its making to then. Does nothing without a sink.
class TraceScope {
 public:
  TraceScope(TraceSink* sink, std::string op, std::string sql,
             std::vector<std::pair<std::string, Value>> params = {})
      : sink_(sink), start_(std::chrono::steady_clock::now()) {
    if (sink_) entry_ = {std::move(op), std::move(sql), std::move(params), 0};
  }
  ~TraceScope() {
    if (!sink_) return;
    entry_.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                    .count();
    sink_->record(entry_);
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  TraceSink* sink_;
  std::chrono::steady_clock::time_point start_;
  TraceEntry entry_;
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
