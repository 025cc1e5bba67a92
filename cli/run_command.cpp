// `run PERIOD_END`: the Start button's run, with the checklist and bar drawn on stderr.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/run_driver.h"

namespace kestrane::cli {
namespace {

// One line per row ("row N/46" and the ticked item's text); on a terminal one bar line that
// is redrawn in place instead.
class StderrProgress : public rollover::ProgressObserver {
 public:
  explicit StderrProgress(bool terminal) : terminal_(terminal) {}

  void setMaximum(int maximum) override { maximum_ = maximum; }

  void setPosition(int position) override {
    printUntickedRow();
    position_ = position;
    rowPending_ = true;
    if (terminal_) draw("");
  }

  void tickItem(int item) override {
    const char* text =
        item >= 0 && item < rollover::kChecklistRows ? rollover::kChecklistItems[item] : "";
    rowPending_ = false;
    if (terminal_) {
      draw(text);
    } else {
      std::cerr << "row " << position_ << '/' << maximum_ << ' ' << text << '\n';
    }
  }

  // After the last row, or when the run stops: the last row shown, the bar line ended.
  void finish() {
    printUntickedRow();
    if (terminal_ && drawn_) std::cerr << '\n';
    std::cerr.flush();
  }

 private:
  void printUntickedRow() {
    if (rowPending_ && !terminal_) std::cerr << "row " << position_ << '/' << maximum_ << '\n';
    rowPending_ = false;
  }

  void draw(const char* text) {
    constexpr int kWidth = 30;
    const int filled = maximum_ > 0 ? position_ * kWidth / maximum_ : 0;
    std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
              << position_ << '/' << maximum_ << ' ' << text << "\x1b[K";
    std::cerr.flush();
    drawn_ = true;
  }

  bool terminal_;
  int maximum_ = 0;
  int position_ = 0;
  bool rowPending_ = false;
  bool drawn_ = false;
};

int runCommand(const CliOptions& options, const std::string& periodEnd) {
  const auto end = rollover::PeriodEnd::parse(periodEnd);
  if (!end) {
    std::cerr << rollover::kBadDateMessage << '\n';
    return 2;
  }
  StderrProgress progress(isatty(STDERR_FILENO) == 1);
  try {
    Session session(options);
    std::vector<std::string> suspendedTriggers;
    rollover::RunContext context{
        session.query(), session.cds(), suspendedTriggers, platform::programFolder(),
        [](const std::string& commandLine) { platform::startProgram(commandLine); }};
    rollover::runCarryForward(context, progress, *end);
    progress.finish();
    return 0;
  } catch (const std::exception& e) {
    progress.finish();
    std::cerr << platform::errorBoxText(e.what()) << '\n';
    return 1;
  }
}

}  // namespace

void registerRunCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command = app.add_subcommand("run", "Carry the store database forward to a new period");
  auto periodEnd = std::make_shared<std::string>();
  command->add_option("PERIOD_END", *periodEnd, "Period-end date, yyyy/mm/dd")->required();
  command->callback(
      [&options, &exitCode, periodEnd] { exitCode = runCommand(options, *periodEnd); });
}

}  // namespace kestrane::cli
