#pragma once
// How a CLI run shows where it stands on stderr: on a terminal one bar line redrawn in place
// (percent, elapsed time, an estimate, the step), fitted to the terminal's width so it never
// wraps; piped, one plain line per step; with --quiet nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rollover/progress.h"
#include "rollover/run_estimate.h"

namespace kestrane::cli {

// The terminal's width now (it may change while the work goes on): the standard error's,
// else COLUMNS, else 80.
int terminalColumns();

enum class ProgressStyle { bar, lines, quiet };

class ProgressView : public rollover::ProgressObserver {
 public:
  explicit ProgressView(ProgressStyle style)
      : style_(style), created_(std::chrono::steady_clock::now()) {}
  ~ProgressView() override { finish(); }
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;

  void setMaximum(int maximum) override;
  void setPosition(int position) override;
  void tickItem(int item) override;
  void note(const std::string& text) override;
  void committing() override;
  // The rows' expected lengths, from the pre-flight: the estimate weighs each row by them, and
  // the time the pre-flight took since this view was made says how fast this machine goes.
  void expect(const rollover::RunEstimate& estimate);
  // After the last row, or when the run stops: the last row shown, the bar line ended.
  void finish();

 private:
  void printPendingLine();  // lines: the row not yet printed
  void draw();              // bar: the line as it stands now; mutex_ held
  void tickEverySecond();   // bar: the clock moves while a step takes long

  ProgressStyle style_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread clock_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point created_;  // the command's start: the pre-flight reads
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point rowStarted_;
  int maximum_ = 0;
  int position_ = -1;
  bool linePending_ = false;
  bool committing_ = false;
  bool drawn_ = false;
  std::optional<rollover::RunEstimate> estimate_;
};

// The bar line for a terminal of `columns` columns: never wider than columns - 1 (a line that
// fills the last column wraps on some terminals). `remaining`: the seconds still to go as an
// estimate weighs them; without one, every row is taken to last as long as the average so far.
std::string barLine(int position, int maximum, std::chrono::seconds elapsed,
                    const std::string& caption, int columns,
                    std::optional<long> remaining = std::nullopt);
// A piped line: "步驟 N/46 " and what the step does.
std::string stepLine(int position, int maximum);

}  // namespace kestrane::cli
