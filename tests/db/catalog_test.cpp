// TableMissing / ViewMissing against a real store database.
#include "db/catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/store_fixture.h"

namespace kestrane::db {
namespace {

class CatalogTest : public test::StoreDbTest {
 protected:
  // The base set-up runs first because exec needs the store database it prepares. TMP_CUST must
  // exist before VIEW_000, which selects from it.
  void SetUp() override {
    StoreDbTest::SetUp();
    exec("CREATE TABLE TMP_CUST (CUST_ID VARCHAR(10), NOTREC DOUBLE PRECISION)");
    // A view over two relations has two rows in the view-dependency table.
    exec(
        "CREATE VIEW VIEW_000 (STOCK_ID, CUST_ID) AS SELECT S.STOCK_ID, C.CUST_ID "
        "FROM STORE_QTY S, TMP_CUST C");
  }
};

// One row of the probe table: missing is the answer expected from probe for name. The label also
// becomes the test name suffix, so it must be unique and hold only letters, digits or underscores.
struct ProbeCase {
  const char* label;
  bool (*probe)(SQLQuery&, const std::string&);
  const char* name;
  bool missing;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProbeCase; without it a failure would print the struct as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.label << " (" << c.name << ')';
}

class CatalogProbeTest : public CatalogTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(CatalogProbeTest, AnswersFromTheCatalogAndLeavesTheQueryOpen) {
  const ProbeCase& c = GetParam();
  EXPECT_EQ(c.probe(*query, c.name), c.missing);
  // Holds for absent names too: a result without rows still leaves the query open.
  EXPECT_TRUE(query->Active());
}

INSTANTIATE_TEST_SUITE_P(
    Probes, CatalogProbeTest,
    ::testing::Values(
        ProbeCase{"TableExisting", TableMissing, "TMP_CUST", false},
        ProbeCase{"TableAbsent", TableMissing, "TMP_PROVIDER", true},
        // The table probe sends the name unchanged; the catalog holds it in upper case.
        ProbeCase{"TableLowerCase", TableMissing, "tmp_cust", true},
        // Tables and views share the relations table.
        ProbeCase{"TableGivenAView", TableMissing, "VIEW_000", false},
        ProbeCase{"ViewExisting", ViewMissing, "VIEW_000", false},
        ProbeCase{"ViewLowerCase", ViewMissing, "view_000", false},
        ProbeCase{"ViewMixedCase", ViewMissing, "View_000", false},
        ProbeCase{"ViewAbsent", ViewMissing, "VIEW_001", true},
        // A table is no view.
        ProbeCase{"ViewGivenATable", ViewMissing, "TMP_CUST", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CatalogTest, TableProbeFollowsDropAndCreate) {
  EXPECT_FALSE(TableMissing(*query, "TMP_CUST"));
  // The view goes first, since Firebird refuses to drop a table that a view still depends on.
  exec("DROP VIEW VIEW_000");
  exec("DROP TABLE TMP_CUST");
  EXPECT_TRUE(TableMissing(*query, "TMP_CUST"));
  exec("CREATE TABLE TMP_CUST (CUST_ID VARCHAR(10))");
  // The same query object has now answered false, true and false, so no answer is carried over
  // from an earlier probe.
  EXPECT_FALSE(TableMissing(*query, "TMP_CUST"));
}

TEST_F(CatalogTest, ViewProbeFollowsDrop) {
  EXPECT_FALSE(ViewMissing(*query, "VIEW_000"));
  exec("DROP VIEW VIEW_000");
  EXPECT_TRUE(ViewMissing(*query, "VIEW_000"));
  EXPECT_TRUE(query->Active());
}

TEST_F(CatalogTest, ProbesSendTheirTwoLinesAsCatalogReads) {
  TableMissing(*query, "tmp_cust");
  ViewMissing(*query, "view_000");
  // The CREATE statements from SetUp leave no entries here, so the count covers the two probes
  // alone. It is an ASSERT because the lines below index both entries.
  ASSERT_EQ(trace.entries.size(), 2u);
  EXPECT_EQ(trace.entries[0].op, "query");
  EXPECT_EQ(trace.entries[0].sql,
            "SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = 'tmp_cust'\r\n");
  // The view probe puts the name in upper case before sending it: view_000 arrives as VIEW_000,
  // while tmp_cust above went out unchanged.
  EXPECT_EQ(trace.entries[1].op, "query");
  EXPECT_EQ(
      trace.entries[1].sql,
      "select rdb$view_name from rdb$view_relations \r\nWHERE rdb$view_name = 'VIEW_000'\r\n");
}

TEST_F(CatalogTest, NextUseOfTheRunnerClosesTheProbe) {
  ASSERT_FALSE(TableMissing(*query, "TMP_CUST"));
  // Without an open read at this point, the check after the drop would prove nothing about closing
  // it.
  ASSERT_TRUE(query->Active());
  // The probe's open read must not keep the drop from committing.
  ExecStatement(*query, {"DROP VIEW VIEW_000"});
  EXPECT_FALSE(query->Active());
  EXPECT_TRUE(ViewMissing(*query, "VIEW_000"));
}

}  // namespace
}  // namespace kestrane::db
