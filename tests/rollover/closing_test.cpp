// The closing report's figures on real databases: the closing totals against sums computed
// here from the documents, the opening totals against the written columns, the rows that got
// no opening value under their cause, and a preview that changes nothing but scratch tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "rollover/closing.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"
#include "schema/store_schema.h"
#include "tests/support/cli_runner.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

class NoProgress : public ProgressObserver {
 public:
  void setMaximum(int) override {}
  void setPosition(int) override {}
  void tickItem(int) override {}
};

class ClosingTest : public test::StoreDbTest {
 protected:
  double sum(const std::string& sql) {
    const db::Value v = scalar(sql);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    return 0;
  }
  const report::KindTotals& kind(const report::ClosingReport& r, const std::string& key) {
    for (const auto& k : r.kinds)
      if (k.kind == key && !k.scope) return k;
    throw std::runtime_error("no kind " + key);
  }
  report::ClosingReport run(bool preview, std::function<void()> beforePurge = {}) {
    const PeriodEnd end = test::periodEndOf("2004/12/31");
    PreFlight preFlight = gatherPreFlight(*query, end);
    ClosingRecorder recorder(preFlight, preview, "test");
    std::vector<std::string> suspended;
    RunContext context{*query, *cds, suspended, "/nowhere/", [](const std::string&) {}};
    recorder.attach(context);
    if (beforePurge) {
      auto count = context.hooks.beforePurge;
      context.hooks.beforePurge = [count, beforePurge] {
        beforePurge();
        count();
      };
    }
    NoProgress progress;
    if (preview)
      runPreview(context, progress, end);
    else
      runCarryForward(context, progress, end);
    recorder.finish(*query, std::nullopt);
    return recorder.report();
  }
};

// On a small demo store: the closing totals are the sums of the documents up to the period
// end, computed here without the scratch tables; the opening totals are the written columns.
TEST_F(ClosingTest, TotalsAreTheDocumentsSumsAndTheWrittenColumns) {
  schema::DemoOptions demo;
  demo.divisor = 50;
  schema::fillDemoData(*conn, demo);
  const std::string upTo = " <= '2004/12/31'";
  const double points =
      sum("SELECT SUM(COALESCE(BEFORE_POINT, 0)) FROM MEMBER") +
      sum("SELECT SUM(P.I_POINT) - SUM(P.U_POINT) FROM POS_MASTER P WHERE P.SAL_DATE" + upTo +
          " AND EXISTS (SELECT 1 FROM MEMBER M WHERE M.MEMBER_ID = P.MEMBER_ID)");
  const double payables = sum("SELECT SUM(SURPLUS) FROM INSTORAGE_MASTER I WHERE I.BILL_DATE" +
                              upTo + " AND I.PROVIDER_ID IN (SELECT PROVIDER_ID FROM PROVIDER)") +
                          sum("SELECT SUM(SURPLUS) FROM INSTORAGEBK_MASTER I WHERE I.BILL_DATE" +
                              upTo + " AND I.PROVIDER_ID IN (SELECT PROVIDER_ID FROM PROVIDER)");
  const double advances =
      sum("SELECT SUM(R.OVER_PAY - R.TAKE_PRE) FROM REC_MASTER R WHERE "
          "R.BILL_DATE" +
          upTo + " AND R.CUST_ID IN (SELECT CUST_ID FROM CUSTOMER)");
  ASSERT_GT(points, 0);
  ASSERT_GT(payables, 0);

  const report::ClosingReport r = run(false);
  EXPECT_NEAR(kind(r, "member_points").closingTotal, points, 0.005);
  EXPECT_NEAR(kind(r, "vendor_payables").closingTotal, payables, 0.005);
  EXPECT_NEAR(kind(r, "customer_advances").closingTotal, advances, 0.005);
  EXPECT_NEAR(kind(r, "member_points").openingTotal, sum("SELECT SUM(BEFORE_POINT) FROM MEMBER"),
              0.005);
  EXPECT_NEAR(kind(r, "vendor_payables").openingTotal,
              sum("SELECT SUM(BEFORE_NOTPAY) FROM PROVIDER"), 0.005);
  EXPECT_NEAR(kind(r, "customer_advances").openingTotal,
              sum("SELECT SUM(BEFORE_ADVREC) FROM CUSTOMER"), 0.005);
  double opening = 0, closing = 0;
  for (const auto& k : r.kinds)
    if (k.kind == "stock") {
      opening += k.openingTotal;
      closing += k.closingTotal;
    }
  EXPECT_NEAR(opening, sum("SELECT SUM(BEFORE_QTY) FROM STORE_QTY"), 0.005);
  EXPECT_NEAR(closing, sum("SELECT SUM(NOW_QTY) FROM TMP_STORE_QTY"), 0.005);
  for (const auto& k : r.kinds) EXPECT_TRUE(report::inBalance(k)) << k.kind;
  // Every group that empties by date has nothing dated up to the period end left.
  for (const auto& g : r.purge)
    if (g.emptiedByDate) EXPECT_EQ(g.remainingUpToPeriodEnd, 0) << g.label;
  EXPECT_TRUE(r.unmatched.empty());
}

// Each row that gets no opening value one to one appears under its cause.
TEST_F(ClosingTest, RowsWithoutAnOpeningValueAreListedUnderTheirCause) {
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')");
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 5)");
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P2', 1)");
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P2', 2)");
  // Received into W2, where P1 has no stock row.
  exec(
      "INSERT INTO INSTORAGE_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/05/01', 'P1', 'W2', 4, 0)");
  exec("INSERT INTO MEMBER (MEMBER_ID, BEFORE_POINT) VALUES ('M1', 10)");
  exec("INSERT INTO MEMBER (MEMBER_ID, BEFORE_POINT) VALUES (NULL, 7)");

  const report::ClosingReport r = run(false, [this] {
    // Added after the snapshot, inside the run transaction.
    db::ExecStatement(*query, {"INSERT INTO MEMBER (MEMBER_ID, BEFORE_POINT) VALUES ('M2', 3)"});
  });
  auto has = [&](const std::string& kind, const std::string& cause, const std::string& id) {
    for (const auto& u : r.unmatched)
      if (u.kind == kind && u.cause == cause && u.id == id) return true;
    return false;
  };
  EXPECT_TRUE(has("stock", "stock_without_store_qty_row", "W2/P1"));
  EXPECT_TRUE(has("stock", "two_store_qty_rows", "W1/P2"));
  EXPECT_TRUE(has("member_points", "no_snapshot_row", "M2"));
  EXPECT_TRUE(has("member_points", "null_id", "(空白)"));
  // The pair with two rows: each row got the pair's total, so the opening is larger.
  double opening = 0, closing = 0;
  for (const auto& k : r.kinds)
    if (k.kind == "stock" && k.scope == "W1") {
      opening = k.openingTotal;
      closing = k.closingTotal;
    }
  EXPECT_DOUBLE_EQ(closing, 8);  // 5 + (1 + 2)
  EXPECT_DOUBLE_EQ(opening, 5 + 3 + 3);
}

// A preview rebuilds the scratch tables and nothing else.
TEST_F(ClosingTest, APreviewChangesNothingButScratchTables) {
  schema::DemoOptions demo;
  demo.divisor = 100;
  schema::fillDemoData(*conn, demo);
  auto digestWithoutScratch = [this] {
    cds.reset();
    query.reset();
    conn.reset();
    const std::string out = dir->path() + "/digest.txt";
    const std::string command =
        std::string(KESTRANE_SOURCE_DIR) + "/scripts/db-digest --catalog " +
        test::shellWord(dbPath) +
        " | grep -v -E 'TMP_|catalog:(tables|columns|indexes|constraints)' >" +
        test::shellWord(out);
    EXPECT_EQ(std::system(command.c_str()), 0);
    conn = std::make_unique<db::SQLConnection>(files);
    query = std::make_unique<db::SQLQuery>(*conn);
    cds = std::make_unique<db::ClientDataSet>(*conn);
    return test::readFile(out);
  };
  const std::string before = digestWithoutScratch();
  const report::ClosingReport r = run(true);
  EXPECT_TRUE(r.preview);
  EXPECT_FALSE(r.kinds.empty());
  long toDelete = 0;
  for (const auto& g : r.purge) toDelete += g.headersDeleted;
  EXPECT_GT(toDelete, 0);
  EXPECT_TRUE(relationExists("TMP_MEMBER3"));
  EXPECT_EQ(digestWithoutScratch(), before);
}

}  // namespace
}  // namespace kestrane::rollover
