// The closing cost snapshot against a real store database: the texts it sends, the rule that
// picks the latest cost per product, and what a failure half-way leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "db/error.h"
#include "rollover/phases.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"
#include "tests/support/values.h"

namespace kestrane {
namespace {

using db::Value;
using test::D;
using test::N;
using test::Probe;
using test::Rows;
using test::S;

const rollover::PeriodEnd kPeriodEnd = test::periodEndOf("2004/12/31");

const std::string kCreate =
    "CREATE TABLE TMP_PRODUCT (\r\n"
    " PROD_ID VARCHAR(20) NOT NULL,\r\n"
    " STD_COST DOUBLE PRECISION,\r\n"
    " AVG_COST DOUBLE PRECISION, \r\n"
    " NEAR_STDCOST DOUBLE PRECISION,\r\n"
    " NEAR_AVGCOST DOUBLE PRECISION,\r\n"
    " PRIMARY KEY(PROD_ID) \r\n"
    " ) \r\n";
const std::string kFill =
    "INSERT INTO TMP_PRODUCT(PROD_ID,STD_COST,AVG_COST,NEAR_STDCOST,NEAR_AVGCOST) SELECT "
    "PROD_ID,STD_COST,AVG_COST,STD_COST,FIRST_COST FROM PRODUCT \r\n";
const std::string kStandardCandidates =
    "SELECT PROD_ID,NEW_COST,MAX(PINI_DATE) AS BILL_DATE FROM PSALE_SUB  WHERE '2004/12/31' "
    "BETWEEN PINI_DATE AND PEND_DATE  AND NEW_COST > 0  GROUP BY PROD_ID,NEW_COST  UNION "
    "SELECT PROD_ID,NEW_COST,MAX(INI_DATE) AS BILL_DATE FROM PTSALE_SUB  WHERE '2004/12/31' "
    "BETWEEN INI_DATE AND END_DATE  AND NEW_COST > 0  GROUP BY PROD_ID,NEW_COST  UNION "
    "SELECT PROD_ID,STD_COST,MAX(PINI_DATE) AS BILL_DATE FROM PGPROMOTION_SUB  WHERE "
    "'2004/12/31' BETWEEN PINI_DATE AND PEND_DATE  AND STD_COST > 0  GROUP BY "
    "PROD_ID,STD_COST  UNION SELECT PROD_ID,N_STD_COST,MAX(CHGPRICE_DATE) AS BILL_DATE FROM "
    "CHGPRICE_SUB  WHERE CHGPRICE_DATE <= '2004/12/31' AND N_STD_COST > 0  GROUP BY "
    "PROD_ID,N_STD_COST  ORDER BY 1,3,2 ";
const std::string kAverageCandidates =
    "SELECT PROD_ID,N_AVG,MAX(BILL_DATE) AS BILL_DATE FROM INSTORAGE_SUB  WHERE BILL_DATE <= "
    "'2004/12/31' GROUP BY PROD_ID,N_AVG  ORDER BY 1,3,2 ";
const std::string kUpdateStd =
    "UPDATE TMP_PRODUCT SET NEAR_STDCOST = :NEAR_STDCOST WHERE PROD_ID = :PROD_ID\r\n";
const std::string kUpdateAvg =
    "UPDATE TMP_PRODUCT SET NEAR_AVGCOST = :NEAR_AVGCOST WHERE PROD_ID = :PROD_ID\r\n";
// The block that carries one update of a pass: the update's own text, its values converted to
// the types of the columns they meet (the table's own, as its CREATE gives them).
std::string OneUpdateBlock(const std::string& column, const std::string& update) {
  return "EXECUTE BLOCK (\r\nA1 DOUBLE PRECISION = ?, B1 VARCHAR(20) = ?)\r\nAS\r\n"
         "DECLARE BLOCK_ROW INTEGER = 1;\r\nDECLARE " +
         column +
         " DOUBLE PRECISION;\r\nDECLARE PROD_ID VARCHAR(20);\r\nBEGIN\r\n"
         "WHILE (BLOCK_ROW <= 1) DO\r\nBEGIN\r\n" +
         column + " = DECODE(BLOCK_ROW, 1, :A1);\r\nPROD_ID = DECODE(BLOCK_ROW, 1, :B1);\r\n" +
         update + ";\r\nBLOCK_ROW = BLOCK_ROW + 1;\r\nEND\r\nEND\r\n";
}

std::string Product(const std::string& id, const std::string& stdCost,
                    const std::string& firstCost) {
  return "INSERT INTO PRODUCT(PROD_ID,STD_COST,AVG_COST,FIRST_COST) VALUES ('" + id + "'," +
         stdCost + ",1," + firstCost + ")";
}
std::string Psale(const std::string& id, const std::string& cost, const std::string& from,
                  const std::string& to) {
  return "INSERT INTO PSALE_SUB(PROD_ID,NEW_COST,PINI_DATE,PEND_DATE) VALUES ('" + id + "'," +
         cost + ",'" + from + "','" + to + "')";
}
std::string Ptsale(const std::string& id, const std::string& cost, const std::string& from,
                   const std::string& to) {
  return "INSERT INTO PTSALE_SUB(PROD_ID,NEW_COST,INI_DATE,END_DATE) VALUES ('" + id + "'," + cost +
         ",'" + from + "','" + to + "')";
}
std::string Promotion(const std::string& id, const std::string& cost, const std::string& from,
                      const std::string& to) {
  return "INSERT INTO PGPROMOTION_SUB(PROD_ID,STD_COST,PINI_DATE,PEND_DATE) VALUES ('" + id + "'," +
         cost + ",'" + from + "','" + to + "')";
}
std::string PriceChange(const std::string& id, const std::string& cost, const std::string& date) {
  return "INSERT INTO CHGPRICE_SUB(PROD_ID,N_STD_COST,CHGPRICE_DATE) VALUES ('" + id + "'," + cost +
         ",'" + date + "')";
}
std::string Receipt(const std::string& id, const std::string& avg, const std::string& date) {
  return "INSERT INTO INSTORAGE_SUB(PROD_ID,N_AVG,BILL_DATE) VALUES ('" + id + "'," + avg + ",'" +
         date + "')";
}

class CostSnapshotTest : public test::StoreDbTest {
 protected:
  void run() { rollover::costSnapshot(*query, *cds, kPeriodEnd); }
  Rows costs() {
    return rows("SELECT PROD_ID,NEAR_STDCOST,NEAR_AVGCOST FROM TMP_PRODUCT ORDER BY PROD_ID");
  }
  // Updates sent: the rows of the blocks that carry a pass's update, its text whole in each.
  int updatesSent() const {
    int n = 0;
    for (const auto& e : trace.entries) {
      if (e.op != "exec" || (e.sql.find("\r\n" + kUpdateStd + ";") == std::string::npos &&
                             e.sql.find("\r\n" + kUpdateAvg + ";") == std::string::npos))
        continue;
      const auto bound = e.sql.find("WHILE (BLOCK_ROW <= ");
      if (bound != std::string::npos) n += std::stoi(e.sql.substr(bound + 20));
    }
    return n;
  }
};

TEST_F(CostSnapshotTest, SendsTheTableTextsBothCandidateReadsAndOneBoundUpdatePerCandidate) {
  exec(Product("P1", "5", "3"));
  exec(Psale("P1", "7", "2004/12/01", "2005/01/31"));
  exec(Receipt("P1", "4.5", "2004/11/02"));
  const Value deliveredStd = scalar("SELECT NEW_COST FROM PSALE_SUB");
  run();

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"query", Probe("TMP_PRODUCT")},
      {"query", Probe("TMP_PRODUCT")},
      {"exec", kCreate},
      {"exec", kFill},
      {"read", kStandardCandidates},
      {"exec", OneUpdateBlock("NEAR_STDCOST", kUpdateStd)},
      {"read", kAverageCandidates},
      {"exec", OneUpdateBlock("NEAR_AVGCOST", kUpdateAvg)},
  };
  ASSERT_EQ(trace.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(trace.entries[i].op, expected[i].first) << "entry " << i;
    EXPECT_EQ(trace.entries[i].sql, expected[i].second) << "entry " << i;
  }
  // Pass B binds the cost as the server delivered it; pass C binds a double made from its text.
  using Params = std::vector<std::pair<std::string, Value>>;
  // The product id goes back as the bytes it was read as.
  const Value id = db::Bytes{"P1"};
  EXPECT_EQ(trace.entries[5].params, (Params{{"NEAR_STDCOST_1", deliveredStd}, {"PROD_ID_1", id}}));
  EXPECT_EQ(trace.entries[7].params, (Params{{"NEAR_AVGCOST_1", D(4.5)}, {"PROD_ID_1", id}}));
  EXPECT_EQ(costs(), (Rows{{S("P1"), D(7), D(4.5)}}));
  // The data set stays open on the average-cost candidates after the pass.
  EXPECT_TRUE(cds->Active());
  EXPECT_EQ(cds->CommandText(), kAverageCandidates);
  EXPECT_TRUE(cds->Eof());

  // A second run drops the table it finds and rebuilds it from PRODUCT.
  trace.entries.clear();
  exec("UPDATE PRODUCT SET FIRST_COST = 8");
  exec("DELETE FROM INSTORAGE_SUB");
  run();
  ASSERT_GE(trace.entries.size(), 4u);
  EXPECT_EQ(trace.entries[0].sql, Probe("TMP_PRODUCT"));
  EXPECT_EQ(trace.entries[1].op, "exec");
  EXPECT_EQ(trace.entries[1].sql, "DROP TABLE TMP_PRODUCT \r\n");
  EXPECT_EQ(trace.entries[2].sql, Probe("TMP_PRODUCT"));
  EXPECT_EQ(trace.entries[3].sql, kCreate);
  EXPECT_EQ(costs(), (Rows{{S("P1"), D(7), D(8)}}));
}

// Product ids that CP950 does not carry to a character and back unchanged: a UTF-8 商 stored
// in the NONE database, the second codes of characters CP950 holds twice (F9F9 and A2A4 are
// both ═), and user-defined characters. Each must get its own candidates' costs, exactly
// what the same rule computed on the server over the same rows gives.
TEST_F(CostSnapshotTest, IdsTravelAsTheBytesTheStoreHolds) {
  const std::vector<std::string> ids = {"x'E59586'", "x'B0D3'", "x'A2CC'",     "x'A451'",
                                        "x'A2CE'",   "x'A4CA'", "x'F9F93432'", "x'A2A43432'",
                                        "x'FA40'",   "x'FEFE'", "'P1'"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string id = ids[i], n = std::to_string(i + 1);
    exec("INSERT INTO PRODUCT(PROD_ID,STD_COST,AVG_COST,FIRST_COST) VALUES (" + id + ",0.5,1,0.5)");
    exec("INSERT INTO CHGPRICE_SUB(PROD_ID,N_STD_COST,CHGPRICE_DATE) VALUES (" + id + "," + n +
         "0.5,'2004/06/01')");
    exec("INSERT INTO CHGPRICE_SUB(PROD_ID,N_STD_COST,CHGPRICE_DATE) VALUES (" + id + "," + n +
         ".5,'2004/07/01')");
    exec("INSERT INTO INSTORAGE_SUB(PROD_ID,N_AVG,BILL_DATE) VALUES (" + id + "," + n +
         ".25,'2004/08/01')");
  }
  // F9F942's cost is 42.5 and A2A442's 2.5 once they are apart.
  exec("UPDATE INSTORAGE_SUB SET N_AVG = 42.5 WHERE PROD_ID = x'F9F93432'");
  exec("UPDATE INSTORAGE_SUB SET N_AVG = 2.5 WHERE PROD_ID = x'A2A43432'");
  run();

  exec(
      "CREATE TABLE X_EXPECTED (PROD_ID VARCHAR(20), NEAR_STDCOST DOUBLE PRECISION, "
      "NEAR_AVGCOST DOUBLE PRECISION)");
  exec("INSERT INTO X_EXPECTED SELECT PROD_ID, STD_COST, FIRST_COST FROM PRODUCT");
  exec(
      "UPDATE X_EXPECTED E SET NEAR_STDCOST = COALESCE((SELECT FIRST 1 C.N_STD_COST FROM "
      "CHGPRICE_SUB C WHERE C.PROD_ID = E.PROD_ID AND C.CHGPRICE_DATE <= '2004/12/31' AND "
      "C.N_STD_COST > 0 ORDER BY C.CHGPRICE_DATE DESC, C.N_STD_COST DESC), NEAR_STDCOST)");
  exec(
      "UPDATE X_EXPECTED E SET NEAR_AVGCOST = COALESCE((SELECT FIRST 1 COALESCE(I.N_AVG, 0) "
      "FROM INSTORAGE_SUB I WHERE I.PROD_ID = E.PROD_ID AND I.BILL_DATE <= '2004/12/31' ORDER "
      "BY I.BILL_DATE DESC, I.N_AVG DESC NULLS LAST), NEAR_AVGCOST)");
  // Every product moved from its starting costs, and the snapshot is the server's result.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM X_EXPECTED WHERE NEAR_STDCOST = 0.5 OR "
                   "NEAR_AVGCOST = 0.5"),
            Value(std::int64_t{0}));
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM TMP_PRODUCT T FULL JOIN X_EXPECTED E ON T.PROD_ID = "
             "E.PROD_ID WHERE T.PROD_ID IS NULL OR E.PROD_ID IS NULL OR T.NEAR_STDCOST IS "
             "DISTINCT FROM E.NEAR_STDCOST OR T.NEAR_AVGCOST IS DISTINCT FROM E.NEAR_AVGCOST"),
      Value(std::int64_t{0}));
  EXPECT_EQ(scalar("SELECT NEAR_AVGCOST FROM TMP_PRODUCT WHERE PROD_ID = x'A2A43432'"), D(2.5));
  EXPECT_EQ(scalar("SELECT NEAR_AVGCOST FROM TMP_PRODUCT WHERE PROD_ID = x'F9F93432'"), D(42.5));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TMP_PRODUCT"), Value(std::int64_t(ids.size())));
}

// The updates of a pass travel in blocks: what is prepared does not grow with the candidates.
TEST_F(CostSnapshotTest, PreparesDoNotGrowWithTheCandidates) {
  // Warm up once so that both measured runs take the same drop-and-rebuild path.
  exec(Product("P00", "1", "1"));
  exec(Psale("P00", "2", "2004/12/01", "2004/12/31"));
  exec(Receipt("P00", "2", "2004/12/01"));
  run();

  auto preparesOfOneRun = [&] {
    trace.entries.clear();
    const long before = conn->connection().prepareCount();
    run();
    return conn->connection().prepareCount() - before;
  };
  const long fewUpdates = preparesOfOneRun();
  ASSERT_EQ(updatesSent(), 2);

  for (int i = 1; i <= 20; ++i) {
    const std::string id = (i < 10 ? "P0" : "P") + std::to_string(i);
    exec(Product(id, "1", "1"));
    exec(PriceChange(id, std::to_string(i + 1), "2004/06/01"));
    exec(Receipt(id, std::to_string(i + 2), "2004/06/01"));
  }
  const long manyUpdates = preparesOfOneRun();
  ASSERT_EQ(updatesSent(), 42);
  // Not more: a block whose text is sent for the first time is not prepared at all (prepared
  // and executed in one call), so the run with new, longer blocks may prepare fewer.
  EXPECT_LE(manyUpdates, fewUpdates);
  EXPECT_EQ(costs().size(), 21u);
  EXPECT_EQ(costs()[20], (std::vector<Value>{S("P20"), D(21), D(22)}));
}

struct OrderingCase {
  const char* name;
  std::vector<std::string> fixture;
  Rows expected;  // PROD_ID, NEAR_STDCOST, NEAR_AVGCOST, by PROD_ID
  int updates;    // candidates visited, one update each
};

void PrintTo(const OrderingCase& c, std::ostream* os) {
  *os << c.name;
}

class CostOrderingTest : public CostSnapshotTest,
                         public ::testing::WithParamInterface<OrderingCase> {};

TEST_P(CostOrderingTest, KeepsTheLatestCandidateThenTheLargest) {
  for (const auto& sql : GetParam().fixture) exec(sql);
  run();
  EXPECT_EQ(costs(), GetParam().expected);
  EXPECT_EQ(updatesSent(), GetParam().updates);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CostOrderingTest,
    ::testing::Values(
        OrderingCase{
            "NoCandidatesKeepTheStartingCosts",
            {Product("P1", "5", "3"), Product("P2", "NULL", "NULL"),
             Psale("P1", "7", "2004/01/01", "2004/12/30"), Receipt("P1", "9", "2005/01/01")},
            {{S("P1"), D(5), D(3)}, {S("P2"), N, N}},
            0},
        OrderingCase{
            "EmptyProductGivesAnEmptyTable",
            {Psale("P1", "7", "2004/12/01", "2004/12/31"), Receipt("P1", "9", "2004/12/01")},
            {},
            2},
        OrderingCase{"CandidateWithoutProductRowChangesNothing",
                     {Product("P1", "5", "3"), PriceChange("P2", "7", "2004/12/01"),
                      Receipt("P2", "9", "2004/12/01")},
                     {{S("P1"), D(5), D(3)}},
                     2},
        OrderingCase{"SameLatestDateInOneSourceLeavesTheLarger",
                     {Product("P1", "5", "3"), Psale("P1", "9", "2004/12/01", "2004/12/31"),
                      Psale("P1", "7", "2004/12/01", "2005/01/31"),
                      Psale("P1", "20", "2004/11/01", "2004/12/31")},
                     {{S("P1"), D(9), D(3)}},
                     3},
        OrderingCase{
            "SameLatestDateInTwoSourcesLeavesTheLarger",
            {Product("P1", "5", "3"), Product("P2", "5", "3"),
             Psale("P1", "9", "2004/12/01", "2004/12/31"), PriceChange("P1", "7", "2004/12/01"),
             Ptsale("P2", "7", "2004/12/01", "2004/12/31"),
             Promotion("P2", "9", "2004/12/01", "2004/12/31")},
            {{S("P1"), D(9), D(3)}, {S("P2"), D(9), D(3)}},
            4},
        OrderingCase{"LaterDateWinsOverLargerCost",
                     {Product("P1", "5", "3"), Psale("P1", "9", "2004/11/01", "2004/12/31"),
                      PriceChange("P1", "4", "2004/12/15")},
                     {{S("P1"), D(4), D(3)}},
                     2},
        OrderingCase{"SameTripleFromTwoSourcesIsOneCandidate",
                     {Product("P1", "5", "3"), Psale("P1", "8", "2004/12/01", "2004/12/31"),
                      Promotion("P1", "8", "2004/12/01", "2005/01/31")},
                     {{S("P1"), D(8), D(3)}},
                     1},
        OrderingCase{"AverageCostBackToAnEarlierValueKeepsIt",
                     {Product("P1", "5", "3"), Receipt("P1", "10", "2004/03/01"),
                      Receipt("P1", "12", "2004/06/01"), Receipt("P1", "10", "2004/09/01")},
                     {{S("P1"), D(5), D(10)}},
                     2},
        OrderingCase{"PromotionPeriodsCountWithBothEndsIncluded",
                     {Product("P1", "5", "3"), Product("P2", "5", "3"), Product("P3", "5", "3"),
                      Product("P4", "5", "3"), Psale("P1", "7", "2004/12/01", "2004/12/31"),
                      Ptsale("P2", "8", "2004/12/31", "2005/01/31"),
                      Promotion("P3", "9", "2004/12/31", "2004/12/31"),
                      Promotion("P4", "9", "2004/12/01", "2004/12/30"),
                      Psale("P4", "9", "2005/01/01", "2005/01/31")},
                     {{S("P1"), D(7), D(3)},
                      {S("P2"), D(8), D(3)},
                      {S("P3"), D(9), D(3)},
                      {S("P4"), D(5), D(3)}},
                     3},
        OrderingCase{"PriceChangeCountsUpToThePeriodEnd",
                     {Product("P1", "5", "3"), Product("P2", "5", "3"),
                      PriceChange("P1", "6", "2004/12/31"), PriceChange("P2", "6", "2005/01/01"),
                      Receipt("P1", "4", "2004/12/31"), Receipt("P2", "4", "2005/01/01")},
                     {{S("P1"), D(6), D(4)}, {S("P2"), D(5), D(3)}},
                     2},
        OrderingCase{"NonPositiveStandardCostsAreNeverCandidates",
                     {Product("P1", "5", "3"), Psale("P1", "0", "2004/12/01", "2004/12/31"),
                      Ptsale("P1", "-1", "2004/12/01", "2004/12/31"),
                      Promotion("P1", "0", "2004/12/01", "2004/12/31"),
                      PriceChange("P1", "-2", "2004/12/01")},
                     {{S("P1"), D(5), D(3)}},
                     0},
        OrderingCase{"ZeroNegativeAndNullAverageCostsAreCandidates",
                     {Product("P1", "5", "3"), Product("P2", "5", "3"), Product("P3", "5", "3"),
                      Receipt("P1", "0", "2004/12/01"), Receipt("P2", "-3", "2004/12/01"),
                      Receipt("P3", "NULL", "2004/12/01")},
                     {{S("P1"), D(5), D(0)}, {S("P2"), D(5), D(-3)}, {S("P3"), D(5), D(0)}},
                     3},
        OrderingCase{"NullAverageCostLosesToANumberOfTheSameDate",
                     {Product("P1", "5", "3"), Receipt("P1", "NULL", "2004/12/01"),
                      Receipt("P1", "6", "2004/12/01")},
                     {{S("P1"), D(5), D(6)}},
                     2}),
    [](const auto& info) { return std::string(info.param.name); });

// Stands between the phase and the recording trace: once the table is created, it arms a
// trigger that refuses one product's update in one pass.
class FaultAfterFill : public db::TraceSink {
 public:
  FaultAfterFill(db::RecordingTrace& inner, std::function<void()> arm)
      : inner_(inner), arm_(std::move(arm)) {}
  void record(const db::TraceEntry& entry) override {
    inner_.record(entry);
    if (entry.op == "exec" && entry.sql.rfind("CREATE TABLE TMP_PRODUCT", 0) == 0) arm_();
  }

 private:
  db::RecordingTrace& inner_;
  std::function<void()> arm_;
};

struct FaultCase {
  const char* name;
  const char* refusedColumn;  // the pass whose update of P2 is refused
  int updatesSent;            // up to and including the block holding the refused one
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class CostFaultTest : public CostSnapshotTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CostFaultTest, FailureMidPassLeavesNoCostUpdateAndTheNextRunRebuilds) {
  for (const char* id : {"P1", "P2", "P3"}) {
    exec(Product(id, "5", "3"));
    exec(PriceChange(id, "7", "2004/12/01"));
    exec(Receipt(id, "4", "2004/12/01"));
  }
  exec("CREATE EXCEPTION E_COST_REFUSED 'cost update refused'");
  const std::string column = GetParam().refusedColumn;
  FaultAfterFill hook(trace, [&] {
    exec(
        "CREATE TRIGGER TMP_PRODUCT_REFUSE FOR TMP_PRODUCT BEFORE UPDATE AS BEGIN "
        "IF (NEW.PROD_ID = 'P2' AND NEW." +
        column + " IS DISTINCT FROM OLD." + column + ") THEN EXCEPTION E_COST_REFUSED; END");
  });
  conn->setTrace(&hook);
  try {
    run();
    FAIL() << "the refused update did not stop the phase";
  } catch (const db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("cost update refused"), std::string::npos) << e.what();
  }
  conn->setTrace(&trace);
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(updatesSent(), GetParam().updatesSent);
  // P1's updates (and in the second pass all of the first pass's) ran, but none stays: the
  // fill rolls back with them and leaves the table empty.
  EXPECT_EQ(costs(), Rows{});

  // The table (and its trigger) is dropped by the next run, which completes.
  run();
  EXPECT_EQ(costs(), (Rows{{S("P1"), D(7), D(4)}, {S("P2"), D(7), D(4)}, {S("P3"), D(7), D(4)}}));
}

INSTANTIATE_TEST_SUITE_P(Passes, CostFaultTest,
                         ::testing::Values(FaultCase{"StandardPass", "NEAR_STDCOST", 3},
                                           FaultCase{"AveragePass", "NEAR_AVGCOST", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
