// A stop asked for is honoured at every row before the commit: SIGTERM ends the close between
// two statements with everything uncommitted rolled back, exit 1, and the CLI and the report
// name exactly what is left switched off (the triggers once their switch committed, the sale
// date index while the card sum has it off).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Names isql prints one per line, sorted.
std::vector<std::string> isqlNames(const std::string& database, const std::string& select) {
  auto names = dbaValues(database, select);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sortedStrings(const nlohmann::json& array) {
  std::vector<std::string> names;
  for (const auto& n : array) {
    std::string name = n.get<std::string>();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> storeTables(const std::string& database) {
  return storeTablesOf(digestOf(database, false));
}

TEST(Stop, SigtermAtEveryRowBeforeTheCommitRollsBackAndNamesWhatIsLeftOff) {
  const auto original = storeTables(demoDatabase());
  int honoured = 0;
  for (int row = 0; row <= 44; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    TempDir dir;
    const std::string db = dir.path() + "/store.fdb";
    fs::copy_file(demoDatabase(), db);
    CliFolder folder(dir.path(), db);
    const std::string err = dir.path() + "/cli.err";
    const std::string mark = "步驟 " + std::to_string(row) + "/46";
    int status = -1;
    {
      Child cli(folder.cli(), {"run", "--yes", "--json", "2004/12/31"}, folder.environment(),
                dir.path() + "/cli.out", err);
      const auto end = Clock::now() + std::chrono::seconds(120);
      while (cli.running() && readFile(err).find(mark) == std::string::npos && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      cli.signal(SIGTERM);
      status = cli.wait();
    }
    const std::string said = readFile(err);
    EXPECT_EQ(status, 1) << said.substr(said.size() > 600 ? said.size() - 600 : 0);
    EXPECT_EQ(joined(differingParts(storeTables(db), original)), "") << "something was written";

    const auto inactiveTriggers =
        isqlNames(db, "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1");
    const auto inactiveIndexes =
        isqlNames(db,
                  "SELECT RDB$INDEX_NAME FROM RDB$INDICES WHERE RDB$INDEX_INACTIVE = 1 AND "
                  "COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
    const auto report = nlohmann::json::parse(readFile(dir.path() + "/cli.out"), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << "no report on stdout: " << said;
    // Said as a stop, not as a lost server with an error to put right.
    EXPECT_NE(said.find("已收到結束訊號"), std::string::npos) << said;
    EXPECT_EQ(said.find("伺服器停止或網路中斷"), std::string::npos) << said;
    EXPECT_EQ(report["stoppedOnRequest"], true);
    EXPECT_EQ(sortedStrings(report["triggersLeftOff"]), inactiveTriggers);
    EXPECT_EQ(sortedStrings(report["indexesLeftOff"]), inactiveIndexes);
    EXPECT_EQ(said.find("觸發程序仍為關閉") != std::string::npos, !inactiveTriggers.empty())
        << said;
    for (const auto& index : inactiveIndexes)
      EXPECT_NE(said.find(index), std::string::npos) << "the CLI does not name " << index;
    if (status == 1 && report["triggersLeftOff"].size() == inactiveTriggers.size()) ++honoured;
  }
  std::printf("%d of 45 rows: SIGTERM honoured, rolled back, what is left off named exactly\n",
              honoured);
}

}  // namespace
}  // namespace kestrane::test
