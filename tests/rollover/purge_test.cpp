// The document purge: the 57 texts as sent, and which rows each condition removes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/error.h"
#include "rollover/phases.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

// clang-format off
const std::vector<std::string> kGolden = {
    /*  1 */ "DELETE FROM BUYBILL_MASTER WHERE BILL_DATE <= '2004/12/31' AND MASTERBILLID IN (SELECT SOURCEID FROM INSTORAGE_MASTER) ",
    /*  2 */ "DELETE FROM BUYBILL_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM BUYBILL_MASTER) ",
    /*  3 */ "DELETE FROM INSTORAGE_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /*  4 */ "DELETE FROM INSTORAGE_SUB WHERE BILL_DATE <= '2004/12/31'",
    /*  5 */ "DELETE FROM INSTORAGEBK_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /*  6 */ "DELETE FROM INSTORAGEBK_SUB WHERE BILL_DATE <= '2004/12/31'",
    /*  7 */ "DELETE FROM MOVE_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /*  8 */ "DELETE FROM MOVE_SUB WHERE BILL_DATE <= '2004/12/31'",
    /*  9 */ "DELETE FROM CHGQTY_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 10 */ "DELETE FROM CHGQTY_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 11 */ "DELETE FROM TRNOUT_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 12 */ "DELETE FROM TRNOUT_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 13 */ "DELETE FROM TRNIN_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 14 */ "DELETE FROM TRNIN_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 15 */ "DELETE FROM VOID_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 16 */ "DELETE FROM VOID_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 17 */ "DELETE FROM PAY_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 18 */ "DELETE FROM PAY_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM PAY_MASTER)",
    /* 19 */ "DELETE FROM PAY_PLUS WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM PAY_MASTER)",
    /* 20 */ "DELETE FROM REC_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 21 */ "DELETE FROM REC_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM REC_MASTER)",
    /* 22 */ "DELETE FROM REC_PLUS WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM REC_MASTER)",
    /* 23 */ "DELETE FROM ORDER_MASTER WHERE BILL_DATE <= '2004/12/31' AND MASTERBILLID IN (SELECT SOURCEID FROM SAL_MASTER) ",
    /* 24 */ "DELETE FROM ORDER_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM ORDER_MASTER) ",
    /* 25 */ "DELETE FROM SAL_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 26 */ "DELETE FROM SAL_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 27 */ "DELETE FROM SAL_SUB_DET WHERE BILL_DATE <= '2004/12/31'",
    /* 28 */ "DELETE FROM SALBK_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 29 */ "DELETE FROM SALBK_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 30 */ "DELETE FROM SALBK_SUB_DET WHERE BILL_DATE <= '2004/12/31'",
    /* 31 */ "DELETE FROM POS_MASTER WHERE SAL_DATE <= '2004/12/31'",
    /* 32 */ "DELETE FROM POS_SUB WHERE SAL_DATE <= '2004/12/31'",
    /* 33 */ "DELETE FROM POS_SUB_DET WHERE SAL_DATE <= '2004/12/31'",
    /* 34 */ "DELETE FROM POS_MASTERD WHERE SAL_DATE <= '2004/12/31'",
    /* 35 */ "DELETE FROM POS_SUBD WHERE SAL_DATE <= '2004/12/31'",
    /* 36 */ "DELETE FROM POSCHANGE_MASTER WHERE SAL_DATE <= '2004/12/31'",
    /* 37 */ "DELETE FROM POSCHANGE_SUB WHERE SAL_DATE <= '2004/12/31'",
    /* 38 */ "DELETE FROM X_DAYPOS_MASTER WHERE SAL_DATE <= '2004/12/31'",
    /* 39 */ "DELETE FROM X_DAYPOS_SUB WHERE SAL_DATE <= '2004/12/31'",
    /* 40 */ "DELETE FROM X_DAYACC_MASTER WHERE SAL_DATE <= '2004/12/31'",
    /* 41 */ "DELETE FROM X_DAYACC_SUB WHERE SAL_DATE <= '2004/12/31'",
    /* 42 */ "DELETE FROM X_DAYACC_MASTER2 WHERE SAL_DATE <= '2004/12/31'",
    /* 43 */ "DELETE FROM X_DAYACC_SUB2 WHERE SAL_DATE <= '2004/12/31'",
    /* 44 */ "DELETE FROM WORK_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 45 */ "DELETE FROM WORK_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 46 */ "DELETE FROM TAKEITEM_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 47 */ "DELETE FROM TAKEITEM_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 48 */ "DELETE FROM END_WORK WHERE BILL_DATE <= '2004/12/31'",
    /* 49 */ "DELETE FROM TAKEITEMBK_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 50 */ "DELETE FROM TAKEITEMBK_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 51 */ "DELETE FROM ASMBILL_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 52 */ "DELETE FROM ASMBILL_SUB WHERE MASTERBILLID NOT IN (SELECT MASTERBILLID FROM ASMBILL_MASTER) ",
    /* 53 */ "DELETE FROM ASMPROD_MASTER WHERE BILL_DATE <= '2004/12/31'",
    /* 54 */ "DELETE FROM ASMPROD_SRCSUB WHERE BILL_DATE <= '2004/12/31'",
    /* 55 */ "DELETE FROM ASMPROD_TARSUB WHERE BILL_DATE <= '2004/12/31'",
    /* 56 */ "DELETE FROM ADDCASH_SUB WHERE BILL_DATE <= '2004/12/31'",
    /* 57 */ "DELETE FROM ADDCASH_MASTER WHERE BILL_DATE <= '2004/12/31'",
};
// clang-format on

// Statements per group, groups 1 to 25.
const std::vector<int> kGroupSizes = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 2, 3, 3,
                                      3, 2, 2, 2, 2, 2, 2, 2, 1, 2, 5, 2};

// Both helpers lean on the database fixture: purgeAll changes the store and column reads back what
// is left, so a test can seed rows, purge and compare ids as plain text.
class PurgeTest : public test::StoreDbTest {
 protected:
  // Groups must run in ascending order, because some deletes look at rows a later group removes.
  // Group 1 picks purchase orders by the SOURCEID values in INSTORAGE_MASTER, and group 2 then
  // deletes from that table. Group 11 reads SAL_MASTER the same way before group 12 purges it.
  // Swapped, an order whose receipt or sale also falls in the period would no longer be found as
  // named and would stay.
  void purgeAll(const std::string& periodEnd) {
    for (int group = 1; group <= 25; ++group)
      purgeGroup(*query, test::periodEndOf(periodEnd), group);
  }

  // Takes the first field of each row, in the order the query returns them. A result of several
  // rows therefore needs an ORDER BY to compare reliably, and a query without rows gives an empty
  // vector.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : rows(sql)) values.push_back(db::valueToText(row[0]));
    return values;
  }
};

// Each group's deletes go as one block holding their texts unchanged, in their order.
TEST_F(PurgeTest, SendsTheFiftySevenTextsGroupByGroup) {
  // Runs against tables this test puts no rows in, since only the statement texts matter here. One
  // call per group should leave 25 entries in the trace.
  for (int group = 1; group <= 25; ++group)
    purgeGroup(*query, test::periodEndOf("2004/12/31"), group);
  std::vector<std::string> sent;
  // The whole trace is taken, so a single statement beyond the 25 blocks would make the final
  // comparison fail. Empty params show that the period end travels as a literal inside the text
  // and not as a bound value.
  for (const auto& entry : trace.entries) {
    EXPECT_EQ(entry.op, "exec");
    EXPECT_TRUE(entry.params.empty());
    sent.push_back(entry.sql);
  }
  std::vector<std::string> expected;
  // Runs on across the groups and is not reset: group 1 takes indexes 0 and 1, group 2 takes 2 and
  // 3, and group 9, the first with three statements, takes 16 to 18.
  std::size_t next = 0;
  for (int size : kGroupSizes) {
    // The framing is compared byte for byte, CRLF included. The semicolon sits on its own line
    // after the text, so a text's trailing space, as in number 1, stays visible in the comparison.
    std::string block = "EXECUTE BLOCK AS\r\nBEGIN\r\n";
    for (int i = 0; i < size; ++i) block += kGolden[next++] + "\r\n;\r\n";
    expected.push_back(block + "END\r\n");
  }
  // Ties the two tables together: the group sizes must add up to 57. With a smaller sum the last
  // golden texts would never get into the expected blocks.
  EXPECT_EQ(next, kGolden.size());
  EXPECT_EQ(sent, expected);
}

// Tries the numbers just outside 1 to 25 on both sides. The empty trace shows that the refusal
// comes before any statement is sent, so a wrong group number cannot leave a partial purge.
TEST_F(PurgeTest, AGroupOutsideTheTableSendsNothing) {
  const auto end = test::periodEndOf("2004/12/31");
  EXPECT_THROW(purgeGroup(*query, end, 0), Error);
  EXPECT_THROW(purgeGroup(*query, end, 26), Error);
  EXPECT_TRUE(trace.entries.empty());
}

// One check after the purge. Empty values mean the query must return no rows at all.
struct Remaining {
  std::string query;  // one column, ordered
  std::vector<std::string> values;
};

// One scenario: the setup statements run in order, then the full purge, then the checks. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct PurgeCase {
  std::string name;
  std::vector<std::string> setup;
  std::vector<Remaining> remaining;  // after a purge up to 2004/12/31
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PurgeCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const PurgeCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<PurgeCase> PurgeCases() {
  // An order goes only when it meets both conditions, its date and being named as a SOURCEID. PO1
  // meets both, and the date of the receipt naming it plays no part. PO2 is old enough but
  // unnamed, and PO3 is named but dated 2005/01/02, so both stay.
  std::vector<PurgeCase> cases = {
      {"DatedExactlyThePeriodEndGoesTheDayAfterStays",
       {"INSERT INTO INSTORAGE_SUB (MASTERBILLID, BILL_DATE) VALUES ('A', '2004/01/01')",
        "INSERT INTO INSTORAGE_SUB (MASTERBILLID, BILL_DATE) VALUES ('B', '2004/12/31')",
        "INSERT INTO INSTORAGE_SUB (MASTERBILLID, BILL_DATE) VALUES ('C', '2005/01/01')",
        "INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE) VALUES ('A', '2004/12/31')",
        "INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE) VALUES ('C', '2005/01/01')",
        "INSERT INTO X_DAYACC_SUB2 (SAL_DATE, PROD_ID) VALUES ('2004/12/31', 'A')",
        "INSERT INTO X_DAYACC_SUB2 (SAL_DATE, PROD_ID) VALUES ('2005/01/01', 'C')",
        "INSERT INTO END_WORK (MASTERBILLID, BILL_DATE) VALUES ('B', '2004/12/31')",
        "INSERT INTO END_WORK (MASTERBILLID, BILL_DATE) VALUES ('C', '2005/01/01')"},
       {{"SELECT MASTERBILLID FROM INSTORAGE_SUB ORDER BY 1", {"C"}},
        {"SELECT MASTERBILLID FROM POS_MASTER ORDER BY 1", {"C"}},
        {"SELECT PROD_ID FROM X_DAYACC_SUB2 ORDER BY 1", {"C"}},
        {"SELECT MASTERBILLID FROM END_WORK ORDER BY 1", {"C"}}}},

      {"PurchaseOrderNamedByALaterReceiptGoesWithItsLines",
       {"INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('PO1', '2004/12/01')",
        "INSERT INTO BUYBILL_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('PO1', 1, "
        "'2004/12/01')",
        "INSERT INTO BUYBILL_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('PO1', 2, "
        "'2004/12/01')",
        "INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE, SOURCEID) "
        "VALUES ('GR1', '2005/01/05', 'PO1')"},
       {{"SELECT MASTERBILLID FROM BUYBILL_MASTER ORDER BY 1", {}},
        {"SELECT MASTERBILLID FROM BUYBILL_SUB ORDER BY 1", {}},
        {"SELECT MASTERBILLID FROM INSTORAGE_MASTER ORDER BY 1", {"GR1"}}}},

      {"PurchaseOrderNamedByNoReceiptStaysWithItsLines",
       {"INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('PO2', '2004/06/01')",
        "INSERT INTO BUYBILL_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('PO2', 1, "
        "'2004/06/01')",
        "INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('PO3', '2005/01/02')",
        "INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE, SOURCEID) "
        "VALUES ('GR2', '2004/07/01', 'ELSEWHERE')",
        "INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE, SOURCEID) "
        "VALUES ('GR3', '2005/01/03', 'PO3')"},
       {{"SELECT MASTERBILLID FROM BUYBILL_MASTER ORDER BY 1", {"PO2", "PO3"}},
        {"SELECT MASTERBILLID FROM BUYBILL_SUB ORDER BY 1", {"PO2"}},
        {"SELECT MASTERBILLID FROM INSTORAGE_MASTER ORDER BY 1", {"GR3"}}}},

      // The sale that names the order is itself purged, after the order.
      {"CustomerOrderNamedByASaleGoesAnUnnamedOneStays",
       {"INSERT INTO ORDER_MASTER (MASTERBILLID, BILL_DATE) VALUES ('O1', '2004/10/01')",
        "INSERT INTO ORDER_MASTER (MASTERBILLID, BILL_DATE) VALUES ('O2', '2004/10/01')",
        "INSERT INTO ORDER_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('O1', 1, '2004/10/01')",
        "INSERT INTO ORDER_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('O2', 1, '2004/10/01')",
        "INSERT INTO SAL_MASTER (MASTERBILLID, BILL_DATE, SOURCEID) "
        "VALUES ('S1', '2004/10/05', 'O1')"},
       {{"SELECT MASTERBILLID FROM ORDER_MASTER ORDER BY 1", {"O2"}},
        {"SELECT MASTERBILLID FROM ORDER_SUB ORDER BY 1", {"O2"}},
        {"SELECT MASTERBILLID FROM SAL_MASTER ORDER BY 1", {}}}},

      {"TopUpLinesAndTheirMasterGoTogether",
       {"INSERT INTO ADDCASH_MASTER (MASTERBILLID, BILL_DATE) VALUES ('T1', '2004/12/31')",
        "INSERT INTO ADDCASH_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('T1', 1, '2004/12/31')",
        "INSERT INTO ADDCASH_MASTER (MASTERBILLID, BILL_DATE) VALUES ('T2', '2005/01/01')",
        "INSERT INTO ADDCASH_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('T2', 1, "
        "'2005/01/01')"},
       {{"SELECT MASTERBILLID FROM ADDCASH_MASTER ORDER BY 1", {"T2"}},
        {"SELECT MASTERBILLID FROM ADDCASH_SUB ORDER BY 1", {"T2"}}}},
  };

  // A line whose master was already missing goes, whatever its date; a line of a master that
  // stays, stays.
  struct LineTable {
    // Table whose delete has no date condition and only asks whether the master still exists.
    const char* lines;
    const char* master;
    // Whether the inserted lines get a BILL_DATE. Where they do, it is 2005/06/01, past the period
    // end, so a delete that went by date would wrongly keep the orphan and fail the case.
    bool dated;
  };
  // These seven tables are the ones behind the NOT IN deletes, numbers 2, 18, 19, 21, 22, 24 and
  // 52. A new delete of that form needs a row here to be covered.
  for (const LineTable& t : std::vector<LineTable>{{"BUYBILL_SUB", "BUYBILL_MASTER", true},
                                                   {"PAY_SUB", "PAY_MASTER", false},
                                                   {"PAY_PLUS", "PAY_MASTER", false},
                                                   {"REC_SUB", "REC_MASTER", false},
                                                   {"REC_PLUS", "REC_MASTER", false},
                                                   {"ORDER_SUB", "ORDER_MASTER", true},
                                                   {"ASMBILL_SUB", "ASMBILL_MASTER", false}}) {
    const std::string lines = t.lines;
    // Stops right after the opening quote of the id, so the id, the item number and lineDate can
    // be appended. For PAY_SUB the finished values read ('GONE', 1), for ORDER_SUB ('GONE', 1,
    // '2005/06/01').
    const std::string insertLine = "INSERT INTO " + lines +
                                   (t.dated ? " (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('"
                                            : " (MASTERBILLID, ITEM_NO) VALUES ('");
    const std::string lineDate = t.dated ? ", '2005/06/01')" : ")";
    // The KEEP master is dated 2005/01/10, so it outlives the purge and holds its line. GONE never
    // gets a master. With both lines present, a delete that empties the table fails as surely as
    // one that removes nothing.
    cases.push_back({"OrphanLineGoes_" + lines,
                     {"INSERT INTO " + std::string(t.master) +
                          " (MASTERBILLID, BILL_DATE) VALUES ('KEEP', '2005/01/10')",
                      insertLine + "KEEP', 1" + lineDate, insertLine + "GONE', 1" + lineDate},
                     {{"SELECT MASTERBILLID FROM " + lines + " ORDER BY 1", {"KEEP"}}}});
  }
  return cases;
}

// PurgeTest already brings in the GoogleTest base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class PurgeCaseTest : public PurgeTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeCaseTest, LeavesExactlyTheseRows) {
  // Setup order counts only among the inserts themselves; the purge starts after the last of them.
  for (const auto& sql : GetParam().setup) exec(sql);
  purgeAll("2004/12/31");
  // EXPECT rather than ASSERT lets the remaining tables be checked after a mismatch, and the
  // printed query tells which one differed.
  for (const auto& r : GetParam().remaining) EXPECT_EQ(column(r.query), r.values) << r.query;
}

// PurgeCases supplies five written scenarios and seven generated ones. The lambda replaces the
// default index with the case name, so a failure shows as OrphanLineGoes_PAY_SUB and not as a
// number.
INSTANTIATE_TEST_SUITE_P(Conditions, PurgeCaseTest, ::testing::ValuesIn(PurgeCases()),
                         [](const auto& info) { return info.param.name; });

// Shows that a second purge with the same period end is not simply a no-op: whether an order goes
// depends on the receipts present at that moment.
TEST_F(PurgeTest, RepeatingThePurgeTakesOnlyOrdersNamedSince) {
  exec("INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('PO1', '2004/12/01')");
  exec(
      "INSERT INTO BUYBILL_SUB (MASTERBILLID, ITEM_NO, BILL_DATE) VALUES ('PO1', 1, '2004/12/01')");
  exec("INSERT INTO BUYBILL_MASTER (MASTERBILLID, BILL_DATE) VALUES ('PO2', '2004/12/01')");
  // This receipt names no order, so the first purge has a row to look through but no match. Its
  // date, 2005/01/02, keeps it in the table.
  exec("INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE) VALUES ('GR0', '2005/01/02')");
  // PO1 and PO2 are both dated within the period, yet both stay, because the date alone does not
  // remove an order.
  purgeAll("2004/12/31");
  EXPECT_EQ(column("SELECT MASTERBILLID FROM BUYBILL_MASTER ORDER BY 1"),
            (std::vector<std::string>{"PO1", "PO2"}));

  // Only the link to PO1 is new. The receipt is dated after the period end, so it survives the
  // purge that acts on it.
  exec(
      "INSERT INTO INSTORAGE_MASTER (MASTERBILLID, BILL_DATE, SOURCEID) "
      "VALUES ('GR1', '2005/01/03', 'PO1')");
  purgeAll("2004/12/31");
  // PO1 now meets both conditions and goes; PO2 is still unnamed.
  EXPECT_EQ(column("SELECT MASTERBILLID FROM BUYBILL_MASTER ORDER BY 1"),
            std::vector<std::string>{"PO2"});
  // The only line belonged to PO1. It goes through the second delete of group 1, which runs after
  // the order itself has been removed and finds the line without a master.
  EXPECT_TRUE(column("SELECT MASTERBILLID FROM BUYBILL_SUB").empty());
  EXPECT_EQ(column("SELECT MASTERBILLID FROM INSTORAGE_MASTER ORDER BY 1"),
            (std::vector<std::string>{"GR0", "GR1"}));
}

}  // namespace
}  // namespace kestrane::rollover
