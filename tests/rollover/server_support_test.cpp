// Which Firebird a close runs on: the version the server gives at connect, named in the
// pre-flight; 3.0, 4.0 and 5.0 go on, anything else is refused before the store is read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/server_version.h"
#include "rollover/preflight.h"
#include "rollover/server_support.h"
#include "rollover/summary_text.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

TEST(ServerSupport, EachVersionIsNamedAndGoesOnOrIsRefused) {
  struct Case {
    db::ServerVersion server;
    std::string label;
    ServerSupport support;
    std::vector<std::string> refusalSays;  // empty: not refused
  };
  const Case cases[] = {
      {{"LI-V3.0.11.33703 Firebird 3.0", 12, 0},
       "Firebird 3.0.11 (ODS 12.0)",
       ServerSupport::tested,
       {}},
      {{"LI-V4.0.5.3140 Firebird 4.0", 13, 0},
       "Firebird 4.0.5 (ODS 13.0)",
       ServerSupport::tested,
       {}},
      {{"WI-T4.0.0.1963 Firebird 4.0 Release Candidate 1", 13, 0},
       "Firebird 4.0.0 (ODS 13.0)",
       ServerSupport::tested,
       {}},
      {{"LI-V5.0.1.1469 Firebird 5.0", 13, 1},
       "Firebird 5.0.1 (ODS 13.1)",
       ServerSupport::untested,
       {}},
      {{"LI-V2.5.9.27139 Firebird 2.5", 11, 2},
       "Firebird 2.5.9 (ODS 11.2)",
       ServerSupport::refused,
       {"Firebird 2.5.9", "資料庫沒有任何變更", "Firebird 3.0 以上", "gbak -b", "gbak -c"}},
      {{"LI-V6.0.0.520 Firebird 6.0", 14, 0},
       "Firebird 6.0.0 (ODS 14.0)",
       ServerSupport::refused,
       {"Firebird 6.0.0", "資料庫沒有任何變更", "新版程式"}},
      // No version text: the ODS tells the generation; nothing at all is refused.
      {{"", 12, 0}, "ODS 12.0", ServerSupport::tested, {}},
      {{"", 11, 1}, "ODS 11.1", ServerSupport::refused, {"ODS 11.1", "Firebird 3.0 以上"}},
      {{"", 0, 0}, "", ServerSupport::refused, {"無法得知這個資料庫伺服器的版本", "Database"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.text + " ODS " + std::to_string(c.server.odsMajor));
    EXPECT_EQ(db::serverLabel(c.server), c.label);
    EXPECT_EQ(serverSupport(c.server), c.support);
    const auto refusal = serverRefusal(c.server);
    EXPECT_EQ(refusal.has_value(), !c.refusalSays.empty());
    for (const auto& piece : c.refusalSays)
      EXPECT_NE(refusal.value_or("").find(piece), std::string::npos) << piece << "\n" << *refusal;
  }
  // 5.0 goes the way of 4.0 and says it was not run here.
  EXPECT_NE(serverLine({"LI-V5.0.1.1469 Firebird 5.0", 13, 1}).find("尚未在 Firebird 5 上實際測試"),
            std::string::npos);
  EXPECT_EQ(serverLine({"LI-V4.0.5.3140 Firebird 4.0", 13, 0}), "Firebird 4.0.5 (ODS 13.0)");
}

// A refused server's summary names the database and the server, and nothing it did not read.
TEST(ServerSupport, TheSummaryOfARefusedServerShowsOnlyWhatWasRead) {
  PreFlight p(test::periodEndOf("2004/12/31"));
  p.database = "store-server:/srv/POSDATA.FDB";
  p.server = {"LI-V2.5.9.27139 Firebird 2.5", 11, 2};
  p.refusal = RefusalKind::server;
  EXPECT_EQ(describePreFlight(p, HowTo{}),
            "資料庫：store-server:/srv/POSDATA.FDB\n資料庫伺服器：Firebird 2.5.9 (ODS 11.2)\n");
}

class ServerRead : public test::StoreDbTest {};

// The driver reads the server at connect; the pre-flight carries it and its summary names it.
TEST_F(ServerRead, TheEmbeddedEngineIsNamedInThePreFlight) {
  const db::ServerVersion& server = conn->connection().serverVersion();
  EXPECT_EQ(server.odsMajor, 12);
  ASSERT_TRUE(db::engineRelease(server)) << server.text;
  EXPECT_EQ(db::engineRelease(server)->major, 3);
  exec("INSERT INTO PUB_PARAM (BEGIN_DATE) VALUES ('2004/01/01')");
  const PreFlight p = gatherPreFlight(*query, test::periodEndOf("2004/12/31"));
  EXPECT_FALSE(p.refusal) << refusalText(p);
  EXPECT_EQ(p.server.text, server.text);
  EXPECT_NE(describePreFlight(p, HowTo{}).find("資料庫伺服器：Firebird 3.0."), std::string::npos)
      << describePreFlight(p, HowTo{});
}

}  // namespace
}  // namespace kestrane::rollover
