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
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/run_driver.h"
#include "rollover/summary_text.h"
#include "store/close.h"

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

// The close on a terminal or in a pipe: the summary on stdout, the question and the marks on
// stderr.
class CliCloseAdapter : public store::CloseAdapter {
 public:
  CliCloseAdapter(bool yes, bool preview, bool future, bool terminal)
      : yes_(yes), preview_(preview), future_(future), progress_(terminal) {}

  store::Choice ask(const rollover::PreFlight& preFlight) override {
    std::cout << rollover::describePreFlight(preFlight) << std::flush;
    if (preview_) return store::Choice::preview;
    if (preFlight.afterToday && !future_) {
      std::cerr << rollover::futureDocumentsText(preFlight)
                << "要結轉到今天以後的日期，請確認後加上 --future 再執行；資料庫沒有任何變更。\n";
      return store::Choice::cancel;
    }
    if (yes_) return store::Choice::run;
    if (isatty(STDIN_FILENO) != 1) {
      std::cerr << "沒有終端機可以確認：請確認上列內容後加上 --yes 再執行"
                   "（kestrane-cli run --yes "
                << preFlight.periodEnd.text() << "）。資料庫沒有任何變更。\n";
      return store::Choice::cancel;
    }
    if (confirmedOnTerminal()) return store::Choice::run;
    std::cerr << "已取消，資料庫沒有任何變更。\n";
    return store::Choice::cancel;
  }

  void setMaximum(int maximum) override { progress_.setMaximum(maximum); }
  void setPosition(int position) override { progress_.setPosition(position); }
  void tickItem(int item) override { progress_.tickItem(item); }
  void note(const std::string& text) override { progress_.note(text); }
  void finish() { progress_.finish(); }

 private:
  bool yes_, preview_, future_;
  StderrProgress progress_;
};

int runCommand(const CliOptions& options, const std::string& periodEnd, bool yes, bool preview,
               bool future) {
  const auto end = rollover::PeriodEnd::parse(periodEnd);
  if (!end) {
    std::cerr << rollover::kBadDateMessage << '\n';
    return kExitUsage;
  }
  CliCloseAdapter adapter(yes, preview, future, isatty(STDERR_FILENO) == 1);
  const store::Store store = storeFor(options);
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(options, store);
    session->connection().connection();  // the client's own signal handlers are in place now
    platform::installStopSignals();
  } catch (const std::exception& e) {
    std::cerr << platform::errorBoxText(e.what()) << '\n';
    return kExitFailed;
  }
  std::vector<std::string> suspendedTriggers;
  store::CloseOptions closeOptions;
  if (!options.statsFile.empty())
    closeOptions.afterRun = [&](db::SQLQuery& query) { writeIoStats(query, options.statsFile); };
  const store::CloseOutcome outcome = store::closeStore(
      store, *end, {session->query(), session->cds(), suspendedTriggers}, adapter, closeOptions);
  adapter.finish();

  using State = store::CloseOutcome::State;
  if (outcome.state == State::refused && !outcome.started) {
    if (outcome.preFlight) std::cout << rollover::describePreFlight(*outcome.preFlight);
    std::cerr << outcome.message << '\n';
  } else if (outcome.state == State::refused) {
    std::cerr << outcome.message << '\n';
  } else if (outcome.state == State::failed) {
    std::cerr << platform::errorBoxText(outcome.message) << '\n';
  }
  if (outcome.report) {
    if (outcome.reportFiles)
      std::cout << rollover::describeTotals(*outcome.report) << "結轉報表："
                << outcome.reportFiles->html << "\n"
                << "          " << outcome.reportFiles->json << "\n";
    else
      std::cerr << "無法寫入結轉報表：" << outcome.reportError << "\n";
  }
  if (outcome.state == State::previewed)
    std::cerr << "預覽完成：沒有刪除任何單據，也沒有寫入期初餘額（只重建了 TMP_ 暫存表）。\n";
  if (outcome.state == State::closed)
    std::cerr << "結轉完成：新的期初日期為 " << end->dayAfter() << "。\n";
  if (outcome.started && outcome.state != State::previewed && !outcome.leftOffAdvice.empty())
    std::cerr << (outcome.report && outcome.report->leftOffUnverified
                      ? "連線已中斷，無法確認資料庫的狀態；依這次結轉的記錄，"
                      : "")
              << outcome.leftOffAdvice << "\n";
  return outcome.exitStatus();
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
  struct Args {
    std::string periodEnd;
    std::string stores;
    std::string only;
    int jobs = 2;
  };
  auto args = std::make_shared<Args>();
  command->add_option("PERIOD_END", args->periodEnd, "Period-end date, yyyy/mm/dd")->required();
  command->add_option("--stores", args->stores, "Preview every store of a stores file instead");
  command->add_option("--only", args->only, "With --stores: only these stores (S1,S2)");
  command->add_option("--jobs", args->jobs, "With --stores: stores at the same time (default 2)");
  command->callback([&options, &exitCode, args] {
    exitCode = args->stores.empty()
                   ? runCommand(options, args->periodEnd, false, true, false)
                   : previewStores(options, args->stores, args->periodEnd, args->only, args->jobs);
  });
}

}  // namespace kestrane::cli
