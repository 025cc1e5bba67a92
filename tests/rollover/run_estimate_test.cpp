// The bar's estimate on values: the rows weighed by the pre-flight's counts, the pace of the
// rows behind, and the row under way.
#include <gtest/gtest.h>

#include <cmath>

#include "rollover/run_driver.h"
#include "rollover/run_estimate.h"

namespace kestrane::rollover {
namespace {

// A pre-flight of `documents` headers and as many lines, all in the sales group's row.
PreFlight counted(long documents, long salesDocuments = 0) {
  PreFlight preFlight(*PeriodEnd::parse("2004/12/31"));
  preFlight.totalHeaders = documents;
  preFlight.totalLines = documents;
  for (const PurgeItem& item : purgeItems())
    if (item.label == "門市銷售資料刪除")
      preFlight.groups.push_back({item.group, item.label, salesDocuments, salesDocuments});
  return preFlight;
}

int salesRow() {
  for (const PurgeItem& item : purgeItems())
    if (item.label == "門市銷售資料刪除") return item.row;
  return -1;
}

TEST(RunEstimate, APurgeRowWeighsWhatItsGroupDeletes) {
  ASSERT_GT(salesRow(), 10);
  const RunEstimate none(counted(50000, 0));
  const RunEstimate many(counted(50000, 20000));
  EXPECT_GT(many.rowSeconds(salesRow()), none.rowSeconds(salesRow()) * 10);
  // The other rows do not move with one group.
  EXPECT_DOUBLE_EQ(many.rowSeconds(0), none.rowSeconds(0));
  // Every row counts for something, so an empty one still moves the estimate.
  for (int row = 0; row < RunEstimate::kRows; ++row) EXPECT_GT(none.rowSeconds(row), 0) << row;
}

TEST(RunEstimate, ALargerStoreTakesLongerButNotInProportionToItsDocuments) {
  const RunEstimate small(counted(50000));
  const RunEstimate large(counted(200000));
  EXPECT_GT(large.totalSeconds(), small.totalSeconds() * 2);
  EXPECT_LT(large.totalSeconds(), small.totalSeconds() * 4);
}

TEST(RunEstimate, FromTheCountsThenAtThePaceOfTheRowsBehind) {
  const RunEstimate estimate(counted(100000, 40000));
  const double total = estimate.totalSeconds();
  double upTo20 = 0;
  for (int row = 0; row < 20; ++row) upTo20 += estimate.rowSeconds(row);
  const double rest = total - upTo20;
  struct Case {
    const char* name;
    int position;
    double rowStarted, elapsed;
    double atLeast, atMost;
  };
  const Case cases[] = {
      {"before any row: the counts' own seconds", 0, 0, 0, total, total},
      {"as expected so far", 20, upTo20, upTo20, rest, rest},
      // The pace of the rows behind outweighs the counts' first word more as they add up.
      {"twice as slow so far", 20, 2 * upTo20, 2 * upTo20, 1.5 * rest, 2 * rest},
      {"half-way through a row", 20, upTo20, upTo20 + estimate.rowSeconds(20) / 2,
       rest - estimate.rowSeconds(20) / 2, rest - estimate.rowSeconds(20) / 2},
      {"a row that ran over: halfway, then the rows after it", 20, upTo20, upTo20 + 100,
       rest - estimate.rowSeconds(20) + 50, rest - estimate.rowSeconds(20) + 50},
      {"the end", RunEstimate::kRows, total, total, 0, 0},
  };
  for (const auto& c : cases) {
    const double remaining = estimate.remaining(c.position, c.rowStarted, c.elapsed);
    EXPECT_GE(remaining, c.atLeast - 0.01) << c.name;
    EXPECT_LE(remaining, c.atMost + 0.01) << c.name;
  }
}

// The pre-flight's reading time scales the first estimate, before any row has said how fast
// the machine is; a reading that says nothing sensible is held between a fifth and twenty
// times the measured machine's.
TEST(RunEstimate, ASlowPreFlightSaysTheMachineIsSlow) {
  RunEstimate fast(counted(100000));
  RunEstimate slow(counted(100000));
  fast.preFlightTook(0.001);  // faster than any machine: held to a fifth
  slow.preFlightTook(1e9);    // held to twenty times
  const RunEstimate measured(counted(100000));
  EXPECT_NEAR(fast.remaining(0, 0, 0), measured.remaining(0, 0, 0) / 5, 0.01);
  EXPECT_NEAR(slow.remaining(0, 0, 0), measured.remaining(0, 0, 0) * 20, 0.01);
}

}  // namespace
}  // namespace kestrane::rollover
