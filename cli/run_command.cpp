// `run PERIOD_END`: the Start button's run, with the checklist and bar drawn on stderr.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/progress_view.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report/closing_report.h"
#include "report/closing_report_totals.h"
#include "report/text_format.h"
#include "rollover/run_estimate.h"
#include "rollover/summary_text.h"
#include "store/close.h"
#include "store/error_text.h"
#include "store/open_store.h"

namespace kestrane::cli {
namespace {

struct RunFlags {
  bool yes = false;
  bool preview = false;
  bool future = false;
  bool quiet = false;           // no progress; the summary only when a question is asked
  bool json = false;            // the closing report's JSON on stdout, all else on stderr
  bool endConnections = false;  // end the programs attached to the store first
  bool releaseClaim = false;    // release a claim whose machine is gone (asked first)
};

std::string preFlightForTerminal(const rollover::PreFlight& preFlight, bool toStderr);

// y/yes/是 or n/no/否 (Enter alone: No), asked on the terminal until one of them is given.
bool confirmedOnTerminal(const char* question = "確定要刪除上列單據並執行結轉嗎？") {
  for (;;) {
    std::cerr << question << "(y 是 / N 否) " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    const auto word = platform::trimmed(answer);
    if (platform::equalNoCase(word, "y") || platform::equalNoCase(word, "yes") || word == "是")
      return true;
    if (word.empty() || platform::equalNoCase(word, "n") || platform::equalNoCase(word, "no") ||
        word == "否")
      return false;
    std::cerr << "請回答 y（是）或 n（否）。\n";
  }
}

// The close on a terminal or in a pipe: the summary on stdout, the question and the marks on
// stderr.
class CliCloseAdapter : public store::CloseAdapter {
 public:
  CliCloseAdapter(const RunFlags& flags, std::ostream& out)
      : flags_(flags),
        out_(out),
        progress_(flags.quiet                  ? ProgressStyle::quiet
                  : isatty(STDERR_FILENO) == 1 ? ProgressStyle::bar
                                               : ProgressStyle::lines) {}

  store::Choice ask(const rollover::PreFlight& preFlight) override {
    progress_.expect(rollover::RunEstimate(preFlight));
    // --quiet leaves the summary out only when nobody is asked to confirm it.
    const bool asks = !flags_.yes && !flags_.preview && isatty(STDIN_FILENO) == 1;
    if (!flags_.quiet || asks) out_ << preFlightForTerminal(preFlight, flags_.json) << std::flush;
    if (flags_.preview) return store::Choice::preview;
    if (preFlight.afterToday && !flags_.future) {
      std::cerr << rollover::futureDocumentsText(preFlight) << rollover::kFutureRefusal << "\n";
      return store::Choice::cancel;
    }
    if (flags_.yes) return store::Choice::run;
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

  bool endConnections(const std::vector<rollover::OtherAttachment>& attached) override {
    if (!flags_.endConnections) return false;
    std::cerr << "依 --end-connections，先結束這 " << attached.size()
              << " 個連線（它們未完成的交易會撤銷）。\n";
    return true;
  }

  bool releaseClaim(const rollover::CloseRecord& holder) override {
    std::cerr << "持有這個資料庫的結轉：" << rollover::describeClose(holder) << "\n"
              << "只有在確定那台電腦已經不在執行（當機、斷線或程式已被結束）時才放開它；"
                 "放開後它未完成的工作會被伺服器撤銷。\n";
    if (flags_.yes) return true;
    if (isatty(STDIN_FILENO) != 1) {
      std::cerr << "沒有終端機可以確認：確定後請加上 --yes 再執行。\n";
      return false;
    }
    return confirmedOnTerminal("確定要結束那個結轉留下的連線嗎？");
  }

  void setMaximum(int maximum) override { progress_.setMaximum(maximum); }
  void setPosition(int position) override { progress_.setPosition(position); }
  void tickItem(int item) override { progress_.tickItem(item); }
  void note(const std::string& text) override { progress_.note(text); }
  void committing() override { progress_.committing(); }
  void finish() { progress_.finish(); }

 private:
  RunFlags flags_;
  std::ostream& out_;
  ProgressView progress_;
};

// The columns of the terminal `fd` writes to; 0 when it is no terminal.
int columnsOf(int fd) {
  if (isatty(fd) != 1) return 0;
  winsize size{};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : terminalColumns();
}

// A sentence broken into lines that fit the terminal (a column to spare), a path or a number
// never broken; as it is, with its line end, when `fd` is no terminal.
std::string fitToTerminal(const std::string& sentence, int fd, const std::string& indent = "  ") {
  const int columns = columnsOf(fd);
  if (columns <= 0) return sentence + "\n";
  std::string text;
  const size_t length = sentence.find_last_not_of('\n') + 1;  // no empty line at the end
  for (size_t from = 0; from < length;) {
    const size_t end = std::min(sentence.find('\n', from), length);
    // A line's own indent stays, and its continuation lines go under it.
    std::string_view line = std::string_view(sentence).substr(from, end - from);
    const std::string own(line.substr(0, line.find_first_not_of(' ') == std::string_view::npos
                                             ? 0
                                             : line.find_first_not_of(' ')));
    line.remove_prefix(own.size());
    for (const auto& part :
         report::wrapWidth(line, columns - 1 - static_cast<int>(own.size()), indent))
      text += own + part + "\n";
    from = end + 1;
  }
  return text;
}

// Where the report's files are: one a line under the heading, the paths whole.
std::string reportFilesText(const report::ReportFiles& files, bool toStderr) {
  const std::string csvNote = "（CSV 檔：逐筆說明的清單，可用 Excel 開啟）";
  const int columns = columnsOf(toStderr ? STDERR_FILENO : STDOUT_FILENO);
  const std::string wide = "結轉報表：" + files.html + "\n          " + files.json +
                           "\n          " + files.csv + "  " + csvNote + "\n";
  if (columns <= 0 || platform::displayWidth("結轉報表：" + files.csv + "  " + csvNote) < columns)
    return wide;
  return "結轉報表：\n  " + files.html + "\n  " + files.json + "\n  " + files.csv + "\n" +
         fitToTerminal(csvNote, toStderr ? STDERR_FILENO : STDOUT_FILENO);
}

// The pre-flight's summary as the operator reads it, each line kept to the terminal's width
// (stdout, or stderr with --json).
std::string preFlightForTerminal(const rollover::PreFlight& preFlight, bool toStderr) {
  return fitToTerminal(
      rollover::describePreFlight(preFlight, terminalHowTo(preFlight.periodEnd.text())),
      toStderr ? STDERR_FILENO : STDOUT_FILENO);
}

// The totals laid out for the terminal they are shown on (stdout, or stderr with --json),
// coloured as the report colours them; in a pipe, the full table without colours.
std::string totalsForTerminal(const report::ClosingReport& closing, bool toStderr) {
  const int columns = columnsOf(toStderr ? STDERR_FILENO : STDOUT_FILENO);
  if (columns <= 0) return report::totalsText(closing, 0);
  const char* term = std::getenv("TERM");
  const bool colour = !(term && std::string(term) == "dumb") && std::getenv("NO_COLOR") == nullptr;
  return report::totalsText(closing, columns, colour);
}

int runCommand(const CliOptions& options, const std::string& periodEnd, const RunFlags& flags) {
  const auto end = rollover::PeriodEnd::parse(periodEnd);
  if (!end) {
    std::cerr << rollover::badDateText(periodEnd) << '\n';
    return kExitUsage;
  }
  // With --json stdout is the closing report's JSON alone; every other text goes to stderr.
  std::ostream& out = flags.json ? std::cerr : std::cout;
  CliCloseAdapter adapter(flags, out);
  const store::Store store = storeFor(options);
  std::unique_ptr<store::OpenStore> open;
  try {
    open = std::make_unique<store::OpenStore>(store.settings, options.traceFile);
    open->connect();  // the client's own signal handlers are in place now
    platform::installStopSignals();
  } catch (const std::exception& e) {
    std::cerr << store::errorText(e, store) << '\n';
    if (flags.json) {
      store::CloseOutcome failed;
      failed.error = std::current_exception();
      std::cout << report::renderJson(store::notStartedReport(failed, store, *end)) << std::flush;
    }
    return kExitFailed;
  }
  store::CloseOptions closeOptions;
  closeOptions.releaseClaim = flags.releaseClaim;
  closeOptions.statsFile = options.statsFile;
  const store::CloseOutcome outcome =
      store::closeStore(store, *end, open->lease(), adapter, closeOptions);
  adapter.finish();

  using State = store::CloseOutcome::State;
  if (outcome.state == State::refused && !outcome.started) {
    if (outcome.preFlight) out << preFlightForTerminal(*outcome.preFlight, flags.json);
    std::cerr << outcome.message << '\n';
  } else if (outcome.state == State::refused) {
    std::cerr << outcome.message << '\n';
  } else if (outcome.state == State::failed) {
    std::cerr << store::errorText(outcome.error, store) << '\n';
  }
  // --json always answers with a report: a close that never started has one that says why.
  if (flags.json && !outcome.report)
    std::cout << report::renderJson(store::notStartedReport(outcome, store, *end)) << std::flush;
  if (outcome.report) {
    if (flags.json) std::cout << report::renderJson(*outcome.report) << std::flush;
    if (outcome.reportFiles)
      out << totalsForTerminal(*outcome.report, flags.json)
          << reportFilesText(*outcome.reportFiles, flags.json);
    else
      std::cerr << "無法寫入結轉報表：" << outcome.reportError << "\n";
  }
  if (outcome.state == State::previewed)
    std::cerr << fitToTerminal("預覽完成。" + report::previewDoneText(), STDERR_FILENO);
  if (outcome.releasedClaim)
    std::cerr << "已結束上一次結轉留下的連線：" << rollover::describeClose(*outcome.releasedClaim)
              << "。\n";
  if (outcome.state == State::closed)
    std::cerr << fitToTerminal("結轉完成：新的期初日期為 " + end->dayAfter() + "。", STDERR_FILENO);
  if (outcome.report && !outcome.report->writesWhileOff.empty())
    std::cerr << paintedRed(rollover::describeGatedWrites(outcome.report->writesWhileOff)) << "\n";
  const rollover::HowTo how = terminalHowTo(end->text());
  if (outcome.tillsKeptOut)
    std::cerr << fitToTerminal(rollover::tillsKeptOutAdvice(how), STDERR_FILENO);
  if (outcome.started && outcome.state != State::previewed && outcome.leftOff())
    std::cerr << fitToTerminal(
        std::string(outcome.report && outcome.report->leftOffUnverified
                        ? "連線已中斷，無法確認資料庫的狀態；依這次結轉的記錄，"
                        : "") +
            rollover::leftOffAdvice(outcome.report->triggersLeftOff, outcome.report->indexesLeftOff,
                                    how),
        STDERR_FILENO);
  return outcome.exitStatus();
}

}  // namespace

std::string paintedRed(const std::string& text, int fd) {
  const char* term = std::getenv("TERM");
  if (text.empty() || isatty(fd) != 1 || (term && std::string(term) == "dumb")) return text;
  return "\x1b[31m" + text + "\x1b[0m";
}

namespace {

void addOutputFlags(CLI::App* command, RunFlags& flags) {
  command->add_flag("--quiet,-q", flags.quiet,
                    "不顯示進度；只有要確認時才印出摘要，錯誤與結果照常顯示");
  command->add_flag("--json", flags.json,
                    "把結轉報表的 JSON 印到標準輸出（其他文字改印到標準錯誤）");
}

}  // namespace

void registerRunCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command = app.add_subcommand("run", "執行年度結轉：刪除期末日期以前的單據並寫入期初餘額");
  auto periodEnd = std::make_shared<std::string>();
  auto flags = std::make_shared<RunFlags>();
  command->add_option("PERIOD_END", *periodEnd, "期末日期，格式 yyyy/mm/dd")->required();
  command->add_flag("--yes", flags->yes, "不詢問直接執行（沒有終端機時必須加上）；摘要照樣印出");
  command->add_flag("--future", flags->future,
                    "允許今天以後的期末日期（今天以後的單據也會被刪除）");
  command->add_flag("--end-connections", flags->endConnections,
                    "先結束連著資料庫的其他程式（收銀、後台），它們未完成的交易會撤銷；"
                    "不加時有其他程式連著就不結轉");
  command->add_flag("--release-claim", flags->releaseClaim,
                    "另一台已不在執行的電腦（當機、斷線）還持有結轉時，先確認再結束它留下的連線");
  addOutputFlags(command, *flags);
  command->callback([&options, &exitCode, periodEnd, flags] {
    exitCode = runCommand(options, *periodEnd, *flags);
  });
}

void registerPreviewCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command =
      app.add_subcommand("preview", "預覽：只建立快照與結轉報表，不刪除任何資料、不寫入期初餘額");
  struct Args {
    std::string periodEnd;
    std::string stores;
    std::string only;
    int jobs = 2;
    RunFlags flags;
  };
  auto args = std::make_shared<Args>();
  args->flags.preview = true;
  command->add_option("PERIOD_END", args->periodEnd, "期末日期，格式 yyyy/mm/dd")->required();
  command->add_option("--stores", args->stores, "改為預覽門市清單檔中的每一家門市");
  command->add_option("--only", args->only, "與 --stores 一起用：只預覽這些門市（S1,S2）");
  command->add_option("--jobs", args->jobs, "與 --stores 一起用：同時處理幾家門市（預設 2）");
  addOutputFlags(command, args->flags);
  command->callback([&options, &exitCode, args] {
    exitCode = args->stores.empty()
                   ? runCommand(options, args->periodEnd, args->flags)
                   : previewStores(options, args->stores, args->periodEnd, args->only, args->jobs);
  });
}

}  // namespace kestrane::cli
