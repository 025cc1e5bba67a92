#pragma once
// A snapshot phase run on a small fixture, its scratch table's rows compared with what they
// must hold: one table of cases per phase test.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "rollover/period_end.h"
#include "tests/support/store_fixture.h"
#include "tests/support/values.h"

namespace kestrane::test {

using Phase = std::function<void(db::SQLQuery&, const rollover::PeriodEnd&)>;

struct BalanceCase {
  const char* name;
  Phase phase;
  std::vector<std::string> fixture;
  const char* select;  // the snapshot's rows, in a fixed order
  Rows expected;
};

inline void PrintTo(const BalanceCase& c, std::ostream* os) {
  *os << c.name;
}

class BalanceTest : public StoreDbTest, public ::testing::WithParamInterface<BalanceCase> {
 protected:
  void check(const rollover::PeriodEnd& periodEnd) {
    for (const auto& sql : GetParam().fixture) exec(sql);
    GetParam().phase(*query, periodEnd);
    EXPECT_EQ(rows(GetParam().select), GetParam().expected);
  }
};

}  // namespace kestrane::test
