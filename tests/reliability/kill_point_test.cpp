// A run stopped dead (kill -9 of the CLI, or of the server it talks to) at any statement loses
// nothing, and a re-run plus restore-triggers ends in exactly the database of an undisturbed
// run. The kill points come from an undisturbed run's trace, mapped to its step rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPeriodEnd = "2004/12/31";
constexpr int kPreFlightRow = -1;  // the reads before row 0
constexpr int kAfterRunRow = 47;   // the reads after the last row
constexpr int kRunTransactionFirstRow = 11;

// Counts the lines of a growing file without reading it again from the start.
class LineCounter {
 public:
  explicit LineCounter(std::string path) : path_(std::move(path)) {}
  ~LineCounter() {
    if (file_) std::fclose(file_);
  }
  std::size_t count() {
    if (!file_) file_ = std::fopen(path_.c_str(), "rb");
    if (!file_) return 0;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      lines_ += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    std::clearerr(file_);
    return lines_;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::size_t lines_ = 0;
};

std::string constraintsOf(const std::string& database, const std::string& environment);

// The undisturbed run: the step row of every trace line, and the digests of the original
// and of the database after the run and restore-triggers.
struct Reference {
  std::vector<int> rowOfLine;  // rowOfLine[i]: the row during which trace line i+1 was written
  std::vector<std::string> sqlOfLine;
  std::map<std::string, std::string> original;   // tables only
  std::map<std::string, std::string> converged;  // tables and catalog
  std::string constraints;                       // constraintsOf the converged database
  std::string beginDateBefore;
};

std::map<std::string, std::string> tablesOnly(const std::map<std::string, std::string>& digest,
                                              bool withScratch) {
  std::map<std::string, std::string> tables;
  for (const auto& [name, line] : digest) {
    if (name.starts_with("catalog:")) continue;
    if (!withScratch && name.starts_with("TMP_")) continue;
    tables[name] = line;
  }
  return tables;
}

const Reference& reference() {
  static Reference ref;
  static std::once_flag once;
  static TempDir dir;
  std::call_once(once, [] {
    const std::string db = dir.path() + "/reference.fdb";
    fs::copy_file(demoDatabase(), db);
    ref.original = tablesOnly(digestOf(db, false), true);
    CliFolder folder(dir.path(), db);
    // The trace and the row lines in one stream, in the order they were written.
    const std::string combined = dir.path() + "/combined.txt";
    std::string command;
    for (const auto& [name, value] : folder.environment())
      command += name + "=" + shellWord(value) + " ";
    command += shellWord(folder.cli()) + " --trace /dev/stderr run --yes " + kPeriodEnd +
               " 2>&1 >/dev/null </dev/null | cat >" + shellWord(combined);
    if (std::system(command.c_str()) != 0) throw Error("the undisturbed run failed");
    std::istringstream text(readFile(combined));
    int row = kPreFlightRow;
    for (std::string line; std::getline(text, line);) {
      int r = 0;
      if (std::sscanf(line.c_str(), "步驟 %d/46", &r) == 1) {
        row = r;
      } else if (line.starts_with("{")) {
        ref.rowOfLine.push_back(row == 46 ? kAfterRunRow : row);
        const auto at = line.find("\"sql\":\"");
        ref.sqlOfLine.push_back(line.substr(at + 7, 60));
      }
    }
    // The reads after the run come after "步驟 46/46", which is printed only at the end.
    for (std::size_t i = ref.rowOfLine.size(); i-- > 0 && ref.rowOfLine[i] == 45;)
      ref.rowOfLine[i] = kAfterRunRow;
    const auto restored = folder.run({"restore-triggers"});
    if (restored.exitCode != 0) throw Error("restore-triggers failed: " + restored.err);
    ref.converged = digestOf(db, true);
    ref.constraints = constraintsOf(db, {});
  });
  return ref;
}

struct KillPoint {
  std::string what;
  std::size_t line = 0;     // kill once the trace has this many lines
  bool atFollowUp = false;  // kill once Pellworth.exe has started instead
};

// At least one point in every row that sends statements (after its first statement), the
// middle of the long rows, the boundaries of the run transaction, the follow-up program and
// the end of the trace.
std::vector<KillPoint> killPoints(const Reference& ref) {
  std::vector<KillPoint> points;
  std::map<int, std::pair<std::size_t, std::size_t>> rows;  // row: first line, line count
  for (std::size_t i = 0; i < ref.rowOfLine.size(); ++i) {
    auto [it, added] = rows.try_emplace(ref.rowOfLine[i], i + 1, 0);
    ++it->second.second;
  }
  for (const auto& [row, span] : rows) {
    const auto [first, count] = span;
    if (row == kAfterRunRow) continue;  // the two points at the end below
    if (row == kRunTransactionFirstRow)
      points.push_back({"row 10 done, before the first DELETE", first - 1});
    points.push_back({"row " + std::to_string(row) + " first statement", first});
    if (count >= 20)
      points.push_back({"row " + std::to_string(row) + " middle", first + count / 2});
  }
  // While the card sum runs with the sale date index switched off, and as it is switched back
  // on (a rebuild of the index).
  for (std::size_t i = 0; i < ref.sqlOfLine.size(); ++i) {
    if (ref.sqlOfLine[i].starts_with("ALTER INDEX") &&
        ref.sqlOfLine[i].find("INACTIVE") != std::string::npos) {
      points.push_back({"sale date index off (card sum)", i + 1});
    } else if (ref.sqlOfLine[i].starts_with("ALTER INDEX")) {
      points.push_back({"sale date index switched on", i});
      points.push_back({"sale date index on again", i + 1});
      break;
    }
  }
  points.push_back({"follow-up program started", 0, true});
  points.push_back({"after the last trace line", ref.rowOfLine.size()});
  return points;
}

std::string rowName(int row) {
  if (row == kPreFlightRow) return "pre-flight";
  if (row == kAfterRunRow) return "after the run";
  return "row " + std::to_string(row);
}

// The state after a kill: nothing lost, or committed.
enum class Outcome { NothingWritten, Committed, Broken };

Outcome outcomeOf(const std::string& db, const Reference& ref, std::string* why,
                  const std::string& environment = {}) {
  const auto now = tablesOnly(digestOf(db, false, environment), false);
  const auto differsFromOriginal = differingParts(now, tablesOnly(ref.original, false));
  if (differsFromOriginal.empty()) return Outcome::NothingWritten;
  const auto differsFromRun = differingParts(now, tablesOnly(ref.converged, false));
  if (differsFromRun.empty()) return Outcome::Committed;
  *why = "differs from the original in " + joined(differsFromOriginal) +
         "; from the finished run in " + joined(differsFromRun);
  return Outcome::Broken;
}

// Firebird names the primary keys and NOT NULL constraints of a table it creates from a
// counter (RDB$PRIMARYn, INTEG_n): scratch tables dropped and created again by a re-run get
// other numbers for the same constraints. Everything but those names is compared.
std::string constraintsOf(const std::string& database, const std::string& environment) {
  const std::string script = R"(SET HEADING OFF;
SELECT I.RDB$RELATION_NAME, IIF(I.RDB$INDEX_NAME STARTING WITH 'RDB$', '-', I.RDB$INDEX_NAME),
       I.RDB$UNIQUE_FLAG, I.RDB$INDEX_INACTIVE, I.RDB$INDEX_TYPE, S.RDB$FIELD_POSITION,
       S.RDB$FIELD_NAME
  FROM RDB$INDICES I LEFT JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME
 WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1, 2, 7, 6;
SELECT C.RDB$RELATION_NAME, C.RDB$CONSTRAINT_TYPE,
       IIF(C.RDB$CONSTRAINT_NAME STARTING WITH 'INTEG_', '-', C.RDB$CONSTRAINT_NAME),
       IIF(C.RDB$INDEX_NAME STARTING WITH 'RDB$', '-', C.RDB$INDEX_NAME), K.RDB$TRIGGER_NAME,
       S.RDB$FIELD_NAME
  FROM RDB$RELATION_CONSTRAINTS C
  LEFT JOIN RDB$CHECK_CONSTRAINTS K ON K.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME
  LEFT JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME
  JOIN RDB$RELATIONS T ON T.RDB$RELATION_NAME = C.RDB$RELATION_NAME
 WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1, 2, 3, 4, 5, 6;
)";
  const std::string folder = folderOf(database);
  std::ofstream(folder + "/constraints.sql") << script;
  const std::string out = folder + "/constraints.out";
  const std::string command =
      "bash -c " +
      shellWord((environment.empty() ? "" : "export " + environment + ";") + " . " +
                shellWord(std::string(KESTRANE_SOURCE_DIR) + "/scripts/lock-env") +
                "; isql-fb -q -b -ch NONE " + (environment.empty() ? "-user SYSDBA " : "") +
                shellWord(database) + " -i " + shellWord(folder + "/constraints.sql") + " >" +
                shellWord(out) + " 2>&1");
  if (std::system(command.c_str()) != 0) throw Error("isql-fb failed: " + readFile(out));
  return readFile(out);
}

// Re-run (refused with 3 after a commit) and restore-triggers; the differences from the
// undisturbed run, empty when converged.
// A refused re-run says what the stopped close left to do: the triggers it left off and, when
// the follow-up program never started, that program.
std::string convergence(const CliFolder& folder, const std::string& digestDb, Outcome outcome,
                        const Reference& ref, const std::string& digestEnvironment = {},
                        bool followUpStarted = true) {
  const auto rerun = folder.run({"run", "--yes", kPeriodEnd});
  const int expectedExit = outcome == Outcome::Committed ? 3 : 0;
  if (rerun.exitCode != expectedExit)
    return "re-run exit " + std::to_string(rerun.exitCode) + " (expected " +
           std::to_string(expectedExit) + "): " + rerun.err.substr(0, 400);
  if (outcome == Outcome::Committed && rerun.err.find("觸發程序仍為關閉") == std::string::npos)
    return "the refused re-run does not say the triggers are off: " + rerun.err;
  if (outcome == Outcome::Committed && !followUpStarted &&
      rerun.err.find("後續程式還沒有執行") == std::string::npos)
    return "the refused re-run does not say the follow-up program is still to run: " + rerun.err;
  const auto restored = folder.run({"restore-triggers"});
  if (restored.exitCode != 0) return "restore-triggers failed: " + restored.err;
  auto now = digestOf(digestDb, true, digestEnvironment);
  auto expected = ref.converged;
  for (const char* part : {"catalog:indexes", "catalog:constraints"}) {
    now.erase(part);
    expected.erase(part);
  }
  auto differences = differingParts(now, expected);
  if (constraintsOf(digestDb, digestEnvironment) != ref.constraints)
    differences.push_back("indexes or constraints (generated names aside)");
  return joined(differences);
}

const char* stateName(Outcome outcome) {
  return outcome == Outcome::NothingWritten ? "unchanged"
         : outcome == Outcome::Committed    ? "committed"
                                            : "BROKEN";
}

TEST(KillPoint, EveryKillPointLosesNothingAndTheReRunConverges) {
  const Reference& ref = reference();
  ASSERT_GT(ref.rowOfLine.size(), 100u);
  const auto points = killPoints(ref);
  std::set<int> rowsHit;
  int good = 0;
  std::printf("%-40s %6s %6s %-14s %-10s %s\n", "kill point", "target", "line", "row reached",
              "state", "re-run");
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.what);
    TempDir dir;
    const std::string db = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), db);
    CliFolder folder(dir.path(), db);
    const std::string trace = dir.path() + "/trace.jsonl";
    int status = -1;
    {
      Child child(folder.cli(), {"--trace", trace, "run", "--yes", kPeriodEnd},
                  folder.environment(), dir.path() + "/cli.out", dir.path() + "/cli.err");
      LineCounter lines(trace);
      const std::string followUpLog = dir.path() + "/bin/Pellworth.log";
      while (child.running()) {
        if (point.atFollowUp ? fs::exists(followUpLog) : lines.count() >= point.line) {
          child.killNow();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      status = child.wait();
    }
    const std::size_t reached = lineCount(trace);
    const int row = reached == 0 ? kPreFlightRow
                                 : ref.rowOfLine.at(std::min(reached, ref.rowOfLine.size()) - 1);
    std::string why;
    const Outcome outcome = outcomeOf(db, ref, &why);
    EXPECT_NE(outcome, Outcome::Broken) << why;
    const bool followUpStarted = fs::exists(dir.path() + "/bin/Pellworth.log");
    const std::string differences =
        outcome == Outcome::Broken ? "not tried"
                                   : convergence(folder, db, outcome, ref, {}, followUpStarted);
    EXPECT_EQ(differences, "") << "after the kill at trace line " << reached;
    if (outcome != Outcome::Broken && differences.empty()) ++good;
    rowsHit.insert(row);
    std::printf("%-40s %6zu %6zu %-14s %-10s %s%s\n", point.what.c_str(), point.line, reached,
                rowName(row).c_str(), stateName(outcome),
                differences.empty() ? "converged" : differences.c_str(),
                status == 128 + SIGKILL ? "" : " (ended by itself first)");
    std::fflush(stdout);
  }
  std::printf("%d of %zu kill points: nothing lost, converged (%zu rows hit)\n", good,
              points.size(), rowsHit.size());
  EXPECT_EQ(good, static_cast<int>(points.size()));
}

// The server killed under a run: the CLI stops with 1, nothing is lost, and once the server
// is back a re-run converges.
TEST(ServerLoss, TheCliStopsNothingIsLostAndTheReRunConverges) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::instance(&whyNot);
  if (!server) GTEST_SKIP() << "no loopback Firebird server: " << whyNot;
  const Reference& ref = reference();
  std::map<int, std::pair<std::size_t, std::size_t>> rows;  // row: first line, line count
  for (std::size_t i = 0; i < ref.rowOfLine.size(); ++i) {
    auto [it, added] = rows.try_emplace(ref.rowOfLine[i], i + 1, 0);
    ++it->second.second;
  }
  ASSERT_TRUE(rows.count(1) && rows.count(22) && rows.count(42));
  const std::vector<KillPoint> points = {
      {"during the snapshots (row 1)", rows[1].first + rows[1].second / 2},
      {"mid-purge (row 22)", rows[22].first},
      {"during the last write-backs (row 42)", rows[42].first},
  };
  const std::string environment = serverCredentials(server->password());
  int good = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.what);
    TempDir dir;
    const std::string db = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), db);
    const std::string remote = server->databaseString(db);
    CliFolder folder(dir.path(), remote, server->password());
    const std::string trace = dir.path() + "/trace.jsonl";
    Child child(folder.cli(), {"--trace", trace, "run", "--yes", kPeriodEnd}, folder.environment(),
                dir.path() + "/cli.out", dir.path() + "/cli.err");
    LineCounter lines(trace);
    while (child.running() && lines.count() < point.line)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->killNow();
    const auto killed = std::chrono::steady_clock::now();
    // A CLI that hangs on the lost server is a failure too.
    while (child.running() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    const bool ended = !child.running();
    const int status = child.wait();
    EXPECT_TRUE(ended) << "the CLI still ran 60 s after the server died";
    EXPECT_EQ(status, 1) << readFile(dir.path() + "/cli.err");
    const std::string err = readFile(dir.path() + "/cli.err");
    ASSERT_TRUE(server->restart(&whyNot)) << whyNot;

    std::string why;
    const Outcome outcome = outcomeOf(remote, ref, &why, environment);
    EXPECT_EQ(outcome, Outcome::NothingWritten) << why;
    const std::string differences = outcome == Outcome::Broken
                                        ? "not tried"
                                        : convergence(folder, remote, outcome, ref, environment);
    EXPECT_EQ(differences, "");
    if (status == 1 && outcome == Outcome::NothingWritten && differences.empty()) ++good;
    const std::size_t reached = lineCount(trace);
    std::printf("%-38s line %4zu (%s): exit %d after %.2f s, %s, re-run %s\n  message: %s\n",
                point.what.c_str(), reached,
                rowName(ref.rowOfLine.at(std::max<std::size_t>(reached, 1) - 1)).c_str(), status,
                seconds, stateName(outcome),
                differences.empty() ? "converged" : differences.c_str(),
                err.substr(err.rfind('\n', err.size() - 2) + 1).c_str());
    std::fflush(stdout);
  }
  std::printf("%d of %zu server-loss points: nothing lost, converged\n", good, points.size());
}

}  // namespace
}  // namespace kestrane::test
