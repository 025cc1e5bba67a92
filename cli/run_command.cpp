// `run PERIOD_END`: the Start button's run, with the checklist and bar drawn on stderr.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/session.h"
#include "maintenance/backup.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report/closing_report.h"
#include "rollover/close_claim.h"
#include "rollover/closing.h"
#include "rollover/phases.h"
#include "rollover/preflight.h"
#include "rollover/refusal.h"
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

  void note(const std::string& text) override {
    if (terminal_ && drawn_) std::cerr << "\r\x1b[K";
    std::cerr << text << '\n';
    if (terminal_ && drawn_) draw("");
    std::cerr.flush();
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

// y or yes, asked on the terminal; anything else (Enter included) is No.
bool confirmedOnTerminal() {
  std::cerr << "確定要刪除上列單據並執行結轉嗎？(y/N) " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  const auto word = platform::trimmed(answer);
  return word == "y" || word == "Y" || word == "yes" || word == "YES";
}

// After a run, or a failure once triggers were switched off: what is still off, and how to
// switch it back on.
void reportLeftOff(const report::ClosingReport& closing) {
  const std::string advice =
      rollover::leftOffAdvice(closing.triggersLeftOff, closing.indexesLeftOff);
  if (advice.empty()) return;
  std::cerr << (closing.leftOffUnverified ? "連線已中斷，無法確認資料庫的狀態；依這次結轉的記錄，"
                                          : "")
            << advice << "\n";
}

// The report beside the data: the files' path, then the totals as a table.
void writeClosingReport(const report::ClosingReport& closing) {
  try {
    const auto files = report::writeReport(closing, maintenance::dataFolder() + "/reports");
    std::cout << rollover::describeTotals(closing) << "結轉報表：" << files.html << "\n"
              << "          " << files.json << "\n";
  } catch (const std::exception& e) {
    std::cerr << "無法寫入結轉報表：" << e.what() << "\n";
  }
}

int runCommand(const CliOptions& options, const std::string& periodEnd, bool yes, bool preview,
               bool future) {
  const auto end = rollover::PeriodEnd::parse(periodEnd);
  if (!end) {
    std::cerr << rollover::kBadDateMessage << '\n';
    return kExitUsage;
  }
  StderrProgress progress(isatty(STDERR_FILENO) == 1);
  std::unique_ptr<Session> session;
  std::optional<rollover::ClosingRecorder> recorder;
  // SuspendedTriggers: the recorder reads it after a failure, outside the try block.
  std::vector<std::string> suspendedTriggers;
  bool started = false;
  try {
    session = std::make_unique<Session>(options);
    session->connection().connection();  // the client's own signal handlers are in place now
    platform::installStopSignals();
    rollover::PreFlight preFlight =
        rollover::gatherPreFlight(session->query(), *end, platform::programFolder());
    preFlight.newestBackup = maintenance::newestBackupLine(std::chrono::system_clock::now());
    std::cout << rollover::describePreFlight(preFlight) << std::flush;
    if (preFlight.refusal) {
      std::cerr << *preFlight.refusal << '\n';
      return kExitRefused;
    }
    if (preFlight.afterToday && !future && !preview) {
      std::cerr << rollover::futureDocumentsText(preFlight)
                << "要結轉到今天以後的日期，請確認後加上 --future 再執行；資料庫沒有任何變更。\n";
      return kExitRefused;
    }
    if (!yes && !preview) {
      if (isatty(STDIN_FILENO) != 1) {
        std::cerr << "沒有終端機可以確認：請確認上列內容後加上 --yes 再執行"
                     "（kestrane-cli run --yes "
                  << end->text() << "）。資料庫沒有任何變更。\n";
        return kExitRefused;
      }
      if (!confirmedOnTerminal()) {
        std::cerr << "已取消，資料庫沒有任何變更。\n";
        return kExitRefused;
      }
    }
    // One close at a time: a preview rebuilds the scratch tables a running close reads.
    const auto claim = rollover::CloseClaim::take(session->query(), *end);
    started = true;
    recorder.emplace(preFlight, preview, KESTRANE_VERSION);
    rollover::RunContext context{
        session->query(), session->cds(), suspendedTriggers, platform::programFolder(),
        [](const std::string& commandLine) { platform::startProgram(commandLine); }};
    context.claimAttachment = claim->attachmentId();
    recorder->attach(context);
    if (preview)
      rollover::runPreview(context, progress, *end);
    else
      rollover::runCarryForward(context, progress, *end);
    progress.finish();
    if (!options.statsFile.empty()) writeIoStats(session->query(), options.statsFile);
    recorder->finish(session->query(), std::nullopt);
    writeClosingReport(recorder->report());
    if (preview) {
      std::cerr << "預覽完成：沒有刪除任何單據，也沒有寫入期初餘額（只重建了 TMP_ 暫存表）。\n";
      return kExitDone;
    }
    std::cerr << "結轉完成：新的期初日期為 " << end->dayAfter() << "。\n";
    reportLeftOff(recorder->report());
    return kExitDone;
  } catch (const std::exception& e) {
    progress.finish();
    const bool refused = dynamic_cast<const rollover::Refusal*>(&e) != nullptr;
    std::cerr << (refused ? std::string(e.what()) : platform::errorBoxText(e.what())) << '\n';
    if (started) {
      recorder->finish(session->query(), std::string(e.what()));
      writeClosingReport(recorder->report());
      reportLeftOff(recorder->report());
    }
    return refused ? kExitRefused : kExitFailed;
  }
}

}  // namespace

void registerRunCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command = app.add_subcommand("run", "Carry the store database forward to a new period");
  auto periodEnd = std::make_shared<std::string>();
  auto yes = std::make_shared<bool>(false);
  auto future = std::make_shared<bool>(false);
  command->add_option("PERIOD_END", *periodEnd, "Period-end date, yyyy/mm/dd")->required();
  command->add_flag("--yes", *yes,
                    "Run without asking (needed without a terminal); the summary is still printed");
  command->add_flag("--future", *future,
                    "Allow a period end after today (documents dated after today are deleted too)");
  command->callback([&options, &exitCode, periodEnd, yes, future] {
    exitCode = runCommand(options, *periodEnd, *yes, false, *future);
  });
}

void registerPreviewCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command = app.add_subcommand(
      "preview", "Snapshots and the closing report only: nothing deleted, no balance written");
  auto periodEnd = std::make_shared<std::string>();
  command->add_option("PERIOD_END", *periodEnd, "Period-end date, yyyy/mm/dd")->required();
  command->callback([&options, &exitCode, periodEnd] {
    exitCode = runCommand(options, *periodEnd, false, true, false);
  });
}

}  // namespace kestrane::cli
