/*
 * Shows a run's progress on stderr as one line redrawn in place or as one plain line per step. The
 * run's callbacks store the position and times under mutex_, and draw() builds the bar line from
 * them. In bar style the first setPosition() starts a thread that redraws every second until
 * finish() stops and joins it. In lines style a step's line is held back until the step is ticked,
 * the next one starts or the run finishes.
 */
#include "cli/progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/text.h"
#include "report/text_format.h"
#include "rollover/run_driver.h"

namespace kestrane::cli {

int terminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && std::atoi(columns) > 0)
    return std::atoi(columns);
  return 80;
}

std::string barLine(int position, int maximum, std::chrono::seconds elapsed,
                    const std::string& caption, int columns, std::optional<long> remaining) {
  // Clamped, so a position of -1 counts as 0 and one past the maximum as 100%.
  const int done = std::max(0, std::min(position, maximum));
  const int percent = maximum > 0 ? done * 100 / maximum : 0;
  // Without the rows' weights the steps to come are taken to last as long as those done so
  // far on average: a guess, shown only once a few steps have ended.
  std::string estimate = "剩約 --:--";
  // A weighted estimate wins over the average. Without one, 10 of 46 steps in 55 s give 55 * 36 /
  // 10 = 198 s; dividing first would lose the half second per step and give 180.
  if (done >= maximum && maximum > 0)
    estimate = "";
  else if (remaining)
    estimate = "剩約 " + report::clockText(static_cast<double>(std::max(0L, *remaining)));
  else if (done >= 3)
    estimate =
        "剩約 " + report::clockText(static_cast<double>(elapsed.count() * (maximum - done) / done));
  char counts[64];
  std::snprintf(counts, sizeof counts, "%3d%% %d/%d", percent, done, maximum);
  const std::string figures = std::string(counts) + " 已 " +
                              report::clockText(static_cast<double>(elapsed.count())) +
                              (estimate.empty() ? "" : " " + estimate);
  const int room = columns - 1;
  // The bar takes what is left beside the figures and a short caption, 6 to 30 columns.
  const int barWidth = std::max(0, std::min(30, room - platform::displayWidth(figures) - 3 - 10));
  std::string line;
  // 3 columns go to the brackets and space, 10 to the caption: with 80 columns and figures 40 wide
  // the bar gets 79 - 40 - 3 - 10 = 26. Below 6 it is dropped.
  if (barWidth >= 6) {
    const int filled = maximum > 0 ? done * barWidth / maximum : 0;
    line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] ";
  }
  line += figures;
  if (!caption.empty()) line += " " + caption;
  return std::string(platform::fitWidth(line, room));
}

std::string stepLine(int position, int maximum) {
  return "步驟 " + std::to_string(position) + "/" + std::to_string(maximum) + " " +
         rollover::stepLabel(position);
}

void ProgressView::setMaximum(int maximum) {
  std::lock_guard lock(mutex_);
  maximum_ = maximum;
}

void ProgressView::setPosition(int position) {
  // Comes before the lock, because it takes the non-recursive mutex_ itself, and before position_
  // changes, because it prints the old step.
  printPendingLine();
  std::lock_guard lock(mutex_);
  if (position_ < 0) {
    started_ = std::chrono::steady_clock::now();
    // The new thread can't draw until this call releases mutex_, so it sees the position set
    // below.
    if (style_ == ProgressStyle::bar) clock_ = std::thread([this] { tickEverySecond(); });
  }
  position_ = position;
  rowStarted_ = std::chrono::steady_clock::now();
  committing_ = false;
  linePending_ = style_ == ProgressStyle::lines;
  if (style_ == ProgressStyle::bar) draw();
}

void ProgressView::tickItem(int item) {
  (void)item;  // the row's label names the item it ticks
  printPendingLine();
}

void ProgressView::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Clears the bar so the note takes its line; the bar is then redrawn underneath.
  if (style_ == ProgressStyle::bar && drawn_) std::cerr << "\r\x1b[K";
  std::cerr << text << '\n';
  if (style_ == ProgressStyle::bar && drawn_) draw();
  std::cerr.flush();
}

void ProgressView::committing() {
  std::lock_guard lock(mutex_);
  committing_ = true;
  if (style_ == ProgressStyle::bar) draw();
}

void ProgressView::expect(const rollover::RunEstimate& estimate) {
  std::lock_guard lock(mutex_);
  estimate_ = estimate;
  // Measured from the view's creation, so any delay before this call counts as pre-flight time.
  const std::chrono::duration<double> reading = std::chrono::steady_clock::now() - created_;
  estimate_->preFlightTook(reading.count());
}

void ProgressView::finish() {
  printPendingLine();
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_ so the clock thread can't miss it between its check and its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined with mutex_ released, since the thread needs it to leave its wait.
  if (clock_.joinable()) clock_.join();
  std::lock_guard lock(mutex_);
  if (style_ == ProgressStyle::bar && drawn_) {
    std::cerr << '\n';
    // Keeps a second call, such as the destructor's, from ending the line again.
    drawn_ = false;
  }
  std::cerr.flush();
}

void ProgressView::printPendingLine() {
  std::lock_guard lock(mutex_);
  if (!linePending_) return;
  // Cleared so that a tick followed by the next position prints the step once.
  linePending_ = false;
  std::cerr << stepLine(position_, maximum_) << '\n' << std::flush;
}

void ProgressView::draw() {
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - started_;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(since);
  std::string caption = rollover::stepLabel(position_);
  if (committing_) caption += "：正在檢查並提交交易…";
  std::optional<long> remaining;
  if (estimate_) {
    const std::chrono::duration<double> toRow = rowStarted_ - started_;
    remaining = std::lround(estimate_->remaining(position_, toRow.count(), since.count()));
  }
  std::cerr << '\r' << barLine(position_, maximum_, elapsed, caption, terminalColumns(), remaining)
            << "\x1b[K" << std::flush;
  drawn_ = true;
}

void ProgressView::tickEverySecond() {
  // The wait releases mutex_ while sleeping and holds it again on return, as draw() requires.
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) draw();
}

}  // namespace kestrane::cli
