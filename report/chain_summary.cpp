/*
 * Renders one ChainSummary three ways: an HTML page, a JSON document and a plain-text table for
 * the terminal. The render functions only read the summary and return a string; writePages is what
 * touches the disk, making the folder before it writes the HTML and then the JSON. nextStep
 * supplies the advice shown in both the page and the table. storesKeptOut decides which stores
 * still need restoring, and restoreCommand builds its command from that list, so the page, the
 * JSON and the table agree on it.
 */
#include "report/chain_summary.h"

#include "report/captions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/error.h"
#include "platform/private_files.h"
#include "platform/text.h"
#include "report/html.h"
#include "report/svg_chart.h"
#include "report/text_format.h"

namespace kestrane::report {
namespace {

// Passed whole to html::page; the raw string lets the quoted font names stand unescaped. The class
// names are those renderChainHtml puts on its cells, spans and banners, so a rename has to be made
// in both places.
constexpr char kStyle[] = R"(
body { margin: 0; background: #eef1f5; color: #1d2733; font-size: 15px; line-height: 1.55;
  font-family: "Noto Sans CJK TC", "Noto Sans TC", "Microsoft JhengHei", "PingFang TC",
  "DejaVu Sans", "Segoe UI", Arial, "AR PL UMing TW", "AR PL UMing HK", sans-serif; }
main { max-width: 1100px; margin: 0 auto; padding: 28px 32px 40px; background: #fff; }
h1 { font-size: 26px; margin: 0 0 12px; }
h2 { font-size: 19px; margin: 28px 0 10px; border-bottom: 2px solid #d6dde6; padding-bottom: 4px; }
table { border-collapse: collapse; width: 100%; margin: 8px 0 16px; }
th, td { border: 1px solid #d6dde6; padding: 5px 8px; text-align: left; vertical-align: top; }
th { background: #f3f6f9; white-space: nowrap; }
td.tight, td.name { white-space: nowrap; }
td.db { word-break: break-all; font-size: 13px; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.files { word-break: break-all; min-width: 7em; }
.good { color: #1a7f37; } .bad { color: #b42318; font-weight: 600; } .warn { color: #9a6700; }
.banner { border-radius: 6px; padding: 10px 14px; margin: 10px 0 16px; }
.banner.good { background: #e8f5ec; } .banner.bad { background: #fdecea; }
.banner.warn { background: #fff6db; }
.note { color: #57606a; font-size: 13px; }
svg { max-width: 100%; height: auto; }
@media print { body { background: #fff; font-size: 10px; line-height: 1.35; }
  main { max-width: none; padding: 0; } h1 { font-size: 18px; } h2 { font-size: 14px; }
  .note { font-size: 9px; } th, td { padding: 2px 3px; } th, td.tight { white-space: normal; }
  td.db { font-size: 9px; } tr { break-inside: avoid; } @page { size: A4; margin: 12mm; } }
)";

// A store whose section opted out of encryption, and whose link was indeed plain.
constexpr const char* kUnencrypted = "連線未加密（區段設定了 WireCrypt）";

// The argument is a StoreOutcome, so this picks the overload for outcomes and does not call
// itself.
bool good(const ChainStore& s) {
  return good(s.outcome);
}

// What the operator should do about a store, in a few words.
std::string nextStep(const ChainStore& s, const std::string& storesFile) {
  // A store that ran can owe two things at once, restoring what was left off and running the
  // follow-up program, so the sentences are appended in that order. With neither owed the result
  // is empty, which leaves the page's cell blank and makes chainTable skip the line.
  if (ran(s.outcome)) {
    std::string step;
    if (!s.triggersLeftOff.empty() || !s.indexesLeftOff.empty())
      step += "確認結果後執行 kestrane-cli restore-triggers --stores " + storesFile + " --only " +
              s.name + "（或在門市按「" + kRestoreCaption + "」）。";
    if (s.followUpPending) step += "在門市執行後續程式：" + s.followUpProgram;
    return step;
  }
  // Nothing to do only when no trigger and no index is left off and the tills are let in; any one
  // of the three brings the restore command instead.
  if (s.outcome == StoreOutcome::alreadyClosed) {
    if (s.triggersLeftOff.empty() && s.indexesLeftOff.empty() && !s.tillsKeptOut)
      return "不需處理。";
    // Closed earlier and not yet restored: the tills still wait for it.
    return "後續程式做完後執行 kestrane-cli restore-triggers --stores " + storesFile + " --only " +
           s.name + "（或在門市按「" + kRestoreCaption + "」）。";
  }
  if (s.outcome == StoreOutcome::unreachable)
    return "確認門市伺服器開機、網路與防火牆（Firebird 埠號）後，再執行一次批次。";
  if (s.outcome == StoreOutcome::notStarted) return "資料庫沒有任何變更：再執行一次批次即可。";
  // Running the batch again is always the advice here. The restore command is added only when
  // triggers or indexes were left off, for a store that has to open before that next run.
  if (s.outcome == StoreOutcome::stopped) {
    std::string step = "尚未提交的變更已全部撤銷：再執行一次批次即可。";
    if (!s.triggersLeftOff.empty() || !s.indexesLeftOff.empty())
      step += "在那之前門市不能營業時，先執行 kestrane-cli restore-triggers --stores " +
              storesFile + " --only " + s.name + "。";
    return step;
  }
  if (s.outcome == StoreOutcome::backupNotVerified)
    return "備份未通過驗證，這家門市沒有結轉：處理備份問題後再執行一次批次。";
  if (s.outcome == StoreOutcome::archiveNotVerified)
    return "沒有通過驗證的封存檔，這家門市沒有結轉：依上列訊息處理封存檔後再執行一次批次。";
  // Reached by every outcome not tested above, so a newly added StoreOutcome gets this general
  // advice until it has a branch of its own.
  return "依上列訊息處理後，再執行一次批次：已結轉的門市不會再動。";
}

}  // namespace

// Either sign is enough: the tillsKeptOut flag or at least one trigger left off. Indexes left off
// do not count by themselves. Names keep the order of summary.stores.
std::vector<std::string> storesKeptOut(const ChainSummary& summary) {
  std::vector<std::string> names;
  for (const auto& s : summary.stores)
    if (s.tillsKeptOut || !s.triggersLeftOff.empty()) names.push_back(s.name);
  return names;
}

// Empty when no store is kept out, which the JSON passes on as an empty string; the page and the
// table print the command only after checking storesKeptOut themselves.
std::string restoreCommand(const ChainSummary& summary) {
  const auto names = storesKeptOut(summary);
  if (names.empty()) return {};
  std::string only;
  // The separator goes before every name but the first: A01 and B02 become "A01,B02".
  for (const auto& n : names) only += (only.empty() ? "" : ",") + n;
  // Quotes a word for a POSIX shell only when it holds one of the listed characters, so ordinary
  // paths stay readable. Inside single quotes a quote mark cannot be escaped, so each one closes
  // the quotes, adds an escaped mark and opens them again: it's becomes 'it'\''s'.
  auto quotedWord = [](const std::string& word) {
    const bool plain = word.find_first_of(" '\"\\$`;&|<>()*?[]#~") == std::string::npos;
    if (plain) return word;
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  // The joined list is quoted as one word, not name by name, so that --only receives a single
  // argument even when a store's name contains a space.
  return "kestrane-cli restore-triggers --stores " + quotedWord(summary.storesFile) + " --only " +
         quotedWord(only);
}

// Builds the page from top to bottom into one Markup. Only literal markup goes through raw();
// values from the summary go through text(), element(), fileLink() or a Cell, and new fields
// should keep to that.
std::string renderChainHtml(const ChainSummary& summary) {
  using html::Cell;
  html::Markup main;
  int closed = 0, already = 0, notDone = 0;
  double seconds = 0;
  long documents = 0, lines = 0;
  // The tallies come first because the banners above the table need them. Each store falls into
  // exactly one of the three counts, so they add up to the number of stores in the total row.
  for (const auto& s : summary.stores) {
    if (ran(s.outcome))
      ++closed;
    else if (s.outcome == StoreOutcome::alreadyClosed)
      ++already;
    else
      ++notDone;
    seconds += s.seconds;
    documents += s.documentsDeleted;
    lines += s.linesDeleted;
  }
  // A non-empty runs list marks the chain's page, built from several batches, and the title says
  // so.
  const std::string title =
      std::string(summary.preview ? "連鎖門市結轉預覽 " : "連鎖門市年度結轉 ") + summary.periodEnd +
      (summary.runs.empty() ? "" : "（全部批次）");
  main.element("h1", title);
  main.open("p", {{"class", "note"}})
      .text("門市設定檔 " + summary.storesFile + "，開始 " + summary.startedAt + "，結束 " +
            summary.endedAt + "，同時 " + std::to_string(summary.jobs) + " 家，Kestrane " +
            summary.programVersion)
      .close("p");
  if (!summary.runs.empty()) {
    main.open("p", {{"class", "note"}})
        .text("本頁彙整這個期末日期的 " + std::to_string(summary.runs.size()) +
              " 次批次，每家門市一列，是它最新的狀態；各次批次的摘要：");
    for (std::size_t k = 0; k < summary.runs.size(); ++k) {
      if (k > 0) main.text("、");
      // The file name in the link must stay the one writeChainSummary gives its page, or the links
      // to the single batches break.
      main.fileLink(summary.runs[k] + "/chain-summary.html", summary.runs[k]);
    }
    main.text("。").close("p");
  }
  if (!summary.eventLog.empty()) {
    main.open("p", {{"class", "note"}}).text("每一步的時間與結果記在 ");
    main.fileLink(summary.eventLog, summary.eventLog);
    main.text("（每行一筆 JSON）。").close("p");
  }
  // Independent of the banner that follows: a stopped batch shows this one and then also the count
  // of stores not closed.
  if (summary.stopped)
    main.element("div",
                 std::string("批次收到中止要求（Ctrl-C 或結束訊號）而提前結束：進行中的門市已結束或"
                             "撤銷，其餘門市沒有開始。再執行一次批次即可，已結轉的門市不會再動。"),
                 {{"class", "banner bad"}});
  // Stores already closed earlier do not count against the batch, so a second run that finds
  // nothing left to do still gets the green banner.
  if (notDone == 0) {
    main.element(
        "div",
        std::string(summary.preview ? "每一家門市都已預覽。" : "每一家門市都已結轉或早已結轉。"),
        {{"class", "banner good"}});
  } else {
    main.element("div",
                 std::to_string(notDone) +
                     " 家門市沒有結轉：請看下表的訊息與處理方式，處理後再執行一次"
                     "批次；已結轉的門市不會再動。",
                 {{"class", "banner bad"}});
  }
  // The banner's names and the command below them come from the same test, since restoreCommand
  // calls storesKeptOut again.
  if (const auto keptOut = storesKeptOut(summary); !keptOut.empty()) {
    std::string names;
    for (const auto& n : keptOut) names += (names.empty() ? "" : "、") + n;
    main.open("div", {{"class", "banner bad"}})
        .element("strong",
                 std::to_string(keptOut.size()) + " 家門市的觸發程序仍關閉，收銀暫停連線：" + names)
        .raw("<p>後續與沖銷程式做完後，以這一個指令重新開啟它們的觸發程序，門市才能重新營業：</p>")
        .element("pre", restoreCommand(summary))
        .close("div");
  }
  main.element("h2", std::string_view("各門市"));
  main.raw(
      "<table><thead><tr><th>門市</th><th>資料庫</th><th>結果</th><th>耗時</th>"
      "<th>單據</th><th>明細</th><th>期初＝期末</th><th>仍關閉</th><th>報表、備份、封存</th>"
      "<th>處理方式</th></tr></thead><tbody>\n");
  for (const auto& s : summary.stores) {
    // Cells with more than plain text are built as small Markup pieces of their own and placed in
    // the row at the end.
    html::Markup outcome;
    outcome.element("span", std::string(outcomeLabel(s.outcome)),
                    {{"class", good(s) ? "good" : "bad"}});
    if (!s.message.empty()) outcome.raw("<br>").element("span", s.message, {{"class", "note"}});
    html::Markup balance;
    // A store that did not run shows a dash, since balanced starts out true in ChainStore and
    // would otherwise read as a checked match. Kinds out of balance are listed one to a line, in
    // the quiet style when every difference is explained and in red when not.
    if (!ran(s.outcome))
      balance.text("—");
    else if (s.balanced)
      balance.element("span", std::string_view("相符"), {{"class", "good"}});
    else
      for (const auto& k : s.kindsOutOfBalance)
        balance.element("span", k, {{"class", s.explained ? "note" : "bad"}}).raw("<br>");
    // Triggers are given as a number, indexes by name: 12 triggers and the index IX_A read "12
    // 個觸發程序、IX_A". The word for restored appears only when nothing is left off.
    std::string off;
    if (!s.triggersLeftOff.empty()) off += std::to_string(s.triggersLeftOff.size()) + " 個觸發程序";
    for (const auto& i : s.indexesLeftOff) off += (off.empty() ? "" : "、") + i;
    if (off.empty() && s.triggersRestored) off = "已復原";
    html::Markup link;
    if (!s.report.empty()) link.fileLink(s.report, "結轉報表");
    // Adds a path as plain text, not as a link. The line break depends on whether anything is in
    // the cell yet, so a store with no report but with a backup does not start with an empty line.
    const auto file = [&link](const char* what, const std::string& path) {
      if (path.empty()) return;
      if (!link.str().empty()) link.raw("<br>");
      link.element("span", what + path, {{"class", "note"}});
    };
    file("備份 ", s.backupFile);
    file("封存 ", s.archiveFile);
    if (link.str().empty()) link.text("—");
    html::Markup database;
    database.text(s.database);
    if (!s.server.empty()) database.raw("<br>").element("span", s.server, {{"class", "note"}});
    if (s.unencrypted)
      database.raw("<br>").element("span", std::string_view(kUnencrypted), {{"class", "warn"}});
    // Ten cells in the order of the ten headings above; the total row below has ten as well, so a
    // new column needs a change in all three places.
    main.row({Cell(s.name, "name"), Cell(database, "db"), Cell(outcome),
              Cell(s.seconds > 0 ? clockText(s.seconds) : "—", "num"),
              html::countCell(s.documentsDeleted), html::countCell(s.linesDeleted),
              Cell(balance, "tight"), Cell(off.empty() ? "—" : off, "tight"), Cell(link, "files"),
              Cell(nextStep(s, summary.storesFile))});
  }
  // The sum of the stores' times is only the fallback for a summary without a wall time. Two
  // stores of 600 seconds run side by side took about 600 seconds of the night, not the 1200 of
  // the sum.
  main.row(
      {Cell("合計"), Cell(std::to_string(summary.stores.size()) + " 家"),
       Cell(std::to_string(closed) + " 家" + (summary.preview ? "已預覽" : "已結轉") + "，" +
            std::to_string(already) + " 家已結轉過，" + std::to_string(notDone) + " 家未完成"),
       // The night's time, as a clock on the wall saw it: the stores ran side by side.
       Cell(clockText(summary.wallSeconds > 0 ? summary.wallSeconds : seconds), "num"),
       html::countCell(documents), html::countCell(lines), Cell(""), Cell(""), Cell(""), Cell("")},
      {{"class", "total"}});
  main.raw("</tbody></table>\n");

  // Stores without a recorded time get no bar, and with no bars at all the heading is left out
  // too.
  std::vector<ChartBar> bars;
  for (const auto& s : summary.stores)
    if (s.seconds > 0) bars.push_back({s.name, s.seconds, clockText(s.seconds)});
  if (!bars.empty()) {
    main.element("h2", std::string_view("各門市耗時"));
    main.append(horizontalBarChart(bars, "各門市結轉耗時（分:秒）"));
  }
  return html::page(title, kStyle, main).str();
}

// ordered_json keeps the keys in the order they are set here, so the file reads in this order.
// Stores carry outcomeKey's value, where the page and the table show outcomeLabel's.
std::string renderChainJson(const ChainSummary& summary) {
  using Json = nlohmann::ordered_json;
  Json json;
  json["schemaVersion"] = 5;
  json["storesFile"] = summary.storesFile;
  json["periodEnd"] = summary.periodEnd;
  json["startedAt"] = summary.startedAt;
  json["endedAt"] = summary.endedAt;
  json["programVersion"] = summary.programVersion;
  json["preview"] = summary.preview;
  json["jobs"] = summary.jobs;
  json["stopped"] = summary.stopped;
  json["eventLog"] = summary.eventLog;
  json["restoreCommand"] = restoreCommand(summary);
  json["stores"] = Json::array();
  for (const auto& s : summary.stores) {
    // Every store gets the full set of keys, and one that did not run shows whatever its fields
    // hold, such as stoppedAtRow -1 or balanced true. A reader of the file should look at outcome
    // before trusting the figures. Seconds are kept to a tenth: 83.46 becomes 83.5.
    json["stores"].push_back({{"name", s.name},
                              {"database", s.database},
                              {"server", s.server},
                              {"unencrypted", s.unencrypted},
                              {"outcome", outcomeKey(s.outcome)},
                              {"message", s.message},
                              {"stoppedAtRow", s.stoppedAtRow},
                              {"seconds", std::round(s.seconds * 10) / 10},
                              {"periodStart", s.periodStart},
                              {"documentsDeleted", s.documentsDeleted},
                              {"linesDeleted", s.linesDeleted},
                              {"balanced", s.balanced},
                              {"explained", s.explained},
                              {"kindsOutOfBalance", s.kindsOutOfBalance},
                              {"triggersLeftOff", s.triggersLeftOff},
                              {"indexesLeftOff", s.indexesLeftOff},
                              {"tillsKeptOut", s.tillsKeptOut},
                              {"report", s.report},
                              {"followUpPending", s.followUpPending},
                              {"followUpProgram", s.followUpProgram},
                              {"backupFile", s.backupFile},
                              {"archiveFile", s.archiveFile},
                              {"triggersRestored", s.triggersRestored}});
  }
  json["wallSeconds"] = std::round(summary.wallSeconds * 10) / 10;
  json["runs"] = summary.runs;
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Works in two passes: all rows are collected first, because a column's width is known only once
// every store has been seen, and then each row is printed with its store's notes beneath it.
std::string chainTable(const ChainSummary& summary, int columns) {
  // A note on a terminal is broken to its width (`columns` > 0), later lines under the first.
  const auto note = [columns](const std::string& first, const std::string& rest,
                              const std::string& text) {
    // Zero, the default, means no wrapping: the text stays on one line after its first prefix.
    if (columns <= 0) return first + text + "\n";
    std::string out;
    for (const auto& line : wrapWidth(first + text, columns, rest)) out += line + "\n";
    return out;
  };
  // Columns aligned by display width: Chinese takes two columns on a terminal.
  std::vector<std::vector<std::string>> rows = {
      {"門市", "結果", "耗時", "單據", "明細", "期初＝期末", "觸發程序"}};
  for (const auto& s : summary.stores) {
    const bool done = ran(s.outcome);
    const bool off = !s.triggersLeftOff.empty() || !s.indexesLeftOff.empty() || s.tillsKeptOut;
    // Counts are dashes for a store that did not run, so a 0 means a close that deleted nothing.
    // Exactly one row is added per store, which the r - 1 lookup below relies on.
    rows.push_back(
        {s.name, std::string(outcomeLabel(s.outcome)), s.seconds > 0 ? clockText(s.seconds) : "—",
         done ? formatCount(s.documentsDeleted) : "—", done ? formatCount(s.linesDeleted) : "—",
         done ? (s.balanced    ? "相符"
                 : s.explained ? "已逐筆說明"
                               : "不符")
              : "—",
         off                  ? "仍關閉"
         : s.triggersRestored ? "已復原"
                              : "—"});
  }
  // The heading row counts too, so a column is never narrower than its title. A cell "相符" takes 4
  // columns and "已逐筆說明" takes 10, so the latter sets the width.
  std::vector<int> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t k = 0; k < row.size(); ++k)
      widths[k] = std::max(widths[k], platform::displayWidth(row[k]));
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    // Columns 2 to 4, the time and the two counts, are aligned right so their digits line up; the
    // others are aligned left. Spaces at the end of the line are then dropped.
    for (std::size_t k = 0; k < rows[r].size(); ++k)
      line += "  " + (k >= 2 && k <= 4 ? platform::padLeft(rows[r][k], widths[k])
                                       : platform::padRight(rows[r][k], widths[k]));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
    // Row 0 holds the headings and has no store; row r belongs to stores[r - 1].
    if (r == 0) continue;
    const ChainStore& s = summary.stores[r - 1];
    if (s.unencrypted) text += note("      ", "      ", kUnencrypted);
    if (!s.message.empty()) {
      // A message may hold several lines. Each is wrapped by itself, so its own line breaks
      // survive.
      std::istringstream lines{std::string(s.message)};
      for (std::string line; std::getline(lines, line);) text += note("      ", "      ", line);
    }
    const std::string step = nextStep(s, summary.storesFile);
    // A good store gets an advice line only for a pending follow-up; stores whose triggers are off
    // are gathered under one command at the end.
    if (!step.empty() && (!good(s) || s.followUpPending))
      text += note("      → ", "        ", step);
  }
  if (summary.wallSeconds > 0)
    text += "\n實際耗時 " + clockText(summary.wallSeconds) + "（同時 " +
            std::to_string(summary.jobs) + " 家）\n";
  if (summary.stopped)
    text += "\n批次收到中止要求而提前結束：再執行一次批次即可，已結轉的門市不會再動。\n";
  if (const auto keptOut = storesKeptOut(summary); !keptOut.empty()) {
    std::string names;
    for (const auto& n : keptOut) names += (names.empty() ? "" : "、") + n;
    // Only the sentence with the names is wrapped. The command bypasses note() and stays on one
    // line at any width, so it can be copied whole.
    text +=
        "\n" +
        note("", "",
             std::to_string(keptOut.size()) + " 家門市的觸發程序仍關閉，收銀暫停連線：" + names) +
        "後續與沖銷程式做完後，執行：\n  " + restoreCommand(summary) + "\n";
  }
  return text;
}

namespace {

// <folder>/<name>.html and .json (0600, folder 0700).
ReportFiles writePages(const ChainSummary& summary, const std::string& folder,
                       const std::string& name) {
  // The folder must exist before the files go in. The HTML is written first, so an exception there
  // means no JSON is written either.
  platform::makePrivateFolder(folder);
  // "out" and "out/" lead to the same path.
  const std::string base = folder + (folder.ends_with('/') ? "" : "/") + name;
  ReportFiles files{base + ".html", base + ".json"};
  platform::writePrivateFile(files.html, renderChainHtml(summary));
  platform::writePrivateFile(files.json, renderChainJson(summary));
  return files;
}

}  // namespace

// The name carries no date or number, so each call for the same folder goes to the same two paths.
ReportFiles writeChainPage(const ChainSummary& page, const std::string& batchesFolder) {
  return writePages(page, batchesFolder, "chain");
}

// renderChainHtml links to this name in every batch folder listed in runs; change both together.
ReportFiles writeChainSummary(const ChainSummary& summary, const std::string& folder) {
  return writePages(summary, folder, "chain-summary");
}

}  // namespace kestrane::report
