/*
 * Turns a batch's pre-flight and its running closes into lines of text sized to a terminal.
 * checkTableLines lays the store checks out as a table, and noteLines wraps longer remarks to go
 * under it. BatchEstimate is built from the same checks and then fed through started, position and
 * ended; its percent and remaining are the figures a LiveState carries to liveLines. Widths are
 * counted in terminal cells through the platform text helpers, since a Chinese character takes two
 * cells but several bytes.
 */
#include "store/batch_view.h"

#include <algorithm>
#include <cstdio>

#include "db/server_version.h"
#include "platform/text.h"
#include "report/text_format.h"
#include "rollover/run_driver.h"
#include "store/close_text.h"

namespace kestrane::store {
namespace {

// Progress is measured against this row: percent divides by it and liveLines prints it after the
// slash, so it has to agree with the step table that the reported rows come from.
constexpr int kLastRow = 46;

// The server's release, short enough for a column ("4.0.5"); the notes below name it in full.
std::string serverColumn(const db::ServerVersion& server) {
  // An unknown release falls back to the ODS major version when that is above zero, and to a dash
  // otherwise.
  const auto release = db::engineRelease(server);
  if (!release) return server.odsMajor > 0 ? "ODS " + std::to_string(server.odsMajor) : "—";
  return std::to_string(release->major) + "." + std::to_string(release->minor) + "." +
         std::to_string(release->release);
}

std::string trimmedRight(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::string clockText(double seconds) {
  return report::clockText(seconds, true);
}

std::vector<std::string> checkTableLines(const std::vector<StoreCheck>& checks, int columns) {
  struct Column {
    std::string title;
    std::string shortTitle;
    bool right;
  };
  // The rows below fill their cells by position and the drop list names columns by index, so a
  // column added or moved here has to be changed in those places too.
  std::vector<Column> table = {
      {"門市", "門市", false},     {"狀態", "狀態", false},     {"期初日期", "期初", false},
      {"單據", "單據", true},      {"明細", "明細", true},      {"其他連線", "連線", true},
      {"強制寫入", "強寫", false}, {"最新備份", "備份", false}, {"伺服器", "伺服器", false}};
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : checks) {
    // A name beyond 20 cells is cut on a terminal; the notes under the table give it whole.
    std::vector<std::string> row = {
        columns > 0 ? std::string(platform::fitWidth(c.store.name, 20)) : c.store.name,
        readinessText(c.state)};
    if (c.notChecked) row[1] = "未預檢";
    if (c.preFlight) {
      const auto& p = *c.preFlight;
      // A store that is not ready gets dashes for its two counts, while the rest of its pre-flight
      // is still shown.
      const bool counted = c.state == Readiness::ready;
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
      // Seven dashes bring the row to nine cells, because the code below indexes rows by column
      // without checking their length.
      row.insert(row.end(), {"—", "—", "—", "—", "—", "—", "—"});
    }
    rows.push_back(row);
  }
  std::vector<bool> shown(table.size(), true);
  bool shortTitles = false;
  auto title = [&](std::size_t k) { return shortTitles ? table[k].shortTitle : table[k].title; };
  // Reads shortTitles at the time of the call, so it has to run again once that flag changes.
  // Hidden columns are measured too; total and line are what skip them.
  auto widths = [&] {
    std::vector<int> w;
    for (std::size_t k = 0; k < table.size(); ++k) {
      int width = platform::displayWidth(title(k));
      for (const auto& row : rows) width = std::max(width, platform::displayWidth(row[k]));
      w.push_back(width);
    }
    return w;
  };
  std::string gap = "  ";
  auto total = [&](const std::vector<int>& w) {
    int sum = 0;
    // A gap is added only when a column already stands to the left: widths 8 and 4 with two blanks
    // between them make 14.
    for (std::size_t k = 0; k < w.size(); ++k)
      if (shown[k]) sum += w[k] + (sum ? static_cast<int>(gap.size()) : 0);
    return sum;
  };
  std::vector<int> w = widths();
  // The notes under the table name the server and the newest backup in full.
  for (std::size_t drop : {std::size_t{8}, std::size_t{7}}) {
    if (columns <= 0 || total(w) <= columns) break;
    shown[drop] = false;
  }
  // Short titles narrow a column only where the title is its widest cell: 其他連線 takes 8 cells and
  // 連線 takes 4, but a wider value keeps the column as it is.
  if (columns > 0 && total(w) > columns) {
    shortTitles = true;
    w = widths();
  }
  if (columns > 0 && total(w) > columns) gap = " ";
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t k = 0; k < table.size(); ++k) {
      if (!shown[k]) continue;
      text += (text.empty() ? "" : gap) + (table[k].right ? platform::padLeft(cells[k], w[k])
                                                          : platform::padRight(cells[k], w[k]));
    }
    text = trimmedRight(text);
    return columns > 0 ? std::string(platform::fitWidth(text, columns)) : text;
  };
  std::vector<std::string> titles;
  for (std::size_t k = 0; k < table.size(); ++k) titles.push_back(title(k));
  std::vector<std::string> lines = {line(titles)};
  for (const auto& row : rows) lines.push_back(line(row));
  return lines;
}

std::vector<std::string> noteLines(std::string_view text, int columns, int indent) {
  const std::string margin(static_cast<std::size_t>(std::max(0, indent)), ' ');
  // The floor of ten cells leaves room for a character even when the indent uses up the columns;
  // an empty piece would take nothing off the line and the wrapping loop would not end. Zero room
  // means no wrapping.
  const int room = columns > 0 ? std::max(10, columns - indent) : 0;
  std::vector<std::string> lines;
  text = platform::trimmed(text);
  // The test includes start equal to the size, so an empty text still gives one line, holding just
  // the margin.
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    while (room > 0 && platform::displayWidth(line) > room) {
      std::string_view piece = platform::fitWidth(line, room);
      const auto blank = piece.find_last_of(' ');
      // Both figures are in bytes: in a 30-byte piece a blank counts from offset 16 on. An earlier
      // one is ignored, so a short word before a long Chinese run does not leave a nearly empty
      // line.
      if (blank != std::string_view::npos && blank > piece.size() / 2)
        piece = piece.substr(0, blank);
      lines.push_back(margin + std::string(piece));
      line.remove_prefix(piece.size());
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    lines.push_back(margin + std::string(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// A ready store with 2000 documents and 7000 lines gets a work of 10000. Stores that are not to be
// closed keep a work of 0 and so weigh nothing in percent. At least one job is assumed, because
// remaining divides by it.
BatchEstimate::BatchEstimate(const std::vector<StoreCheck>& checks, int jobs)
    : entries_(checks.size()), jobs_(std::max(1, jobs)) {
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const auto& c = checks[i];
    if (c.state != Readiness::ready || !c.preFlight) {
      entries_[i].ended = true;  // not part of the closes
      continue;
    }
    // Every store has its fixed steps besides its rows: a store of nothing still takes time.
    entries_[i].work =
        static_cast<double>(c.preFlight->totalHeaders + c.preFlight->totalLines) + 1000.0;
  }
}

void BatchEstimate::started(std::size_t index, double at) {
  if (index >= entries_.size()) return;
  // A second start while the store is running keeps the first time, so its elapsed seconds cover
  // all its steps.
  if (!entries_[index].running) entries_[index].startedAt = at;
  entries_[index].running = true;
}

void BatchEstimate::position(std::size_t index, int row) {
  if (index < entries_.size()) entries_[index].row = row;
}

void BatchEstimate::ended(std::size_t index, bool ran, double seconds) {
  if (index >= entries_.size()) return;
  Entry& e = entries_[index];
  // Work and seconds are summed apart, so big stores weigh more in the pace: 10000 in 50 s and
  // 2000 in 10 s give 200 a second.
  if (ran && seconds > 0) {
    paceWork_ += e.work;
    paceSeconds_ += seconds;
  }
  e.running = false;
  // Set for a failed store too: its work counts as done and it drops out of the time remaining.
  e.ended = true;
  e.row = kLastRow;
}

int BatchEstimate::percent() const {
  double all = 0, done = 0;
  // With 10000 of work ended and another 10000 at row 23 of 46, the second counts for half and the
  // result is 75.
  for (const auto& e : entries_) {
    all += e.work;
    if (e.ended)
      done += e.work;
    else if (e.running && e.row > 0)
      done += e.work * std::min(1.0, static_cast<double>(e.row) / kLastRow);
  }
  // With nothing to close the batch counts as complete, which also avoids dividing by zero.
  if (all <= 0) return 100;
  return static_cast<int>(std::min(100.0, 100.0 * done / all));
}

std::optional<double> BatchEstimate::remaining(double now) const {
  if (paceSeconds_ <= 0 || paceWork_ <= 0) return std::nullopt;
  const double pace = paceWork_ / paceSeconds_;  // work a close gets through in a second
  double left = 0, longest = 0;
  std::size_t stores = 0;
  for (const auto& e : entries_) {
    if (e.ended) continue;
    double seconds = e.work / pace;
    // A store that has outrun its estimate counts as 0 seconds left, not as a negative time that
    // would shorten the others'.
    if (e.running) seconds = std::max(0.0, seconds - (now - e.startedAt));
    left += seconds;
    longest = std::max(longest, seconds);
    ++stores;
  }
  if (stores == 0) return 0.0;
  const double parallel = static_cast<double>(std::min<std::size_t>(stores, jobs_));
  // Stores of 60, 60 and 300 seconds on two jobs share out to 210, but the longest cannot be
  // split, so the answer is 300.
  return std::max(longest, left / parallel);
}

std::vector<std::string> liveLines(const LiveState& state, int columns) {
  // Names are cut to this width and then padded to it, which keeps the steps and clocks in line.
  const int width = std::min(20, std::max(state.nameWidth, 4));
  std::vector<std::string> lines;
  for (const auto& r : state.running) {
    const std::string name(platform::fitWidth(r.name, width));
    std::string line =
        "  " + platform::padRight(name, width) + "  " + r.step + "  " + clockText(r.seconds);
    if (r.row >= 0) {
      char at[16];
      std::snprintf(at, sizeof at, "%2d/%d", r.row, kLastRow);
      // The work running at that row, as the CLI's own lines name it.
      line += "  " + std::string(at) + " " + rollover::stepLabel(r.row);
    }
    lines.push_back(line);
  }
  std::string total =
      state.clock + (state.stopping ? "  中止中，等進行中的門市結束" : "") + "  " +
      std::to_string(state.percent) + "%  已用 " + clockText(state.elapsed) + "  預計還要 " +
      (state.remaining ? clockText(*state.remaining) : std::string("估算中")) + "  完成 " +
      std::to_string(state.done) + "  未完成 " + std::to_string(state.failed) + "  進行中 " +
      std::to_string(state.running.size()) + "  等候 " + std::to_string(state.waiting);
  lines.push_back(total);
  if (columns > 0)
    for (auto& line : lines) line = std::string(platform::fitWidth(line, columns));
  return lines;
}

}  // namespace kestrane::store
