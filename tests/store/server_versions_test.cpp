// A store on each Firebird a chain runs, through the CLI as an operator runs it: the preview
// changes nothing, the close ends with the tables a close on Firebird 3 ends with and a report
// in balance that names the server, and restore-triggers leaves no trigger off.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "tests/reliability/reliability_support.h"

namespace kestrane::test {
namespace {

// The preview and the close take the same date, so the preview that must change nothing is of the
// very close that follows it.
constexpr const char* kPeriodEnd = "2004/12/31";

class EachFirebird : public ::testing::TestWithParam<Firebird> {};

// The steps build on each other: the preview must leave the copy untouched for the close, and the
// close must leave triggers off for restore-triggers to have work. The ASSERTs on exit codes stop
// the test where a later step would mean nothing.
TEST_P(EachFirebird, PreviewCloseAndRestoreTriggers) {
  std::string whyNot;
  LoopbackServer* server = LoopbackServer::of(GetParam(), &whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  // The closing dot lets any patch release match, but no longer minor number. Whatever is not v4
  // is expected to be 3.0, so a further version needs its own text here.
  const std::string version = GetParam() == Firebird::v4 ? "Firebird 4.0." : "Firebird 3.0.";
  TempDir dir;
  const std::string file = dir.path() + "/store.fdb";
  server->copyDatabase(demoDatabase(), file);
  const std::string remote = server->databaseString(file);
  CliFolder folder(dir.path(), remote, server->password());
  const std::string credentials = serverCredentials(server->password());
  auto storeTables = [&] {
    auto tables = digestOf(remote, false, credentials);
    // Tables named TMP_ are left out, so that work tables do not count as a change made by the
    // preview.
    std::erase_if(tables, [](const auto& t) { return t.first.starts_with("TMP_"); });
    return tables;
  };
  const auto before = storeTables();

  const auto preview = folder.run({"preview", kPeriodEnd});
  ASSERT_EQ(preview.exitCode, 0) << preview.out << preview.err;
  EXPECT_NE(preview.out.find("資料庫伺服器：" + version), std::string::npos) << preview.out;
  EXPECT_EQ(joined(differingParts(storeTables(), before)), "");

  const auto run = folder.run({"run", "--yes", "--json", kPeriodEnd});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Unlike the preview's check, this one compares the TMP_ tables too.
  EXPECT_EQ(joined(differingParts(digestOf(remote, false, credentials), closedDemoStoreTables())),
            "");
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["outcome"], "done");
  EXPECT_TRUE(report["server"].get<std::string>().starts_with(version)) << report["server"];
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(report["kinds"].empty());
  for (const auto& kind : report["kinds"]) EXPECT_TRUE(kind["explainedInFull"]) << kind;
  EXPECT_FALSE(report["triggersLeftOff"].empty());

  const auto restored = folder.run({"restore-triggers"});
  ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  db::SQLConnection connection(folder.files);
  db::SQLQuery query(connection);
  // COALESCE counts a trigger with a null system flag as a user's own; a plain comparison with 0
  // would drop that row and could hide a trigger still off.
  const auto off =
      db::ReadRows(query, {"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE "
                           "RDB$TRIGGER_INACTIVE = 1 AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0"});
  EXPECT_EQ(db::valueToNumber(off.at(0).at(0)), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, EachFirebird, ::testing::ValuesIn(kFirebirds), firebirdName);

}  // namespace
}  // namespace kestrane::test
