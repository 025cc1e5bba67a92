// The closing stock snapshot: the texts it sends and the quantities it leaves in TMP_STORE_QTY.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "rollover/phases.h"
#include "tests/support/period_end.h"
#include "tests/support/store_fixture.h"

namespace kestrane::rollover {
namespace {

// A row back means the view exists and must be dropped first; no row means it can be created. The
// lower-case keywords, the space before \r\n and the missing indent before WHERE are part of the
// expected text.
const char* const kViewProbe =
    "select rdb$view_name from rdb$view_relations \r\nWHERE rdb$view_name = 'VIEW_000'\r\n";
// Here WHERE is indented by one space after the line break, unlike in the view's probe, so the two
// texts cannot be built from one pattern.
const char* const kTableProbe =
    "SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = 'TMP_STORE_QTY'\r\n";

// The view's 82 lines for the period end 2004/12/31, as the server must receive them.
// clang-format off
const std::vector<std::string> kViewLines = {
    "CREATE VIEW VIEW_000(PROD_ID,STOCK_ID,QTY,FLAG) AS ",
    "SELECT PROD_ID,STOCK_ID,BEFORE_QTY,CAST('期初' AS VARCHAR(10)) AS FLAG FROM STORE_QTY ",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+GIVE_QTY)*-1 as Double Precision),CAST('銷售' AS VARCHAR(10)) AS FLAG FROM SAL_SUB ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+GIVE_QTY) as Double Precision),CAST('銷退' AS VARCHAR(10)) AS FLAG FROM SALBK_SUB",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+give_qty) as Double Precision),CAST('進貨' AS VARCHAR(10)) AS FLAG FROM INSTORAGE_SUB",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+give_qty)*-1 as Double Precision),CAST('進退' AS VARCHAR(10)) AS FLAG FROM INSTORAGEBK_SUB",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,S_STOCKID,cast(SUM(QTY)*-1 as Double Precision),CAST('調撥' AS VARCHAR(10)) AS FLAG FROM MOVE_SUB",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,S_STOCKID",
    "  UNION ALL",
    "SELECT PROD_ID,T_STOCKID,cast(SUM(QTY) as Double Precision),CAST('調撥' AS VARCHAR(10)) AS FLAG FROM MOVE_SUB",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,T_STOCKID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(E_QTY) as Double Precision),CAST('調整' AS VARCHAR(10)) AS FLAG FROM CHGQTY_SUB ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(SAL_QTY)*-1 as Double Precision),CAST('銷售門市' AS VARCHAR(10)) AS FLAG FROM POS_SUB ",
    "WHERE SAL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT D_PROD_ID,STOCK_ID,cast(SUM(T_SALQTY)*-1 as Double Precision),CAST('銷售門二' AS VARCHAR(10)) AS FLAG FROM POS_SUB_DET ",
    "WHERE SAL_DATE <= '2004/12/31'",
    "GROUP BY D_PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('領料' AS VARCHAR(10)) AS FLAG FROM TAKEITEM_SUB ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY) as Double Precision),CAST('退料' AS VARCHAR(10)) AS FLAG FROM TAKEITEMBK_SUB",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(PASS_RQTY) as Double Precision),CAST('完工' AS VARCHAR(10)) AS FLAG FROM END_WORK",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('撥出' AS VARCHAR(10)) AS FLAG FROM TRNOUT_SUB ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY) as Double Precision),CAST('撥入' AS VARCHAR(10)) AS FLAG FROM TRNIN_SUB",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT D_PROD_ID,STOCK_ID,cast(SUM(T_SALQTY)*-1 as Double Precision),CAST('銷售二' AS VARCHAR(10)) AS FLAG FROM SAL_SUB_DET ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY D_PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT D_PROD_ID,STOCK_ID,cast(SUM(T_SALQTY)*-1 as Double Precision),CAST('銷售二' AS VARCHAR(10)) AS FLAG FROM SALBK_SUB_DET ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY D_PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('報廢' AS VARCHAR(10)) AS FLAG FROM VOID_SUB ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('加工出庫' AS VARCHAR(10)) AS FLAG FROM ASMPROD_SRCSUB ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(QTY) as Double Precision),CAST('加工入庫' AS VARCHAR(10)) AS FLAG FROM ASMPROD_TARSUB ",
    "WHERE BILL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
    "  UNION ALL",
    "SELECT PROD_ID,STOCK_ID,cast(SUM(SAL_QTY)*-1 as Double Precision),CAST('門市兌換' AS VARCHAR(10)) AS FLAG FROM POSCHANGE_SUB ",
    "WHERE SAL_DATE <= '2004/12/31'",
    "GROUP BY PROD_ID,STOCK_ID",
};
// clang-format on

std::string Joined(const std::vector<std::string>& lines) {
  // The last line gets its \r\n as well, so the 82 lines become one statement with 82 line ends.
  // The trailing blanks kept in some of the lines survive the joining.
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

using Sent = std::vector<std::pair<std::string, std::string>>;  // op, text

// What one phase sends; `leftovers`: a view and a table from a stopped run are there.
Sent ExpectedTexts(bool leftovers) {
  // Used twice below: for a view left by a stopped run, and for the phase's own view once the
  // table is filled.
  const std::string dropView = "DROP VIEW VIEW_000\r\n";
  // The NOT NULL key columns matter to the tests: a movement without a product id cannot be
  // stored, and the fill has to bring the figures down to one row per stock and product pair.
  const std::string createTable =
      "CREATE TABLE TMP_STORE_QTY ( \r\n"
      " STOCK_ID VARCHAR(10) NOT NULL, \r\n"
      " PROD_ID VARCHAR(20) NOT NULL, \r\n"
      " NOW_QTY DOUBLE PRECISION, \r\n"
      " PRIMARY KEY(STOCK_ID,PROD_ID)\r\n"
      " ) \r\n";
  // The second SUM is needed because the view returns one row per branch for a pair. Opening 5
  // with sales of -3 and receipts of 10 are three view rows and one table row of 12.
  const std::string fill =
      " INSERT INTO TMP_STORE_QTY(STOCK_ID,PROD_ID,NOW_QTY) \r\n"
      "  SELECT STOCK_ID,PROD_ID,SUM(QTY) FROM VIEW_000 GROUP BY STOCK_ID,PROD_ID\r\n";
  // Both objects follow the same steps: probe, drop if found, probe again, create. The second
  // probe is sent even when nothing was dropped, so a clean run has nine entries and a run with
  // leftovers eleven.
  Sent sent{{"query", kViewProbe}};
  if (leftovers) sent.push_back({"exec", dropView});
  sent.push_back({"query", kViewProbe});
  // The view is created before the old table is touched. A failure at this step therefore leaves
  // the earlier figures in place, which FailingViewLeavesTheEarlierFigures relies on.
  sent.push_back({"exec", Joined(kViewLines)});
  sent.push_back({"query", kTableProbe});
  if (leftovers) sent.push_back({"exec", "DROP TABLE TMP_STORE_QTY \r\n"});
  sent.push_back({"query", kTableProbe});
  sent.push_back({"exec", createTable});
  sent.push_back({"exec", fill});
  // The phase removes its own view at the end whether or not there were leftovers, so this drop is
  // outside the condition. The table stays, as it holds the result.
  sent.push_back({"query", kViewProbe});
  sent.push_back({"exec", dropView});
  return sent;
}

// One row of TMP_STORE_QTY. The quantity is optional because SUM over nothing but nulls is null,
// which is a different result from 0 and must not compare equal to it.
struct Closing {
  std::string stock;
  std::string prod;
  std::optional<double> qty;
  // Doubles are compared exactly, without a tolerance. That works because the quantities used
  // here, -1.5 included, and their sums have exact binary forms; a fixture with 0.1 could fail
  // through rounding alone.
  bool operator==(const Closing&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages,
// so it must stay in the same namespace as Closing.
void PrintTo(const Closing& c, std::ostream* os) {
  *os << '(' << c.stock << ", " << c.prod << ", ";
  // Reading an empty optional with * is undefined, so a null quantity has to be tested for before
  // it is printed.
  if (c.qty)
    *os << *c.qty;
  else
    *os << "null";
  *os << ')';
}

// Ties the phase to what can be observed of it: the statements in the trace, the view lines handed
// back and the rows left in the table. A test that runs the phase twice must clear the trace in
// between, or sent() returns both runs.
class StockSnapshotTest : public test::StoreDbTest {
 protected:
  void snapshot(const std::string& periodEnd = "2004/12/31") {
    // viewLines is filled by the phase, which lets a test compare the lines as well as the joined
    // text. A second call passes the same vector again, and the statement sent must still hold one
    // copy of the view.
    stockSnapshot(*query, test::periodEndOf(periodEnd), viewLines);
  }

  // Keeps the order of sending, so comparing with ExpectedTexts checks the sequence as well as the
  // wording.
  Sent sent() const {
    Sent texts;
    for (const auto& entry : trace.entries) texts.emplace_back(entry.op, entry.sql);
    return texts;
  }

  // The ORDER BY follows the primary key, so the order is fixed and expected rows can be written
  // as a plain list sorted by stock, then product. The table must exist in its new layout, since
  // the query names PROD_ID and NOW_QTY.
  std::vector<Closing> closing() {
    std::vector<Closing> result;
    for (const auto& row :
         rows("SELECT STOCK_ID, PROD_ID, NOW_QTY FROM TMP_STORE_QTY ORDER BY STOCK_ID, PROD_ID")) {
      // std::get throws if a column comes back as another type, so a changed column type fails the
      // test instead of being converted. The quantity starts out as null and is set only when the
      // column has a value.
      Closing c{std::get<std::string>(row[0]), std::get<std::string>(row[1]), std::nullopt};
      if (!db::isNull(row[2])) c.qty = std::get<double>(row[2]);
      result.push_back(c);
    }
    return result;
  }

  std::vector<std::string> viewLines;
};

// Starts with neither view nor table present, the shorter of the two sequences.
TEST_F(StockSnapshotTest, SendsTheStatementsByteForByte) {
  snapshot();
  EXPECT_EQ(sent(), ExpectedTexts(false));
  // Compared separately from the sent text: the caller gets the lines without their \r\n.
  EXPECT_EQ(viewLines, kViewLines);
  EXPECT_FALSE(relationExists("VIEW_000"));
  EXPECT_TRUE(relationExists("TMP_STORE_QTY"));
}

TEST_F(StockSnapshotTest, LeftoversOfAStoppedRunAreDroppedAndRebuilt) {
  // The leftovers deliberately have other columns than the real ones. Had the phase kept either,
  // the fill would fail on a missing PROD_ID or NOW_QTY.
  exec("CREATE VIEW VIEW_000 (STOCK_ID) AS SELECT STOCK_ID FROM STORE_QTY");
  exec("CREATE TABLE TMP_STORE_QTY (STOCK_ID VARCHAR(10), OLD_QTY INTEGER)");
  exec("INSERT INTO TMP_STORE_QTY VALUES ('OLD', 1)");
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('S1', 'P1', 5)");
  snapshot();
  EXPECT_EQ(sent(), ExpectedTexts(true));
  EXPECT_FALSE(relationExists("VIEW_000"));
  // The whole list is compared, so the 'OLD' row would show up here if the table had survived.
  EXPECT_EQ(closing(), (std::vector<Closing>{{"S1", "P1", 5.0}}));
}

// The closing quantity rule on small fixtures; every movement is dated inside the period
// unless the case says otherwise.
struct QuantityCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* label;
  std::vector<std::string> fixture;
  // Must be listed by stock and then product, the order in which closing() returns rows.
  std::vector<Closing> expected;
};

// `before` goes into the SQL unquoted, so "NULL" stores a real null and "-1.5" a number. The two
// ids are put between quotes.
std::string StoreQty(const char* stock, const char* prod, const char* before) {
  return std::string("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('") + stock +
         "', '" + prod + "', " + before + ")";
}

// In NullQtyOrGiveQtyAddsNothing, a null in either column makes QTY+GIVE_QTY null and SUM skips
// that line, so only the sale of 2+1 counts: 100-3 = 97. In the date cases the lines of 2005/01/01
// are ten times larger, so one slipping in is obvious: -1-2 = -3 and -1-2-4 = -7. The KIT lines
// count against their D_PROD_ID, P1, and no KIT row may appear. In EveryBranchWithItsSign the 9999
// values sit in columns the view must not read, and equal QTY and GIVE_QTY show whether both are
// added.
const QuantityCase kQuantityCases[] = {
    {"Empty", {}, {}},
    {"NoMovements",
     {StoreQty("S1", "P1", "5"), StoreQty("S2", "P1", "-1.5")},
     {{"S1", "P1", 5.0}, {"S2", "P1", -1.5}}},
    {"MovementsWithoutStoreQtyRow",
     {"INSERT INTO SAL_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/03/01', 'P9', 'S1', 2, 1)",
      "INSERT INTO INSTORAGE_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/02/01', 'P9', 'S1', 10, 0)"},
     {{"S1", "P9", 7.0}}},
    {"TwoStoreQtyRowsForOnePair",
     {StoreQty("S1", "P1", "5"), StoreQty("S1", "P1", "4")},
     {{"S1", "P1", 9.0}}},
    {"NullBeforeQtyWithMovements",
     {StoreQty("S1", "P1", "NULL"),
      "INSERT INTO TRNIN_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/05/01', 'P1', 'S1', 3)"},
     {{"S1", "P1", 3.0}}},
    {"NullBeforeQtyWithoutMovements", {StoreQty("S1", "P1", "NULL")}, {{"S1", "P1", std::nullopt}}},
    {"NullQtyOrGiveQtyAddsNothing",
     {StoreQty("S1", "P1", "100"),
      "INSERT INTO SAL_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/03/01', 'P1', 'S1', NULL, 1)",
      "INSERT INTO SAL_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/03/02', 'P1', 'S1', 2, 1)",
      "INSERT INTO SALBK_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/03/01', 'P1', 'S1', 1, NULL)",
      "INSERT INTO INSTORAGE_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/03/01', 'P1', 'S1', NULL, 5)",
      "INSERT INTO INSTORAGEBK_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/03/01', 'P1', 'S1', 3, NULL)"},
     {{"S1", "P1", 97.0}}},
    {"BillDateUpToThePeriodEnd",
     {StoreQty("S1", "P1", "0"),
      "INSERT INTO SAL_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/12/31', 'P1', 'S1', 1, 0)",
      "INSERT INTO SAL_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2005/01/01', 'P1', 'S1', 10, 0)",
      "INSERT INTO SAL_SUB_DET (BILL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2004/12/31', 'KIT', 'P1', 'S1', 2)",
      "INSERT INTO SAL_SUB_DET (BILL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2005/01/01', 'KIT', 'P1', 'S1', 20)"},
     {{"S1", "P1", -3.0}}},
    {"SalDateUpToThePeriodEnd",
     {StoreQty("S1", "P1", "0"),
      "INSERT INTO POS_SUB (SAL_DATE, PROD_ID, STOCK_ID, SAL_QTY) "
      "VALUES ('2004/12/31', 'P1', 'S1', 1)",
      "INSERT INTO POS_SUB (SAL_DATE, PROD_ID, STOCK_ID, SAL_QTY) "
      "VALUES ('2005/01/01', 'P1', 'S1', 10)",
      "INSERT INTO POS_SUB_DET (SAL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2004/12/31', 'KIT', 'P1', 'S1', 2)",
      "INSERT INTO POS_SUB_DET (SAL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2005/01/01', 'KIT', 'P1', 'S1', 20)",
      "INSERT INTO POSCHANGE_SUB (SAL_DATE, PROD_ID, STOCK_ID, SAL_QTY) "
      "VALUES ('2004/12/31', 'P1', 'S1', 4)",
      "INSERT INTO POSCHANGE_SUB (SAL_DATE, PROD_ID, STOCK_ID, SAL_QTY) "
      "VALUES ('2005/01/01', 'P1', 'S1', 40)"},
     {{"S1", "P1", -7.0}}},
    {"TransferBetweenTwoWarehouses",
     {StoreQty("S1", "P1", "10"), StoreQty("S2", "P1", "0"),
      "INSERT INTO MOVE_SUB (BILL_DATE, PROD_ID, S_STOCKID, T_STOCKID, QTY) "
      "VALUES ('2004/06/01', 'P1', 'S1', 'S2', 4)"},
     {{"S1", "P1", 6.0}, {"S2", "P1", 4.0}}},
    {"TransferWithinOneWarehouse",
     {StoreQty("S1", "P1", "10"),
      "INSERT INTO MOVE_SUB (BILL_DATE, PROD_ID, S_STOCKID, T_STOCKID, QTY) "
      "VALUES ('2004/06/01', 'P1', 'S1', 'S1', 4)"},
     {{"S1", "P1", 10.0}}},
    {"SalesReturnDetailLowersTheQuantity",
     {StoreQty("S1", "P1", "10"),
      "INSERT INTO SALBK_SUB_DET (BILL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2004/06/01', 'KIT', 'P1', 'S1', 3)"},
     {{"S1", "P1", 7.0}}},
    // One line in every movement branch, each with its own power of four, so that any wrong
    // sign, column or missing branch shows in the sum. The transfer goes S2 -> S1.
    {"EveryBranchWithItsSign",
     {"INSERT INTO SAL_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 1, 1)",  // -2
      "INSERT INTO SALBK_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 4, 4)",  // +8
      "INSERT INTO INSTORAGE_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 16, 16)",  // +32
      "INSERT INTO INSTORAGEBK_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 64, 64)",  // -128
      "INSERT INTO MOVE_SUB (BILL_DATE, PROD_ID, S_STOCKID, T_STOCKID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S2', 'S1', 256)",  // S1 +256, S2 -256
      "INSERT INTO CHGQTY_SUB (BILL_DATE, PROD_ID, STOCK_ID, B_QTY, E_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 9999, 1024)",  // +1024
      "INSERT INTO POS_SUB (SAL_DATE, PROD_ID, STOCK_ID, SAL_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 4096)",  // -4096
      "INSERT INTO POS_SUB_DET (SAL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2004/01/01', 'KIT', 'P1', 'S1', 16384)",  // -16384
      "INSERT INTO TAKEITEM_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 65536)",  // -65536
      "INSERT INTO TAKEITEMBK_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 262144)",  // +262144
      "INSERT INTO END_WORK (BILL_DATE, PROD_ID, STOCK_ID, PASS_RQTY, FAIL_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 1048576, 9999)",  // +1048576
      "INSERT INTO TRNOUT_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 4194304)",  // -4194304
      "INSERT INTO TRNIN_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 16777216)",  // +16777216
      "INSERT INTO SAL_SUB_DET (BILL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2004/01/01', 'KIT', 'P1', 'S1', 67108864)",  // -67108864
      "INSERT INTO SALBK_SUB_DET (BILL_DATE, PROD_ID, D_PROD_ID, STOCK_ID, T_SALQTY) "
      "VALUES ('2004/01/01', 'KIT', 'P1', 'S1', 268435456)",  // -268435456
      "INSERT INTO VOID_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 1073741824)",  // -1073741824
      "INSERT INTO ASMPROD_SRCSUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 4294967296)",  // -4294967296
      "INSERT INTO ASMPROD_TARSUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 17179869184)",  // +17179869184
      "INSERT INTO POSCHANGE_SUB (SAL_DATE, PROD_ID, STOCK_ID, SAL_QTY) "
      "VALUES ('2004/01/01', 'P1', 'S1', 68719476736)"},  // -68719476736
     {{"S1", "P1",
       -2.0 + 8 + 32 - 128 + 256 + 1024 - 4096 - 16384 - 65536 + 262144 + 1048576 - 4194304 +
           16777216 - 67108864 - 268435456 - 1073741824 - 4294967296.0 + 17179869184.0 -
           68719476736.0},
      {"S2", "P1", -256.0}}},
};

// Without this overload GoogleTest would print the parameter as raw bytes.
void PrintTo(const QuantityCase& c, std::ostream* os) {
  *os << c.label;
}

// The parameter interface is added beside the fixture because StockSnapshotTest is not
// parameterised itself; its helpers then serve TEST_F and TEST_P alike.
class ClosingQuantityTest : public StockSnapshotTest,
                            public ::testing::WithParamInterface<QuantityCase> {};

// The fixture's statements must run before the snapshot, as the sums are taken once, when the
// table is filled. Comparing whole lists also catches extra or missing pairs.
TEST_P(ClosingQuantityTest, SumsOpeningAndMovementsPerPair) {
  for (const auto& statement : GetParam().fixture) exec(statement);
  snapshot();
  EXPECT_EQ(closing(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rule, ClosingQuantityTest, ::testing::ValuesIn(kQuantityCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Breaks the phase at the fill, when view and table have both been made. The null product id forms
// a group of its own, (S1, null), which the NOT NULL key column refuses.
TEST_F(StockSnapshotTest, FailingFillLeavesTheViewAndTheNextRunRecovers) {
  exec(StoreQty("S1", "P1", "5"));
  exec(
      "INSERT INTO VOID_SUB (BILL_DATE, PROD_ID, STOCK_ID, QTY) "
      "VALUES ('2004/06/01', NULL, 'S1', 1)");
  try {
    snapshot();
    // FAIL() records the failure and returns from the test; it does not throw, so the handler
    // below is not entered by it.
    FAIL() << "the fill took a null product id";
  } catch (const db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("PROD_ID"), std::string::npos) << e.what();
  }
  // rfind with position 0 is a prefix test. The refused INSERT being the last entry shows that the
  // phase sent no clean-up after the error.
  EXPECT_EQ(trace.entries.back().sql.rfind(" INSERT INTO TMP_STORE_QTY", 0), 0u);
  EXPECT_TRUE(relationExists("VIEW_000"));
  // The valid pair S1/P1 is absent too: the INSERT is one statement, so one bad row undoes all its
  // rows. The query succeeding shows that the new table itself is there.
  EXPECT_TRUE(closing().empty());

  // Removes the cause but not the remains, so the next run meets a view and an empty table and
  // must send the longer sequence.
  exec("DELETE FROM VOID_SUB");
  trace.entries.clear();
  snapshot();
  EXPECT_EQ(sent(), ExpectedTexts(true));
  EXPECT_FALSE(relationExists("VIEW_000"));
  EXPECT_EQ(closing(), (std::vector<Closing>{{"S1", "P1", 5.0}}));
}

// Breaks the phase one step earlier than the test above, before the old table is dropped.
TEST_F(StockSnapshotTest, FailingViewLeavesTheEarlierFigures) {
  exec(StoreQty("S1", "P1", "5"));
  snapshot();
  // This works only after the first snapshot has dropped its view, because Firebird refuses to
  // drop a table that a view still depends on.
  exec("DROP TABLE POSCHANGE_SUB");
  trace.entries.clear();
  try {
    snapshot();
    FAIL() << "the view was made without POSCHANGE_SUB";
  } catch (const db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("POSCHANGE_SUB"), std::string::npos) << e.what();
  }
  // An ASSERT, as the checks below mean little if the phase went further. Three entries prove that
  // the table was neither dropped nor refilled; the 5.0 alone would not, since a fresh fill from
  // STORE_QTY would give the same figure.
  ASSERT_EQ(trace.entries.size(), 3u);  // probe, probe, the view
  EXPECT_FALSE(relationExists("VIEW_000"));
  EXPECT_EQ(closing(), (std::vector<Closing>{{"S1", "P1", 5.0}}));
}

}  // namespace
}  // namespace kestrane::rollover
