// `batch STORES DATE`: the chain's year end. The pre-flight of every store as one table, one
// confirmation, then the closes N at a time with one line per running store, and the chain
// summary (HTML, JSON, and the same as a table here).
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/progress_view.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "platform/text.h"
#include "report/chain_summary.h"
#include "report/text_format.h"
#include "rollover/summary_text.h"
#include "store/batch.h"
#include "store/batch_log.h"
#include "store/batch_view.h"
#include "store/close_text.h"
#include "store/stores_file.h"

namespace kestrane::cli {
namespace {

using Clock = std::chrono::steady_clock;
namespace text = platform;

// The batch's record of events, beside its summary.
constexpr const char* kEventLog = "batch-log.jsonl";

using store::clockText;

std::string nowText() {
  return platform::localTimeText(std::chrono::system_clock::now(), "%H:%M:%S");
}

// What the batch shows while it works. On a terminal: a block of one line per running store and
// a total line, redrawn in place every second and at each change (each line cut to the
// terminal's width, so nothing wraps and leaves a stale line); the end of each store is printed
// above the block. Without a terminal: one line per change of state. Either way a stop asked
// for is said within a second.
class BatchView : public store::BatchProgress {
 public:
  BatchView(bool terminal, const std::vector<store::StoreCheck>& checks, int jobs)
      : terminal_(terminal), estimate_(checks, jobs), start_(Clock::now()) {
    for (const auto& c : checks) {
      if (c.state != store::Readiness::ready) continue;
      ++total_;
      nameWidth_ = std::max(nameWidth_, platform::displayWidth(c.store.name));
    }
    ticker_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!finished_) {
        tick_.wait_for(lock, std::chrono::seconds(1));
        if (finished_) break;
        if (platform::stopRequested() && !stopSaid_) {
          stopSaid_ = true;
          printAbove("[" + nowText() +
                     "] 已收到中止要求：進行中的門市結束或撤銷後停止，不再開始其他門市。"
                     "再按一次 Ctrl-C 會立即結束（進行中的門市由資料庫伺服器撤銷）。");
        }
        redraw();
      }
    });
  }
  ~BatchView() override { finish(); }

  // The pre-flight: a line as each store answers (or does not), so a slow one is seen waiting.
  void checked(std::size_t, const store::StoreCheck& check) override {
    std::lock_guard lock(mutex_);
    printAbove("[" + nowText() + "] " + check.store.name + "：" +
               (check.notChecked ? std::string("未預檢") : store::readinessText(check.state)));
  }
  void started(std::size_t index, const store::Store& s, store::BatchStep step) override {
    std::lock_guard lock(mutex_);
    running_[index] = {s.name, store::batchStepLabel(step), -1, Clock::now()};
    estimate_.started(index, sinceStart());
    if (!terminal_)
      std::cerr << "[" << nowText() << "] " << s.name << "：開始" << running_[index].step << "\n";
    redraw();
  }
  void position(std::size_t index, int row) override {
    std::lock_guard lock(mutex_);
    running_[index].row = row;
    estimate_.position(index, row);
    redraw();
  }
  void note(std::size_t index, const std::string& line) override {
    std::lock_guard lock(mutex_);
    printAbove(running_[index].name + "：" + line);
  }
  void ended(std::size_t index, const report::ChainStore& result) override {
    std::lock_guard lock(mutex_);
    running_.erase(index);
    const bool ran = report::ran(result.outcome);
    estimate_.ended(index, ran, result.seconds);
    ++ended_;
    if (!report::good(result.outcome)) ++failed_;
    std::string line = "[" + nowText() + "] " + result.name + "：" +
                       std::string(report::outcomeLabel(result.outcome));
    if (result.seconds > 0) line += "（" + clockText(result.seconds) + "）";
    if (!result.message.empty()) line += " " + std::string(platform::trimmed(result.message));
    printAbove(line);
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      clear();
      finished_ = true;
    }
    tick_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

 private:
  struct Running {
    std::string name;
    std::string step;
    int row;
    Clock::time_point start;
  };

  double sinceStart() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  void printAbove(const std::string& line) {
    clear();
    std::cerr << line << "\n";
    redraw();
  }
  void clear() {
    if (!terminal_ || drawn_ == 0) return;
    std::cerr << "\x1b[" << drawn_ << "F\x1b[J";
    drawn_ = 0;
  }
  void redraw() {
    if (!terminal_ || finished_) return;
    clear();
    store::LiveState state;
    state.clock = nowText();
    for (const auto& [index, r] : running_)
      state.running.push_back(
          {r.name, r.step, r.row, std::chrono::duration<double>(Clock::now() - r.start).count()});
    state.done = ended_ - failed_;
    state.failed = failed_;
    state.waiting = total_ > ended_ + running_.size() ? total_ - ended_ - running_.size() : 0;
    state.percent = estimate_.percent();
    state.elapsed = sinceStart();
    state.remaining = estimate_.remaining(state.elapsed);
    state.nameWidth = nameWidth_;
    state.stopping = platform::stopRequested();
    // One cell short of the width: a line that fills the last column wraps on some terminals.
    const auto lines = store::liveLines(state, terminalColumns() - 1);
    for (const auto& line : lines) std::cerr << line << "\x1b[K\n";
    drawn_ = static_cast<int>(lines.size());
    std::cerr.flush();
  }

  bool terminal_;
  store::BatchEstimate estimate_;
  Clock::time_point start_;
  std::size_t total_ = 0;
  int nameWidth_ = 0;
  std::map<std::size_t, Running> running_;
  std::size_t ended_ = 0, failed_ = 0;
  int drawn_ = 0;
  std::mutex mutex_;
  std::condition_variable tick_;
  bool finished_ = false;
  bool stopSaid_ = false;
  std::thread ticker_;
};

// The pre-flight of every store as one table, then the notes the table has no room for.
void printChecks(const std::vector<store::StoreCheck>& checks) {
  // On a terminal the table keeps to its width; into a file it has all its columns.
  const int columns = isatty(STDOUT_FILENO) == 1 ? terminalColumns() - 1 : 0;
  for (const auto& line : store::checkTableLines(checks, columns)) std::cout << line << "\n";
  std::cout << "\n";
  auto print = [&](const std::string& text, int indent) {
    for (const auto& line : store::noteLines(text, columns, indent)) std::cout << line << "\n";
  };
  for (const auto& c : checks) {
    print("[" + c.store.name + "] " + (c.preFlight ? c.preFlight->database : c.store.database()),
          0);
    if (c.preFlight && c.preFlight->server.known())
      print("資料庫伺服器：" + rollover::serverLine(c.preFlight->server), 4);
    if (c.preFlight && c.preFlight->newestBackup)
      print(rollover::describeBackup(*c.preFlight->newestBackup, c.preFlight->database,
                                     terminalHowTo(c.preFlight->periodEnd.text())),
            4);
    if (c.preFlight && c.preFlight->archive)
      print(rollover::describeArchive(*c.preFlight->archive,
                                      terminalHowTo(c.preFlight->periodEnd.text())),
            4);
    if (!c.message.empty()) print(c.message, 4);
    // What a stopped or earlier close left off, as the single pre-flight says it (a refusal's
    // message says it already).
    if (c.preFlight && c.message.find("仍為關閉") == std::string::npos) {
      const auto how = terminalHowTo(c.preFlight->periodEnd.text());
      const std::string off =
          rollover::leftOffAdvice(c.preFlight->triggersLeftOff, c.preFlight->indexesLeftOff, how);
      if (!off.empty()) print("注意：" + off, 4);
      if (!off.empty() || c.preFlight->gateUp) print(rollover::tillsKeptOutAdvice(how), 4);
    }
  }
  std::cout << std::flush;
}

bool confirmed(std::size_t closing, std::size_t skipped, bool preview) {
  std::cerr << "將" << (preview ? "預覽 " : "結轉 ") << closing << " 家門市，略過 " << skipped
            << " 家。確定嗎？(y/N) " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  const auto word = platform::trimmed(answer);
  return word == "y" || word == "Y" || word == "yes" || word == "YES" || word == "是";
}

struct BatchArgs {
  std::string storesFile;
  std::string periodEnd;
  int jobs = 2;
  std::string only;
  bool backup = false;
  bool archive = false;
  bool restoreTriggers = false;
  bool yes = false;
  bool future = false;
  bool endConnections = false;
  int connectTimeout = 30;
  std::string notify;  // a command run with the summary's path when the batch ends
};

// --notify: the operator's command, split on blanks (no shell), with the summary's path as one
// more argument of its own (a path may hold blanks); what it prints goes to our stderr. Its
// status is recorded and said, the batch's own is not changed by it.
void notifyEnd(const std::string& command, const std::string& summaryFile, int status,
               store::BatchLog& log) {
  std::vector<std::string> words;
  std::string word;
  for (char c : command + " ") {
    if (!platform::isBlank(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (words.empty()) return;
  words.push_back(summaryFile);
  const int result = platform::runProgramCapturing(
      words,
      {{"KESTRANE_BATCH_STATUS", std::to_string(status)}, {"KESTRANE_BATCH_LOG", log.path()}},
      [](const std::string& line) { std::cerr << "  " << line << "\n"; });
  log.notified(words.front(), result);
  if (result != 0)
    std::cerr
        << "通知指令 " << words.front() << " 結束狀態為 " << result
        << (result == 127 ? "（無法啟動）" : "")
        << "：請確認這個指令存在、可以執行，並先手動以摘要的路徑試一次。批次本身的結果不受影響。\n";
}

int batchCommand(const CliOptions& options, const BatchArgs& args, bool preview) {
  const auto end = rollover::PeriodEnd::parse(args.periodEnd);
  if (!end) {
    std::cerr << rollover::kBadDateMessage << "\n";
    return kExitUsage;
  }
  if (args.jobs < 1 || args.jobs > 32) {
    std::cerr << "--jobs 須為 1 到 32。\n";
    return kExitUsage;
  }
  if (args.connectTimeout < 1 || args.connectTimeout > 3600) {
    std::cerr << "--connect-timeout 須為 1 到 3600 秒。\n";
    return kExitUsage;
  }
  const std::string stamp =
      platform::localTimeText(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  const std::string folder = store::batchFolder(stamp, *end, preview);
  std::vector<store::Store> stores;
  try {
    const auto file =
        store::readStoresFile(args.storesFile, folder, settingsFilesFor(options).drivers);
    stores = store::selectStores(file, args.only);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return kExitUsage;
  }
  const auto batchStart = Clock::now();
  report::ChainSummary summary;
  summary.storesFile = args.storesFile;
  summary.periodEnd = end->text();
  summary.startedAt =
      platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S");
  summary.programVersion = KESTRANE_VERSION;
  summary.preview = preview;
  summary.jobs = args.jobs;

  store::BatchOptions batch;
  batch.jobs = args.jobs;
  batch.backup = args.backup;
  batch.archive = args.archive;
  batch.traceFile = options.traceFile;
  batch.restoreTriggers = args.restoreTriggers;
  batch.allowFuture = args.future;
  batch.endConnections = args.endConnections;
  batch.preview = preview;
  batch.connectTimeout = args.connectTimeout;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  // The record of the night starts before the first store is read: whatever ends the batch, it
  // says how far each store got.
  const std::string runId = folder.substr(folder.find_last_of('/') + 1);
  std::unique_ptr<store::BatchLog> log;
  BatchView checking(false, {}, args.jobs);
  try {
    platform::makePrivateFolder(folder);
    log = std::make_unique<store::BatchLog>(folder + "/" + kEventLog, runId, checking);
  } catch (const std::exception& e) {
    std::cerr << "無法建立批次紀錄：" << e.what()
              << "\n請確認資料夾可以寫入（或以 KESTRANE_DATA_DIR 指定別的資料夾）後再執行；"
                 "沒有門市被變更。\n";
    return kExitFailed;
  }
  log->begin(summary, stores);
  if (!options.traceFile.empty() && !stores.empty())
    std::cerr << "--trace：每家門市的 SQL 各寫一個檔案，例如 "
              << store::traceFileFor(options.traceFile, stores.front().name) << "\n";
  std::cerr << "預檢 " << stores.size() << " 家門市（同時 " << args.jobs << " 家）…\n";
  // From here a first Ctrl-C (or SIGTERM) starts nothing new and lets what runs end; a
  // second one ends the process at once. Not while the question waits for its answer.
  auto honoured = std::make_optional<platform::StopHonoured>();
  const auto checks = store::checkStores(stores, *end, batch, *log);
  honoured.reset();
  printChecks(checks);

  std::size_t ready = 0;
  for (const auto& c : checks) ready += c.state == store::Readiness::ready;
  const bool stoppedEarly = platform::stopRequested();
  // Not confirmed: the log ends with every store untouched.
  auto untouched = [&] {
    std::vector<report::ChainStore> results;
    for (const auto& c : checks) {
      results.emplace_back();
      results.back().name = c.store.name;
      results.back().outcome = report::StoreOutcome::notStarted;
    }
    log->end(results, false, kExitRefused, {});
    return kExitRefused;
  };
  if (ready > 0 && !args.yes && !preview && !stoppedEarly) {
    if (isatty(STDIN_FILENO) != 1) {
      std::cerr << "沒有終端機可以確認：請確認上表後加上 --yes 再執行；沒有門市被變更。\n";
      return untouched();
    }
    if (!confirmed(ready, checks.size() - ready, preview)) {
      std::cerr << "已取消，沒有門市被變更。\n";
      return untouched();
    }
  }
  BatchView view(terminal, checks, args.jobs);
  store::BatchLog& closing = *log;
  closing.setView(view);
  platform::installStopSignals();  // also when no store answered the pre-flight
  honoured.emplace();
  const auto results = store::closeStores(checks, *end, batch, closing);
  view.finish();
  summary.stores = results;
  summary.stopped = platform::stopRequested();
  summary.eventLog = kEventLog;
  summary.endedAt = platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S");
  summary.wallSeconds = std::chrono::duration<double>(Clock::now() - batchStart).count();
  // On a terminal the notes keep to its width; into a file each stays one line.
  const int columns = isatty(STDOUT_FILENO) == 1 ? terminalColumns() - 1 : 0;
  const auto say = [columns](const std::string& text, int indent = 0) {
    for (const auto& line : store::noteLines(text, columns, indent)) std::cout << line << "\n";
  };
  std::cout << "\n" << report::chainTable(summary, columns);
  const int status = store::batchExitStatus(results);
  std::string summaryFile;
  try {
    const auto files = report::writeChainSummary(summary, folder);
    summaryFile = files.html;
    say("連鎖結轉摘要：" + files.html);
    say(files.json, 10);
  } catch (const std::exception& e) {
    std::cerr << "無法寫入連鎖結轉摘要：" << e.what() << "\n";
  }
  closing.end(results, summary.stopped, status, summaryFile);
  say("批次紀錄：" + closing.path());
  if (!preview) {
    // The whole chain across this period end's batches, re-runs included.
    const std::string batches = folder.substr(0, folder.find_last_of('/'));
    try {
      const auto page = report::writeChainPage(store::chainOfPeriod(batches, end->text()), batches);
      say("整個連鎖（這個期末日期的每一次批次）：" + page.html);
    } catch (const std::exception& e) {
      std::cerr << "無法寫入整個連鎖的結轉頁：" << e.what()
                << "\n請確認資料夾可以寫入；這次批次的摘要不受影響。\n";
    }
  }
  if (!closing.writeError().empty())
    std::cerr << "批次紀錄有部分沒有寫入（" << closing.writeError()
              << "）：請確認磁碟空間，並以上面的摘要為準。\n";
  if (!args.notify.empty())
    notifyEnd(args.notify, summaryFile.empty() ? closing.path() : summaryFile, status, closing);
  if (summary.stopped)
    std::cerr << "批次已中止：進行中的門市已結束或撤銷，其餘門市沒有開始；再執行一次批次即可，"
                 "已結轉的門市不會再動。\n";
  return status;
}

}  // namespace

void registerBatchCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto args = std::make_shared<BatchArgs>();
  auto* command =
      app.add_subcommand("batch", "結轉門市清單檔中的多家門市：一張執行前總表，確認一次");
  command->add_option("STORES", args->storesFile, "門市清單檔（INI，每家門市一節）")->required();
  command->add_option("PERIOD_END", args->periodEnd, "期末日期，格式 yyyy/mm/dd")->required();
  command->add_option("--jobs", args->jobs, "同時結轉幾家門市（預設 2）");
  command->add_option("--only", args->only, "只處理這些門市：S1,S2（節名）");
  command->add_flag("--backup", args->backup,
                    "先為每家門市做一份核對過的 gbak 備份；沒有備份的門市不結轉");
  command->add_flag(
      "--archive", args->archive,
      "結轉前先為每家門市建立並核對本期封存檔（同 archive 指令）；沒有封存檔的門市不結轉");
  command->add_flag("--restore-triggers", args->restoreTriggers,
                    "每家門市結轉後，等後續程式正常結束（FollowUp=no 的門市不等）就重新啟用它的觸發"
                    "程序，讓收銀重新連線；在那之前門市保持暫停連線");
  command->add_flag("--yes", args->yes, "不詢問直接結轉（沒有終端機時必須加上）");
  command->add_flag("--future", args->future, "允許今天以後的期末日期");
  command->add_option("--connect-timeout", args->connectTimeout,
                      "每家門市的伺服器要在幾秒內回應連線，逾時算作無法連線（預設 30）");
  command->add_option("--notify", args->notify,
                      "批次結束後執行這個指令，最後一個參數是摘要的路徑（不經過 shell；"
                      "結束狀態在環境變數 KESTRANE_BATCH_STATUS）");
  command->add_flag("--end-connections", args->endConnections,
                    "先結束連著各門市資料庫的其他程式（收銀、後台），它們未完成的交易會撤銷；"
                    "不加時有其他程式連著的門市不結轉");
  command->callback(
      [&options, &exitCode, args] { exitCode = batchCommand(options, *args, false); });
}

int previewStores(const CliOptions& options, const std::string& storesFile,
                  const std::string& periodEnd, const std::string& only, int jobs) {
  BatchArgs args;
  args.storesFile = storesFile;
  args.periodEnd = periodEnd;
  args.only = only;
  args.jobs = jobs;
  return batchCommand(options, args, true);
}

}  // namespace kestrane::cli
