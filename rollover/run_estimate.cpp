#include "rollover/run_estimate.h"

#include <algorithm>
#include <cmath>

#include "rollover/run_driver.h"

namespace kestrane::rollover {
namespace {

// Measured closing the demo store (23,132 documents and 78,401 lines to delete) and one four
// times its size, embedded on an idle machine (median of three): each row's seconds as a part
// that does not grow with the store and a part that grows with its documents (per demo store
// of documents). The purge rows grow with their own group's documents; the checks and the
// commit come in row 44.
constexpr double kDemoDocuments = 23132 + 78401;
constexpr double kPurgeSecondsPerDemo = 0.25;
// The pre-flight's reading (from the command's start to the question), likewise.
constexpr double kPreFlightFixed = 0.14;
constexpr double kPreFlightPerDemo = 0.20;
constexpr std::array<double, RunEstimate::kRows> kFixedSeconds = {
    0.03, 0.09, 0.00, 0.03, 0.01, 0.04, 0.01, 0.00, 0.01, 0.00,  // snapshots
    0.02,                                                        // triggers off
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // purge 11-20
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // purge 21-30
    0,    0,    0,    0,    0,    0,    0,                       // purge 31-37
    0.00, 0.00, 0.00, 0.00, 0.02, 0.00,                          // write-backs 38-43
    0.17,                                                        // period start, checks, commit
    0.03, 0.04};                                                 // end, follow-up program
constexpr std::array<double, RunEstimate::kRows> kSecondsPerDemo = {
    0.14, 0.05, 0.00, 0.05, 0.05, 0.09, 0.01, 0.00, 0.02, 0.00,  // snapshots
    0.00,                                                        // triggers off
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // purge 11-20
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // purge 21-30
    0,    0,    0,    0,    0,    0,    0,                       // purge 31-37
    0.05, 0.01, 0.02, 0.03, 0.04, 0.04,                          // write-backs 38-43
    0.22,                                                        // period start, checks, commit
    0.00, 0.00};                                                 // end, follow-up program

}  // namespace

RunEstimate::RunEstimate(const PreFlight& preFlight) {
  const double documents =
      std::max(1.0, static_cast<double>(preFlight.totalHeaders + preFlight.totalLines));
  const double scale = documents / kDemoDocuments;
  for (std::size_t row = 0; row < kRows; ++row)
    rows_[row] = kFixedSeconds[row] + kSecondsPerDemo[row] * scale;
  // Every row costs a little (its marks, a statement or two) whatever it deletes.
  constexpr double kRowFloor = 0.002;
  const double perDocument = kPurgeSecondsPerDemo / kDemoDocuments;
  for (const PurgeItem& item : purgeItems())
    for (const GroupCount& group : preFlight.groups)
      if (group.group == item.group && item.row >= 0 && item.row < kRows)
        rows_[static_cast<std::size_t>(item.row)] +=
            perDocument * static_cast<double>(group.headers + group.lines);
  for (double& seconds : rows_) seconds = std::max(seconds, kRowFloor);
  preFlightSeconds_ = kPreFlightFixed + kPreFlightPerDemo * scale;
}

void RunEstimate::preFlightTook(double seconds) {
  if (seconds > 0) speed_ = std::clamp(seconds / preFlightSeconds_, 0.2, 20.0);
}

double RunEstimate::totalSeconds() const {
  double total = 0;
  for (const double seconds : rows_) total += seconds;
  return total;
}

double RunEstimate::remaining(int position, double rowStarted, double elapsed) const {
  const int at = std::clamp(position, 0, kRows);
  double done = 0;
  double toGo = 0;
  for (int row = 0; row < kRows; ++row)
    (row < at ? done : toGo) += rows_[static_cast<std::size_t>(row)];
  const double current = at < kRows ? rows_[static_cast<std::size_t>(at)] : 0;
  // How fast this machine goes against the measured one: the pre-flight's reading said it
  // first; the rows behind say it better the more of them there are.
  const double prior = (done + toGo) / 10;
  const double pace = (speed_ * prior + std::max(0.0, rowStarted)) / (prior + done);
  // The row under way has done some of its part; the rows after it are all still to come. A
  // row that runs over (a commit on a busy disk) is taken to be halfway.
  const double inRow = std::max(0.0, elapsed - rowStarted);
  const double rowLeft = std::max(pace * current - inRow, inRow > pace * current ? inRow / 2 : 0);
  return pace * (toGo - current) + rowLeft;
}

}  // namespace kestrane::rollover
