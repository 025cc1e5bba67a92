// The CLI's run as an operator sees it in a real terminal (tmux, 50 and 120 columns): one bar
// line with percent, elapsed time and an estimate, redrawn in place, never wider than the
// terminal, and no line left behind by a redraw; the totals at its end fitted to the width.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "report/text_format.h"
#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tmux server of the test's own, one window of the given size running `command`.
class Terminal {
 public:
  Terminal(int columns, const std::string& command)
      : socket_("kestrane-test-" + std::to_string(getpid()) + "-" + std::to_string(columns)) {
    std::system(("tmux -L " + socket_ + " -f /dev/null new-session -d -s t -x " +
                 std::to_string(columns) + " -y 30 " + shellWord(command))
                    .c_str());
  }
  ~Terminal() { std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str()); }
  // The whole pane, history included, as the operator would scroll back through it.
  std::string screen() const {
    return output("tmux -L " + socket_ + " capture-pane -p -S -2000 -t t 2>/dev/null");
  }
  // The same with the lines the terminal wrapped joined again: a line wider than the window
  // shows its whole width.
  std::string joinedScreen() const {
    return output("tmux -L " + socket_ + " capture-pane -p -J -S -3000 -t t 2>/dev/null");
  }

 private:
  std::string socket_;
};

class TerminalBar : public ::testing::TestWithParam<int> {};

TEST_P(TerminalBar, OneBarLineWithPercentAndEstimate) {
  const int columns = GetParam();
  TempDir dir;
  const std::string db = dir.path() + "/store.fdb";
  std::filesystem::copy_file(demoDatabase(), db);
  CliFolder folder(dir.path(), db);
  std::string command = "env";
  for (const auto& [name, value] : folder.environment()) command += " " + name + "=" + value;
  command += " " + shellWord(folder.cli()) + " run --yes 2004/12/31; echo END $?; sleep 600";
  Terminal terminal(columns, command);

  const std::regex estimate("剩約 [0-9]+:[0-9]{2}");
  bool sawEstimate = false;
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    screen = terminal.screen();
    if (std::regex_search(screen, estimate)) sawEstimate = true;
    if (screen.find("END ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(screen.find("END 0"), std::string::npos) << screen;
  EXPECT_TRUE(sawEstimate) << screen;

  std::vector<std::string> barLines;
  for (const auto& line : linesOf(screen))
    if (line.find("/46") != std::string::npos) barLines.push_back(line);
  ASSERT_EQ(barLines.size(), 1u) << screen;
  EXPECT_TRUE(barLines[0].starts_with("[###")) << barLines[0];
  EXPECT_NE(barLines[0].find("100% 46/46 已 "), std::string::npos) << barLines[0];
  EXPECT_LT(platform::displayWidth(barLines[0]), columns) << barLines[0];
  EXPECT_NE(screen.find("結轉完成：新的期初日期為 2005/01/01。"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Columns, TerminalBar, ::testing::Values(50, 120));

// The totals at the end of a close (tmux at 50, 80 and 120 columns): laid out for the width,
// no line of them wider than the terminal, every figure of the report whole on the screen, the
// preview's own words.
struct TerminalCase {
  int columns;
  const char* command;  // run --yes or preview
  const char* layout;   // "full" (row counts), "any", "blocks"
};

class TotalsInATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TotalsInATerminal, FitTheWidthWithEveryFigureWhole) {
  const TerminalCase c = GetParam();
  TempDir dir;
  const std::string db = dir.path() + "/store.fdb";
  std::filesystem::copy_file(demoDatabase(), db);
  CliFolder folder(dir.path(), db);
  std::string command = "env KESTRANE_DATA_DIR=" + shellWord(dir.path() + "/data");
  for (const auto& [name, value] : folder.environment()) command += " " + name + "=" + value;
  command +=
      " " + shellWord(folder.cli()) + " " + c.command + " 2004/12/31; echo END $?; sleep 600";
  Terminal terminal(c.columns, command);
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    screen = terminal.joinedScreen();
    if (screen.find("\nEND ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(screen.find("\nEND 0"), std::string::npos) << screen;

  // From the totals' heading to the end: the lines this close writes after its work.
  std::vector<std::string> lines;
  bool inTotals = false;
  std::istringstream in(screen);
  // A path is never broken, so a path stands alone on its line (after the indent).
  const auto pathAlone = [](const std::string& line) {
    auto text = platform::trimmed(line);
    for (std::string_view mark : {"（", "「"})
      if (text.starts_with(mark)) text.remove_prefix(mark.size());
    return text.starts_with("/") && text.find(' ') == std::string_view::npos;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.find("數字核對") != std::string::npos) inTotals = true;
    if (line.starts_with("END ")) break;
    if (inTotals && !line.empty()) lines.push_back(line);
    // The pre-flight's summary before the totals keeps to the width too.
    if (!inTotals && !pathAlone(line))
      EXPECT_LT(platform::displayWidth(line), c.columns) << "[" << line << "]\n" << screen;
  }
  ASSERT_GT(lines.size(), 5u) << screen;
  std::string section;
  for (const auto& line : lines) {
    section += line + "\n";
    if (!pathAlone(line))
      EXPECT_LT(platform::displayWidth(line), c.columns) << "[" << line << "]\n" << screen;
  }

  // Every figure of the report's totals on the screen, as a whole number.
  std::set<std::string> numbers;
  const std::regex number("-?[0-9][0-9,]*\\.[0-9]{2}");
  for (std::sregex_iterator m(section.begin(), section.end(), number), end; m != end; ++m)
    numbers.insert(m->str());
  std::vector<std::filesystem::path> reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/data/reports"))
    if (entry.path().extension() == ".json") reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u);
  const auto report = nlohmann::json::parse(readFile(reports[0].string()));
  ASSERT_FALSE(report["kinds"].empty());
  for (const auto& kind : report["kinds"])
    for (const char* figure : {"closingTotal", "openingTotal", "difference"}) {
      const std::string shown = report::formatNumber(kind[figure].get<double>(), 2);
      EXPECT_TRUE(numbers.count(shown)) << kind["kind"] << " " << figure << " " << shown << "\n"
                                        << section;
    }
  // The CSV sits beside the report and is named.
  EXPECT_NE(section.find(".csv"), std::string::npos) << section;
  // The demo store's report: every listed row in the page and in the CSV, the stored value's
  // difference amber with its direction and amount.
  std::filesystem::path stem = reports[0];
  stem.replace_extension();
  const std::string html = readFile(stem.string() + ".html"),
                    csv = readFile(stem.string() + ".csv");
  ASSERT_FALSE(report["unmatched"].empty());
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'),
            static_cast<long>(report["unmatched"].size()) + 1);
  for (const auto& row : report["unmatched"]) {
    const std::string id = row["id"];
    EXPECT_NE(html.find(">" + id + "</td>"), std::string::npos) << id;
    EXPECT_NE(csv.find("," + id + ","), std::string::npos) << id;
  }
  for (const auto& kind : report["kinds"])
    if (kind["kind"] == "stored_value") {
      const double difference = kind["difference"].get<double>();
      ASSERT_GT(difference, 0);
      EXPECT_NE(html.find("<td class=\"status explained\">△ 期初比期末多 " +
                          report::formatNumber(difference, 2) + "，已逐筆說明</td>"),
                std::string::npos);
    }

  const std::string layout = c.layout;
  if (layout == "full") EXPECT_NE(section.find("筆數"), std::string::npos) << section;
  if (layout == "blocks") EXPECT_NE(section.find("\n    期末合計  "), std::string::npos) << section;
  const bool preview = std::string(c.command) == "preview";
  EXPECT_EQ(section.find(preview ? "預覽的數字核對" : "結轉數字核對") == std::string::npos, false)
      << section;
  // A preview says what it did and nothing about restoring a backup.
  if (preview) {
    // The sentence as read, across the lines it was broken into.
    const std::string read = std::regex_replace(section, std::regex("\n *"), "");
    EXPECT_NE(read.find("沒有刪除任何單據"), std::string::npos) << section;
    EXPECT_EQ(screen.find("備份還原"), std::string::npos) << screen;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, TotalsInATerminal,
                         ::testing::Values(TerminalCase{50, "preview", "blocks"},
                                           TerminalCase{80, "preview", "any"},
                                           TerminalCase{50, "run --yes", "blocks"},
                                           TerminalCase{120, "run --yes", "full"}),
                         [](const auto& info) {
                           return std::to_string(info.param.columns) +
                                  (std::string(info.param.command) == "preview" ? "_preview"
                                                                                : "_run");
                         });

// --json: stdout is the closing report's JSON alone; --quiet: no step lines, the result still
// said.
// A chain's night as its IT person watches it (tmux, 80 columns): stores named up to 20 cells
// wide, no line of the live view or the summary wider than the terminal, and the clock moving
// every second while the closes run.
TEST(BatchInATerminal, FitsEightyColumnsAndTheClockMoves) {
  TempDir dir;
  // Stores large enough that the night lasts a few seconds, one after the other.
  const std::string base = dir.path() + "/base.fdb";
  CliFolder folder(dir.path(), base);
  const auto made = folder.run({"demo-db", base, "--divisor", "2"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::string stores;
  int n = 0;
  for (const char* name : {"東門旗艦店第一分店零", "西門店", "Store-With-A-Long-N"}) {
    const std::string db = dir.path() + "/store" + std::to_string(n++) + ".fdb";
    std::filesystem::copy_file(base, db);
    stores += std::string("[") + name + "]\nDriverName=Interbase\nDatabase=" + db +
              "\nUser_Name=SYSDBA\nFollowUp=no\n\n";
  }
  std::ofstream(dir.path() + "/stores.ini") << stores;
  std::string command = "env KESTRANE_DATA_DIR=" + shellWord(dir.path() + "/data");
  for (const auto& [name, value] : folder.environment()) command += " " + name + "=" + value;
  command += " " + shellWord(folder.cli()) + " batch " + shellWord(dir.path() + "/stores.ini") +
             " 2004/12/31 --yes --jobs 1; echo END $?; sleep 600";
  Terminal terminal(80, command);

  const std::regex clock(R"(\b\d\d:\d\d:\d\d\b)");
  std::set<std::string> clocks;
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    screen = terminal.joinedScreen();
    if (screen.find("\nEND ") != std::string::npos) break;
    // The live view's head line carries the wall clock and the time used.
    for (const auto& line : linesOf(terminal.screen()))
      if (std::smatch m;
          line.find("已用 ") != std::string::npos && std::regex_search(line, m, clock))
        clocks.insert(m.str());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_NE(screen.find("\nEND 0"), std::string::npos) << screen;
  EXPECT_GE(clocks.size(), 2u) << "the clock stood still:\n" << screen;
  // A command to copy stays whole on its line.
  for (const auto& line : linesOf(screen))
    if (!platform::trimmed(line).starts_with("kestrane-cli "))
      EXPECT_LE(platform::displayWidth(line), 80) << "[" << line << "]\n" << screen;
  EXPECT_NE(screen.find("東門旗艦店第一分店零"), std::string::npos) << screen;
}

TEST(PipedRun, JsonOnStdoutAndQuietProgress) {
  TempDir dir;
  const std::string db = dir.path() + "/store.fdb";
  std::filesystem::copy_file(demoDatabase(), db);
  CliFolder folder(dir.path(), db);
  const auto result = folder.run({"run", "--yes", "--json", "--quiet", "2004/12/31"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);  // throws on anything but JSON
  EXPECT_FALSE(report.empty());
  EXPECT_NE(result.out.find("2004/12/31"), std::string::npos);
  EXPECT_EQ(result.err.find("步驟 "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("結轉完成：新的期初日期為 2005/01/01。"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace kestrane::test
