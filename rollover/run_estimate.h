#pragma once
// How long the rows of a close take, from the pre-flight's counts, so the bar's "剩約" is right
// from the first row instead of assuming every row takes as long as the rows before it (the
// snapshots and the commit take most of a run; the 26 purge rows little).
#include <array>

#include "rollover/preflight.h"

namespace kestrane::rollover {

class RunEstimate {
 public:
  static constexpr int kRows = 47;  // positions 0 to 46

  // The rows' expected seconds on this store: each row's share as measured on the demo store,
  // scaled by the documents the pre-flight counted; a purge row by its own group's documents.
  explicit RunEstimate(const PreFlight& preFlight);

  // Seconds still to go in row `position`, which started `rowStarted` seconds after row 0 and
  // has run until `elapsed`: the work still to come at the pace the finished rows went (the
  // counts' own guess until a tenth of the work is behind), less what the row has done; a row
  // that has run over its part is taken to be halfway through.
  double remaining(int position, double rowStarted, double elapsed) const;

  // How long the pre-flight took to read: the first word on this machine's speed.
  void preFlightTook(double seconds);

  double rowSeconds(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  double totalSeconds() const;

 private:
  std::array<double, kRows> rows_{};
  double preFlightSeconds_ = 1;  // what the pre-flight takes on the measured machine
  double speed_ = 1;             // seconds here per second there, as far as known
};

}  // namespace kestrane::rollover
