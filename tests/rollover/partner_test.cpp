// The vendor and customer snapshots against a real store database: the exact statements, and
// the balances they leave in TMP_PROVIDER and TMP_CUST.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "db/error.h"
#include "rollover/phases.h"
#include "tests/support/balance_case.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"
#include "tests/support/values.h"

namespace kestrane {
namespace {

using db::Value;
using test::D;
using test::N;
using test::Phase;
using test::Probe;
using test::Rows;
using test::S;

// Tests how the vendor and customer snapshots compute each partner's advance and open balance up
// to a period end. Both snapshots replace any leftover scratch table, seed one row per partner
// with zeros and then update those rows from settlements and documents, so the seed decides which
// partners appear. One group of tests compares the exact statement sequence, on a first run and on
// a repeat. The other fills the source tables through small insert builders and compares the
// resulting rows. All share this date, and the document dates in the cases are chosen around it.
const rollover::PeriodEnd kPeriodEnd = test::periodEndOf("2004/12/31");

// The statements of both snapshots; `existing` adds each table's drop.
std::vector<std::string> ExpectedTexts(bool existing) {
  std::vector<std::string> texts;
  // Adds the sequence for one table: a probe for its existence, the drop if it was found, a second
  // probe, then the table's own statements. The second probe is expected even when nothing was
  // dropped.
  auto table = [&](const std::string& name, std::vector<std::string> statements) {
    texts.push_back(Probe(name));
    if (existing) texts.push_back("DROP TABLE " + name + " \r\n");
    texts.push_back(Probe(name));
    // The vector is passed by value, so its strings can be moved out instead of copied.
    for (auto& s : statements) texts.push_back(std::move(s));
  };
  // ADVPAY is assigned once, but NOTPAY accumulates over two document tables. That makes the
  // seeded 0 necessary, as adding to NULL would stay NULL. The CASE turns the NULL sum of a vendor
  // without matching documents into 0 for the same reason. The date limit is inclusive and stands
  // in the text as a literal.
  table("TMP_PROVIDER",
        {"CREATE TABLE TMP_PROVIDER (\r\n"
         " PROVIDER_ID VARCHAR(20) not null, \r\n"
         " ADVPAY DOUBLE PRECISION, \r\n"
         " NOTPAY DOUBLE PRECISION, \r\n"
         " PRIMARY KEY(PROVIDER_ID) \r\n"
         " ) \r\n",
         "INSERT INTO TMP_PROVIDER(PROVIDER_ID,ADVPAY,NOTPAY) \r\n"
         " SELECT PROVIDER_ID,0,0 FROM PROVIDER \r\n",
         "UPDATE TMP_PROVIDER SET ADVPAY = (SELECT CASE WHEN SUM(OVER_PAY-TAKE_PRE) IS NULL THEN "
         "0 ELSE SUM(OVER_PAY-TAKE_PRE) END from PAY_MASTER WHERE BILL_DATE <= '2004/12/31' and "
         "PROVIDER_ID = TMP_PROVIDER.PROVIDER_ID) \r\n",
         "UPDATE TMP_PROVIDER SET NOTPAY = NOTPAY + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 "
         "ELSE SUM(surplus) END from INSTORAGE_MASTER WHERE BILL_DATE <= '2004/12/31' and "
         "PROVIDER_ID = TMP_PROVIDER.PROVIDER_ID) \r\n",
         "UPDATE TMP_PROVIDER SET NOTPAY = NOTPAY + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 "
         "ELSE SUM(surplus) END from INSTORAGEBK_MASTER WHERE BILL_DATE <= '2004/12/31' and "
         "PROVIDER_ID = TMP_PROVIDER.PROVIDER_ID) \r\n"});
  // Unlike the vendor table, this one has a plain index instead of a primary key, so repeated and
  // NULL customer ids are accepted. The index is created after the seed and before the updates
  // that look rows up by CUST_ID.
  table("TMP_CUST",
        {"CREATE TABLE TMP_CUST (\r\n"
         " CUST_ID VARCHAR(20), \r\n"
         " ADVREC DOUBLE PRECISION, \r\n"
         " NOTREC DOUBLE PRECISION \r\n"
         " ) \r\n",
         "INSERT INTO TMP_CUST(CUST_ID,ADVREC,NOTREC) \r\n"
         " SELECT CUST_ID,0,0 FROM CUSTOMER \r\n",
         "CREATE INDEX IDX_TMP_CUST ON TMP_CUST (CUST_ID)\r\n",
         "UPDATE TMP_CUST SET ADVREC = (SELECT CASE WHEN SUM(OVER_PAY-TAKE_PRE) IS NULL THEN 0 "
         "ELSE SUM(OVER_PAY-TAKE_PRE) END from REC_MASTER WHERE BILL_DATE <= '2004/12/31' and "
         "CUST_ID = TMP_CUST.CUST_ID) \r\n",
         "UPDATE TMP_CUST SET NOTREC = NOTREC + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 ELSE "
         "SUM(surplus) END from SAL_MASTER WHERE BILL_DATE <= '2004/12/31' and CUST_ID = "
         "TMP_CUST.CUST_ID) \r\n",
         "UPDATE TMP_CUST SET NOTREC = NOTREC + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 ELSE "
         "SUM(surplus) END from SALBK_MASTER WHERE BILL_DATE <= '2004/12/31' and CUST_ID = "
         "TMP_CUST.CUST_ID) \r\n"});
  return texts;
}

class PartnerSnapshotTest : public test::StoreDbTest {
 protected:
  // Vendors go first because ExpectedTexts lists their statements first.
  void runBoth() {
    rollover::vendorSnapshot(*query, kPeriodEnd);
    rollover::customerSnapshot(*query, kPeriodEnd);
  }
};

TEST_F(PartnerSnapshotTest, SendsExactlyTheSnapshotStatementsAndDropsOnTheNextRun) {
  runBoth();
  test::ExpectProbesAndStatements(trace, ExpectedTexts(false));

  // Without clearing, the second comparison would still contain the first run's statements. The
  // tables left by that first run are what makes the drops appear now.
  trace.entries.clear();
  runBoth();
  test::ExpectProbesAndStatements(trace, ExpectedTexts(true));
}

TEST_F(PartnerSnapshotTest, TablesLeftWithOtherColumnsAreDroppedAndRebuilt) {
  // Both leftovers lack the columns that the snapshots insert into, so the seed could not work on
  // them. Rows in the expected shape therefore show that the tables were really rebuilt.
  exec("CREATE TABLE TMP_PROVIDER (PROVIDER_ID INTEGER NOT NULL PRIMARY KEY, OLD_COLUMN DATE)");
  exec("CREATE TABLE TMP_CUST (OLD_COLUMN INTEGER)");
  exec("INSERT INTO TMP_CUST VALUES (1)");
  exec("INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V1')");
  exec("INSERT INTO CUSTOMER(CUST_ID) VALUES ('C1')");
  runBoth();
  // A star query also checks the number and order of the columns, not only their values.
  EXPECT_EQ(rows("SELECT * FROM TMP_PROVIDER"), (Rows{{S("V1"), D(0), D(0)}}));
  EXPECT_EQ(rows("SELECT * FROM TMP_CUST"), (Rows{{S("C1"), D(0), D(0)}}));
}

// The vendor table has a primary key, so two PROVIDER rows with the same id break the seed.
// Compare the customer case with duplicate ids, which yields two rows instead.
TEST_F(PartnerSnapshotTest, DuplicateVendorIdsStopTheSeedWithTheServerMessage) {
  exec("INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V1')");
  exec("INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V1')");
  // A try block is used instead of EXPECT_THROW because the message itself is examined. FAIL
  // covers the path on which nothing is thrown.
  try {
    rollover::vendorSnapshot(*query, kPeriodEnd);
    FAIL() << "the seed accepted two rows with one vendor id";
  } catch (const db::DbError& e) {
    // Only a fragment is searched for, so other details in the server's message don't matter.
    EXPECT_NE(std::string(e.what()).find("violation of PRIMARY or UNIQUE KEY constraint"),
              std::string::npos)
        << e.what();
  }
  // The table was created and committed before the seed failed; no update ran.
  ASSERT_TRUE(relationExists("TMP_PROVIDER"));
  // The insert fails as a whole, so not even the first V1 row remains.
  EXPECT_EQ(rows("SELECT * FROM TMP_PROVIDER"), Rows{});
  // Guards the call to back() below, which is undefined on an empty vector.
  ASSERT_FALSE(trace.entries.empty());
  // Calling rfind with position 0 tests for a prefix. The seed being the last traced statement is
  // what shows that no update followed it.
  EXPECT_EQ(trace.entries.back().sql.rfind("INSERT INTO TMP_PROVIDER", 0), 0u);
}

using test::BalanceCase;

// The empty subclass gives these cases a suite name of their own, to which TEST_P and the
// instantiation below are bound.
class PartnerBalanceTest : public test::BalanceTest {};

TEST_P(PartnerBalanceTest, LeavesTheBalancesOfThePeriod) {
  check(kPeriodEnd);
}

const char* const kVendors =
    "SELECT PROVIDER_ID,ADVPAY,NOTPAY FROM TMP_PROVIDER ORDER BY PROVIDER_ID";
// The NULL position is spelled out because one case has a customer without an id, and its row is
// expected ahead of C1.
const char* const kCustomers =
    "SELECT CUST_ID,ADVREC,NOTREC FROM TMP_CUST ORDER BY CUST_ID NULLS FIRST";

// Partner and date are put in quotes but the amounts are not, so a caller can pass "NULL" as an
// amount and get a real SQL NULL. Values are inserted without escaping, so an argument with a
// quote character would break the statement.
std::string Settlement(const std::string& table, const std::string& partnerColumn,
                       const std::string& partner, const std::string& date,
                       const std::string& overPay, const std::string& takePre) {
  return "INSERT INTO " + table + "(" + partnerColumn + ",BILL_DATE,OVER_PAY,TAKE_PRE) VALUES ('" +
         partner + "','" + date + "'," + overPay + "," + takePre + ")";
}
// Takes the table name so that receipts, sales and both kinds of return share one builder. The
// surplus is unquoted and may be "NULL" here too.
std::string Document(const std::string& table, const std::string& partnerColumn,
                     const std::string& partner, const std::string& date,
                     const std::string& surplus) {
  return "INSERT INTO " + table + "(" + partnerColumn + ",BILL_DATE,SURPLUS) VALUES ('" + partner +
         "','" + date + "'," + surplus + ")";
}
// Fixes the table and id column for vendor settlements; Collection does the same for customers.
std::string Payment(const std::string& v, const std::string& date, const std::string& over,
                    const std::string& take) {
  return Settlement("PAY_MASTER", "PROVIDER_ID", v, date, over, take);
}
std::string Collection(const std::string& c, const std::string& date, const std::string& over,
                       const std::string& take) {
  return Settlement("REC_MASTER", "CUST_ID", c, date, over, take);
}

// A difference with a NULL side is NULL and SUM skips it, so V1 gets 100 - 30 = 70, while V2, with
// nothing else, gets 0. Documents dated 2004/12/31 count and those of 2005/01/01 don't: 200 + 40 =
// 240 leaves out 30 and 8. Returns are added with the sign they are stored with, as in 300 + 25 =
// 325. Ids absent from the partner table have no seeded row and vanish. Two C1 rows each receive
// the full 10 - 4 = 6 and 7, and the NULL id matches no document and stays at zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartnerBalanceTest,
    ::testing::Values(
        BalanceCase{"VendorWithoutDocumentsGetsZeros",
                    rollover::vendorSnapshot,
                    {"INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V1')",
                     Payment("V1", "2005/01/01", "9", "0"),
                     Document("INSTORAGE_MASTER", "PROVIDER_ID", "V1", "2005/01/01", "9")},
                    kVendors,
                    {{S("V1"), D(0), D(0)}}},
        BalanceCase{"EmptyProviderGivesAnEmptyTable",
                    rollover::vendorSnapshot,
                    {Payment("V1", "2004/12/01", "9", "0")},
                    kVendors,
                    {}},
        BalanceCase{
            "VendorPrepaymentSkipsNullDifferences",
            rollover::vendorSnapshot,
            {"INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V1')",
             "INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V2')",
             Payment("V1", "2004/12/31", "100", "30"), Payment("V1", "2004/06/01", "50", "NULL"),
             Payment("V1", "2004/06/01", "NULL", "5"), Payment("V1", "2005/01/01", "9", "0"),
             Payment("V2", "2004/06/01", "NULL", "5")},
            kVendors,
            {{S("V1"), D(70), D(0)}, {S("V2"), D(0), D(0)}}},
        BalanceCase{"VendorUnpaidAddsReceiptsAndPurchaseReturns",
                    rollover::vendorSnapshot,
                    {"INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V1')",
                     Document("INSTORAGE_MASTER", "PROVIDER_ID", "V1", "2004/12/31", "200"),
                     Document("INSTORAGE_MASTER", "PROVIDER_ID", "V1", "2005/01/01", "30"),
                     Document("INSTORAGE_MASTER", "PROVIDER_ID", "V1", "2004/03/01", "NULL"),
                     Document("INSTORAGEBK_MASTER", "PROVIDER_ID", "V1", "2004/12/31", "40"),
                     Document("INSTORAGEBK_MASTER", "PROVIDER_ID", "V1", "2005/01/01", "8")},
                    kVendors,
                    {{S("V1"), D(0), D(240)}}},
        BalanceCase{"DocumentsOfUnknownVendorsAreIgnored",
                    rollover::vendorSnapshot,
                    {"INSERT INTO PROVIDER(PROVIDER_ID) VALUES ('V1')",
                     Payment("V9", "2004/12/01", "100", "0"),
                     Document("INSTORAGE_MASTER", "PROVIDER_ID", "V9", "2004/12/01", "50"),
                     Document("INSTORAGEBK_MASTER", "PROVIDER_ID", "V9", "2004/12/01", "5")},
                    kVendors,
                    {{S("V1"), D(0), D(0)}}},
        BalanceCase{"CustomerWithoutDocumentsGetsZeros",
                    rollover::customerSnapshot,
                    {"INSERT INTO CUSTOMER(CUST_ID) VALUES ('C1')",
                     Collection("C1", "2005/01/01", "9", "0"),
                     Document("SALBK_MASTER", "CUST_ID", "C1", "2005/01/01", "9")},
                    kCustomers,
                    {{S("C1"), D(0), D(0)}}},
        BalanceCase{
            "CustomerAdvanceSkipsNullDifferences",
            rollover::customerSnapshot,
            {"INSERT INTO CUSTOMER(CUST_ID) VALUES ('C1')",
             Collection("C1", "2004/12/31", "80", "20"),
             Collection("C1", "2004/06/01", "NULL", "20"),
             Collection("C1", "2004/06/01", "7", "NULL"), Collection("C1", "2005/01/01", "5", "0")},
            kCustomers,
            {{S("C1"), D(60), D(0)}}},
        BalanceCase{"CustomerUnreceivedAddsSalesAndSalesReturns",
                    rollover::customerSnapshot,
                    {"INSERT INTO CUSTOMER(CUST_ID) VALUES ('C1')",
                     Document("SAL_MASTER", "CUST_ID", "C1", "2004/12/31", "300"),
                     Document("SAL_MASTER", "CUST_ID", "C1", "2005/01/01", "30"),
                     Document("SALBK_MASTER", "CUST_ID", "C1", "2004/12/31", "25"),
                     Document("SALBK_MASTER", "CUST_ID", "C9", "2004/12/31", "4")},
                    kCustomers,
                    {{S("C1"), D(0), D(325)}}},
        BalanceCase{"DuplicateCustomerIdsGiveTwoRows",
                    rollover::customerSnapshot,
                    {"INSERT INTO CUSTOMER(CUST_ID) VALUES ('C1')",
                     "INSERT INTO CUSTOMER(CUST_ID) VALUES ('C1')",
                     "INSERT INTO CUSTOMER(CUST_ID) VALUES (NULL)",
                     Collection("C1", "2004/12/01", "10", "4"),
                     Document("SAL_MASTER", "CUST_ID", "C1", "2004/12/01", "7")},
                    kCustomers,
                    {{N, D(0), D(0)}, {S("C1"), D(6), D(7)}, {S("C1"), D(6), D(7)}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
