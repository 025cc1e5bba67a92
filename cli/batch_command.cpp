// `batch STORES DATE`: the chain's year end. The pre-flight of every store as one table, one
// confirmation, then the closes N at a time with one line per running store, and the chain
// summary (HTML, JSON, and the same as a table here).
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_text.h"
#include "cli/commands.h"
#include "maintenance/folders.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report/chain_summary.h"
#include "report/text_format.h"
#include "rollover/run_driver.h"
#include "rollover/server_support.h"
#include "store/batch.h"
#include "store/stores_file.h"

namespace kestrane::cli {
namespace {

using Clock = std::chrono::steady_clock;
namespace text = platform;

std::string clockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", s / 60, s % 60);
  return buffer;
}

std::string nowText() {
  return platform::localTimeText(std::chrono::system_clock::now(), "%H:%M:%S");
}

int terminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

// What the batch shows while it works. On a terminal: a block of one line per running store and
// a total line, redrawn in place (each line cut to the terminal's width, so nothing wraps and
// leaves a stale line); the end of each store is printed above the block. Without a terminal: one
// line per change of state.
class BatchView : public store::BatchProgress {
 public:
  BatchView(bool terminal, std::size_t total, int jobs)
      : terminal_(terminal), total_(total), jobs_(jobs), start_(Clock::now()) {}

  void started(std::size_t index, const store::Store& s, const std::string& step) override {
    running_[index] = {s.name, step, -1, Clock::now()};
    if (!terminal_) std::cerr << "[" << nowText() << "] " << s.name << "：開始" << step << "\n";
    redraw();
  }
  void position(std::size_t index, int row) override {
    running_[index].row = row;
    redraw();
  }
  void note(std::size_t index, const std::string& line) override {
    printAbove(running_[index].name + "：" + line);
  }
  void ended(std::size_t index, const report::ChainStore& result) override {
    running_.erase(index);
    ++ended_;
    const bool good = result.outcome == "closed" || result.outcome == "already_closed" ||
                      result.outcome == "previewed";
    if (!good) ++failed_;
    if (result.seconds > 0) {
      ++timed_;
      seconds_ += result.seconds;
    }
    std::string line =
        "[" + nowText() + "] " + result.name + "：" + report::chainOutcomeLabel(result.outcome);
    if (result.seconds > 0) line += "（" + clockText(result.seconds) + "）";
    if (!result.message.empty()) line += " " + std::string(platform::trimmed(result.message));
    printAbove(line);
  }
  void finish() {
    if (terminal_) clear();
  }

 private:
  struct Running {
    std::string name;
    std::string step;
    int row;
    Clock::time_point start;
  };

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
    if (!terminal_) return;
    clear();
    const int columns = terminalColumns() - 1;
    std::vector<std::string> lines;
    for (const auto& [index, r] : running_) {
      std::string line = "  " + r.name + "  " + r.step;
      if (r.row >= 0) {
        line += " " + std::to_string(r.row) + "/46 " + rollover::stepLabel(r.row);
      }
      line += "  " + clockText(std::chrono::duration<double>(Clock::now() - r.start).count());
      lines.push_back(line);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::size_t waiting = total_ - ended_ - running_.size();
    std::string total = "完成 " + std::to_string(ended_ - failed_) + "  未完成 " +
                        std::to_string(failed_) + "  進行中 " + std::to_string(running_.size()) +
                        "  等候 " + std::to_string(waiting) + "  已用 " + clockText(elapsed);
    if (timed_ > 0 && waiting + running_.size() > 0) {
      const double each = seconds_ / timed_;
      total +=
          "  預計還要 " + clockText(each * static_cast<double>(waiting + running_.size()) / jobs_);
    }
    lines.push_back(total);
    for (const auto& line : lines) std::cerr << text::fitWidth(line, columns) << "\x1b[K\n";
    drawn_ = static_cast<int>(lines.size());
    std::cerr.flush();
  }

  bool terminal_;
  std::size_t total_;
  int jobs_;
  Clock::time_point start_;
  std::map<std::size_t, Running> running_;
  std::size_t ended_ = 0, failed_ = 0, timed_ = 0;
  double seconds_ = 0;
  int drawn_ = 0;
};

// The server's release, short enough for a column ("4.0.5"); the notes below name it in full.
std::string serverColumn(const db::ServerVersion& server) {
  const auto release = db::engineRelease(server);
  if (!release) return server.odsMajor > 0 ? "ODS " + std::to_string(server.odsMajor) : "—";
  return std::to_string(release->major) + "." + std::to_string(release->minor) + "." +
         std::to_string(release->release);
}

// The pre-flight of every store as one table, then the notes the table has no room for.
void printChecks(const std::vector<store::StoreCheck>& checks) {
  struct Column {
    const char* title;
    int width;
    bool right;
  };
  const std::vector<Column> columns = {
      {"門市", 10, false},    {"狀態", 8, false},      {"期初日期", 10, false},
      {"單據", 8, true},      {"明細", 9, true},       {"其他連線", 8, true},
      {"強制寫入", 8, false}, {"最新備份", 10, false}, {"伺服器", 8, false}};
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : checks) {
    std::vector<std::string> row = {c.store.name, store::readinessText(c.state)};
    if (c.preFlight) {
      const auto& p = *c.preFlight;
      const bool counted = c.state == store::Readiness::ready;
      const bool verified = p.newestBackup && p.newestBackup->verified;
      const bool none = !p.newestBackup || !p.newestBackup->found;
      row.insert(
          row.end(),
          {p.periodStart.value_or("未結轉過"), counted ? report::formatCount(p.totalHeaders) : "—",
           counted ? report::formatCount(p.totalLines) : "—",
           std::to_string(p.otherAttachments.size()), p.forcedWritesOff ? "關（危險）" : "開",
           none       ? "無"
           : verified ? "已驗證"
                      : "未驗證",
           serverColumn(p.server)});
    } else {
      row.insert(row.end(), {"—", "—", "—", "—", "—", "—", "—"});
    }
    rows.push_back(row);
  }
  std::vector<int> widths;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    int width = platform::displayWidth(columns[k].title);
    for (const auto& row : rows) width = std::max(width, platform::displayWidth(row[k]));
    widths.push_back(width);
  }
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t k = 0; k < columns.size(); ++k)
      line += (k ? "  " : "") + (columns[k].right ? platform::padLeft(row[k], widths[k])
                                                  : platform::padRight(row[k], widths[k]));
    std::cout << std::string(platform::trimmed(line)) << "\n";
  };
  std::vector<std::string> titles;
  for (const auto& c : columns) titles.push_back(c.title);
  printRow(titles);
  for (const auto& row : rows) printRow(row);
  std::cout << "\n";
  for (const auto& c : checks) {
    std::cout << "[" << c.store.name << "] "
              << (c.preFlight ? c.preFlight->database : c.store.database()) << "\n";
    if (c.preFlight && !db::serverLabel(c.preFlight->server).empty())
      std::cout << "    資料庫伺服器：" << rollover::serverLine(c.preFlight->server) << "\n";
    if (c.preFlight && c.preFlight->newestBackup)
      std::cout << "    "
                << rollover::describeBackup(*c.preFlight->newestBackup, c.preFlight->database,
                                            terminalHowTo(c.preFlight->periodEnd.text()))
                << "\n";
    if (c.preFlight && c.preFlight->archive)
      std::cout << "    "
                << rollover::describeArchive(*c.preFlight->archive,
                                             terminalHowTo(c.preFlight->periodEnd.text()))
                << "\n";
    if (!c.message.empty()) {
      std::string message(platform::trimmed(c.message));
      for (std::size_t at = 0; (at = message.find('\n', at)) != std::string::npos; at += 5)
        message.replace(at, 1, "\n    ");
      std::cout << "    " << message << "\n";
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
  bool yes = false;
  bool future = false;
  bool endConnections = false;
};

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
  const std::string stamp =
      platform::localTimeText(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  const std::string folder =
      maintenance::joinPath(maintenance::joinPath(maintenance::dataFolder(), "batches"),
                            stamp + "_" + end->text().substr(0, 4) + end->text().substr(5, 2) +
                                end->text().substr(8, 2) + (preview ? "_preview" : ""));
  std::vector<store::Store> stores;
  try {
    const auto file =
        store::readStoresFile(args.storesFile, folder, settingsFilesFor(options).drivers);
    stores = store::selectStores(file, args.only);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return kExitUsage;
  }
  platform::installStopSignals();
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
  batch.allowFuture = args.future;
  batch.endConnections = args.endConnections;
  batch.preview = preview;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  std::cerr << "預檢 " << stores.size() << " 家門市（同時 " << args.jobs << " 家）…\n";
  BatchView checking(false, stores.size(), args.jobs);
  const auto checks = store::checkStores(stores, *end, batch, checking);
  printChecks(checks);

  std::size_t ready = 0;
  for (const auto& c : checks) ready += c.state == store::Readiness::ready;
  if (ready > 0 && !args.yes && !preview) {
    if (isatty(STDIN_FILENO) != 1) {
      std::cerr << "沒有終端機可以確認：請確認上表後加上 --yes 再執行；沒有門市被變更。\n";
      return kExitRefused;
    }
    if (!confirmed(ready, checks.size() - ready, preview)) {
      std::cerr << "已取消，沒有門市被變更。\n";
      return kExitRefused;
    }
  }
  BatchView view(terminal, ready, args.jobs);
  const auto results = store::closeStores(checks, *end, batch, view);
  view.finish();
  summary.stores = results;
  summary.endedAt = platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S");
  std::cout << "\n" << report::chainTable(summary);
  try {
    const auto files = report::writeChainSummary(summary, folder);
    std::cout << "連鎖結轉摘要：" << files.html << "\n          " << files.json << "\n";
  } catch (const std::exception& e) {
    std::cerr << "無法寫入連鎖結轉摘要：" << e.what() << "\n";
  }
  return store::batchExitStatus(results);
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
  command->add_flag("--yes", args->yes, "不詢問直接結轉（沒有終端機時必須加上）");
  command->add_flag("--future", args->future, "允許今天以後的期末日期");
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
