#pragma once
// The record of a batch as it goes: one JSON object a line (run id, time with its UTC offset,
// store, state, figures), written and flushed at each change, so a batch that is killed or
// stopped still leaves what each store went through.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "store/batch.h"

namespace kestrane::store {

// The time as the log writes it: "2026-12-18T09:53:21.042+08:00" (local, with its offset).
std::string logTimeText(std::chrono::system_clock::time_point time);

// Passes every mark on to `view` and writes it to the log at `path` (0600, made new).
class BatchLog : public BatchProgress {
 public:
  BatchLog(const std::string& path, std::string runId, BatchProgress& view);
  ~BatchLog() override;
  BatchLog(const BatchLog&) = delete;
  BatchLog& operator=(const BatchLog&) = delete;

  // The batch's start: what it was asked to do and the stores it names, in order.
  void begin(const report::ChainSummary& summary, const std::vector<Store>& stores);
  // Its end: every store's state, whether a stop cut it short, the exit status, the summary.
  void end(const std::vector<report::ChainStore>& results, bool stopped, int exitStatus,
           const std::string& summaryFile);

  // The --notify command ran (after the end), with its exit status.
  void notified(const std::string& program, int exitStatus);

  void checked(std::size_t index, const StoreCheck& check) override;
  void started(std::size_t index, const Store& store, BatchStep step) override;
  void position(std::size_t index, int row) override;
  void note(std::size_t index, const std::string& text) override;
  void ended(std::size_t index, const report::ChainStore& result) override;

  // Where the marks go from now on (the pre-flight's view, then the closes').
  void setView(BatchProgress& view) { view_ = &view; }

  const std::string& path() const { return path_; }
  const std::string& runId() const { return runId_; }
  // Why a line could not be written (the first failure), empty when all were.
  const std::string& writeError() const { return writeError_; }

 private:
  void write(const std::string& line);

  std::string path_;
  std::string runId_;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
  BatchProgress* view_;
  int fd_ = -1;
  std::vector<std::string> names_;
  std::string writeError_;
};

// Where the batches keep their logs and summaries: <data folder>/batches.
std::string batchesFolder();
// A batch's own folder there: its start `stamp` (yyyymmdd-hhnnss), the period end as yyyymmdd,
// and "_preview" for a preview.
std::string batchFolder(const std::string& stamp, const rollover::PeriodEnd& periodEnd,
                        bool preview);

// The chain's page: every batch of `periodEnd` in `batchesFolder` (each in a folder of its own
// with its batch-log.jsonl; previews left out), read in the order they ran. Each store once,
// with its latest state: a later batch that found it already closed, or did not start it,
// keeps what the earlier one did (its report, backup and archive). A batch cut short (killed)
// counts with what its log says. Report paths are made relative to `batchesFolder`.
report::ChainSummary chainOfPeriod(const std::string& batchesFolder, const std::string& periodEnd);

}  // namespace kestrane::store
