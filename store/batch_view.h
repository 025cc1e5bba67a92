#pragma once
// What a terminal shows of a batch, as lines: the pre-flight's table, and the live block of the
// running stores and the night's progress (percent, elapsed, an estimate from the stores'
// pre-flight counts). Pure text, so its widths can be held to a terminal's.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/batch.h"

namespace kestrane::store {

// "04:05", or "1:02:03" from an hour on.
std::string clockText(double seconds);

// The pre-flight of every store as a table, each line at most `columns` cells wide (0: no
// limit). When the table does not fit, the columns the notes under it repeat (the server, the
// newest backup) go first, then the titles shorten; what still does not fit is cut.
std::vector<std::string> checkTableLines(const std::vector<StoreCheck>& checks, int columns);

// The estimate of a batch's closes: each store's work is its pre-flight count of documents and
// lines; the pace comes from the stores that closed (a failed or refused one says nothing about
// it). Times in seconds since the closes began.
class BatchEstimate {
 public:
  BatchEstimate(const std::vector<StoreCheck>& checks, int jobs);
  void started(std::size_t index, double at);
  void position(std::size_t index, int row);
  // `ran`: the store's close (or preview) went through.
  void ended(std::size_t index, bool ran, double seconds);
  // Of the work of the stores to close, how much is done (0 to 100).
  int percent() const;
  // Seconds still to go; nullopt until a store has closed (no pace known yet).
  std::optional<double> remaining(double now) const;

 private:
  struct Entry {
    double work = 0;
    bool running = false, ended = false;
    double startedAt = 0;
    int row = -1;
  };
  std::vector<Entry> entries_;
  int jobs_;
  double paceWork_ = 0, paceSeconds_ = 0;
};

// A note under the table: each of its lines indented by `indent` blanks and, when `columns` is
// more than 0, broken so that none is wider (at a blank when one is near the end, else anywhere:
// Chinese has no blanks). Nothing of the text is lost but the blanks at the breaks.
std::vector<std::string> noteLines(std::string_view text, int columns, int indent = 4);

struct LiveStore {
  std::string name;
  std::string step;  // 備份, 結轉, 預覽
  int row = -1;      // the step-table row, -1 before the first
  double seconds = 0;
};

struct LiveState {
  std::string clock;  // the wall clock, "23:14:05"
  std::vector<LiveStore> running;
  std::size_t done = 0, failed = 0, waiting = 0;
  int percent = 0;
  double elapsed = 0;
  std::optional<double> remaining;
  int nameWidth = 0;  // the cells the names take (the widest of the batch's, at most 20)
  bool stopping = false;
};

// The live block: one line per running store, names padded by display width so the columns
// stand under each other, then the total line; each at most `columns` cells.
std::vector<std::string> liveLines(const LiveState& state, int columns);

}  // namespace kestrane::store
