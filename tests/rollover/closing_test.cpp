// The closing report's figures on real databases: the closing totals against sums computed
// here from the documents, the opening totals against the written columns, the rows that got
// no opening value under their cause, and a preview that changes nothing but scratch tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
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
  // Every kind carries one to one but the stored value, whose difference is explained.
  for (const auto& k : r.kinds) {
    EXPECT_TRUE(report::explainedInFull(r, k)) << k.kind;
    if (k.kind != "stored_value") EXPECT_TRUE(report::inBalance(k)) << k.kind;
  }
  // Every group that empties by date has nothing dated up to the period end left.
  for (const auto& g : r.purge)
    if (g.emptiedByDate) EXPECT_EQ(g.remainingUpToPeriodEnd, 0) << g.label;
  for (const auto& u : r.unmatched) EXPECT_EQ(u.kind, "stored_value") << u.cause << " " << u.id;
  // The timing chart names the work each row ran: from row 10 on, one behind the list's ticks.
  std::map<int, std::string> named;
  for (const auto& row : r.rows) named[row.row] = row.text;
  EXPECT_EQ(named[11], "採購單資料刪除");
  EXPECT_EQ(named[38], "期末庫存轉期初庫存");
  EXPECT_EQ(named[44], "開帳日期設置");
}

// The demo store's stored value: member cards also listed as sub-cards are written twice, and
// members without a card keep their value; the rows and the difference say so, counted here
// from the members and sub-cards themselves.
TEST_F(ClosingTest, TheDemoStoresStoredValueRowsAreExplained) {
  schema::DemoOptions demo;
  demo.divisor = 20;
  schema::fillDemoData(*conn, demo);
  const long members = static_cast<long>(sum("SELECT COUNT(*) FROM MEMBER"));
  const long subCards = static_cast<long>(sum("SELECT COUNT(*) FROM VIPCARD_SUB"));
  const long noCard = static_cast<long>(sum("SELECT COUNT(*) FROM MEMBER WHERE CARD_ID IS NULL"));
  const std::string shared = " FROM MEMBER M JOIN VIPCARD_SUB V ON V.SUBCARD_ID = M.CARD_ID";
  const long both = static_cast<long>(sum("SELECT COUNT(*)" + shared));
  ASSERT_GT(both, 0);
  ASSERT_GT(noCard, 0);

  const report::ClosingReport r = run(false);
  const report::KindTotals& k = kind(r, "stored_value");
  EXPECT_EQ(k.closingRows, members - both + subCards);
  EXPECT_EQ(k.openingRows, members + subCards);
  EXPECT_EQ(k.match.written, members - noCard + subCards);
  EXPECT_EQ(k.match.repeated, both);
  EXPECT_EQ(k.match.notWritten, noCard);
  EXPECT_EQ(k.match.left, noCard);
  EXPECT_EQ(k.match.emptied, 0);
  // Each shared card's value, now on the member's row as well as on the sub-card's.
  const double twice = sum("SELECT SUM(V.BEFORE_CASH)" + shared);
  EXPECT_NEAR(report::difference(k),
              twice +
                  sum("SELECT SUM(BEFORE_CASH) FROM MEMBER WHERE "
                      "CARD_ID IS NULL") -
                  sum("SELECT SUM(END_CASH) FROM TMP_MEMBER3 WHERE "
                      "SUBCARD_ID IS NULL"),
              0.005);
  EXPECT_TRUE(report::explainedInFull(r, k));
  long listedTwice = 0;
  for (const auto& u : r.unmatched)
    if (u.cause == "two_master_rows") ++listedTwice;
  EXPECT_EQ(listedTwice, both);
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

// A store with every way a row can miss its one-to-one carry. Each effect is worked out here
// from the values put in before the run and the opening values read after it; together they
// make every kind's difference, so nothing is left unexplained.
class EveryCause : public ClosingTest {
 protected:
  void fill() {
    exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')");
    // Stock: W1/P1 carries one to one; W1/P2 has two stock rows; W2 has no stock rows for the
    // three pairs its documents move (-18, -67, +113: a net 28 hiding 198 units).
    exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 5)");
    exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P2', 1)");
    exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P2', 2)");
    for (const auto& [table, product, qty] : std::vector<std::tuple<std::string, std::string, int>>{
             {"SAL_SUB", "P5", 18}, {"SAL_SUB", "P6", 67}, {"INSTORAGE_SUB", "P7", 113}})
      exec("INSERT INTO " + table +
           " (BILL_DATE, PROD_ID, STOCK_ID, QTY, GIVE_QTY) VALUES ('2004/05/01', '" + product +
           "', 'W2', " + std::to_string(qty) + ", 0)");
    // Members: (id, card, points, amount, stored value kept before, opening stored value).
    exec(member("'M1'", "'C1'", 10, 100, 50, 40));
    exec(member("NULL", "'C2'", 7, 70, 25, 0));  // an empty member id
    exec(member("'M3'", "NULL", 0, 0, 60, 45));  // an empty card id, member side
    exec(member("'M4'", "'C4'", 0, 0, 0, 0));    // its card is a sub-card too
    exec(subCard("'M4'", "'C4'", 80, 0));
    exec(subCard("'M1'", "NULL", 35, 12));  // an empty card id, sub-card side
    exec(subCard("'M1'", "'V5'", 15, 15));  // gone before the write-back
    exec(
        "INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE, MEMBER_ID, IC_CARD, SAL_AMT, PDCSHET, "
        "I_POINT, U_POINT) VALUES ('B1', '2004/06/01', 'M1', 'C1', 30, 20, 5, 2)");
    exec(
        "INSERT INTO ADDCASH_SUB (MASTERBILLID, ITEM_NO, BILL_DATE, SUBCARD_ID, ADD_CASH) "
        "VALUES ('A1', 1, '2004/07/01', 'C4', 10)");
  }
  // After the snapshots, inside the run transaction: a member added (M2, card C9) and a
  // sub-card removed (V5), as another program could.
  std::function<void()> meanwhile() {
    return [this] {
      db::ExecStatement(*query, {member("'M2'", "'C9'", 3, 33, 0, 21)});
      db::ExecStatement(*query, {"DELETE FROM VIPCARD_SUB WHERE SUBCARD_ID = 'V5'"});
    };
  }
  static std::string member(const std::string& id, const std::string& card, double points,
                            double amount, double addCash, double cash) {
    std::ostringstream sql;
    sql << "INSERT INTO MEMBER (MEMBER_ID, CARD_ID, BEFORE_POINT, BEFORE_AMT, BEFORE_ADDCASH, "
           "BEFORE_CASH) VALUES ("
        << id << ", " << card << ", " << points << ", " << amount << ", " << addCash << ", " << cash
        << ")";
    return sql.str();
  }
  static std::string subCard(const std::string& member, const std::string& card, double addCash,
                             double cash) {
    std::ostringstream sql;
    sql << "INSERT INTO VIPCARD_SUB (MEMBER_ID, SUBCARD_ID, BEFORE_ADDCASH, BEFORE_CASH) VALUES ("
        << member << ", " << card << ", " << addCash << ", " << cash << ")";
    return sql.str();
  }
  // The opening value of the one master row `where` names, after the run.
  double after(const std::string& column, const std::string& table, const std::string& where) {
    EXPECT_EQ(sum("SELECT COUNT(*) FROM " + table + " WHERE " + where), 1) << where;
    return sum("SELECT " + column + " FROM " + table + " WHERE " + where);
  }
  static const report::Unmatched* listed(const report::ClosingReport& r, const std::string& kind,
                                         const std::string& cause, const std::string& id) {
    for (const auto& u : r.unmatched)
      if (u.kind == kind && u.cause == cause && u.id == id) return &u;
    return nullptr;
  }
};

TEST_F(EveryCause, EachCauseIsListedWithTheEffectTheDataShowsAndNothingIsLeftOver) {
  fill();
  const report::ClosingReport r = run(false, meanwhile());
  ASSERT_EQ(r.outcome, report::Outcome::done) << r.failure;

  // Closing values, from the values put in: W1/P2 holds 1 + 2; the W2 pairs their documents;
  // M1's card 50 - 20 paid; C4 the sub-card's 80 + 10 topped up; the rows with an empty card
  // their own stored value; M1's points 10 + 5 - 2.
  const struct {
    const char* kind;
    const char* cause;
    const char* id;
    double effect;  // opening after the run - closing
  } expected[] = {
      {"stock", "two_store_qty_rows", "W1/P2",
       sum("SELECT SUM(BEFORE_QTY) FROM STORE_QTY WHERE STOCK_ID = 'W1' AND PROD_ID = 'P2'") -
           (1 + 2)},
      {"stock", "stock_without_store_qty_row", "W2/P5", 0 - (-18)},
      {"stock", "stock_without_store_qty_row", "W2/P6", 0 - (-67)},
      {"stock", "stock_without_store_qty_row", "W2/P7", 0 - 113},
      {"member_points", "null_id", "(空白)", 0 - 7},
      {"member_points", "no_snapshot_row", "M2", 0},
      {"member_amounts", "null_id", "(空白)", 0 - 70},
      {"member_amounts", "no_snapshot_row", "M2", 0},
      {"stored_value", "null_id", "(空白) 會員 M3", 0 - 60},
      {"stored_value", "empty_card_member", "(空白) 會員 M3",
       after("BEFORE_CASH", "MEMBER", "MEMBER_ID = 'M3'")},
      {"stored_value", "null_id", "(空白) 會員 M1", 0 - 35},
      {"stored_value", "empty_card_subcard", "(空白) 會員 M1",
       after("BEFORE_CASH", "VIPCARD_SUB", "SUBCARD_ID IS NULL")},
      {"stored_value", "two_master_rows", "C4",
       after("BEFORE_CASH", "MEMBER", "CARD_ID = 'C4'") +
           after("BEFORE_CASH", "VIPCARD_SUB", "SUBCARD_ID = 'C4'") - (80 + 10)},
      {"stored_value", "no_master_row", "V5", 0 - 15},
      {"stored_value", "no_snapshot_row", "C9", after("BEFORE_CASH", "MEMBER", "CARD_ID = 'C9'")},
  };
  // What the write-backs left, read back: the rows kept their values or got the card's.
  EXPECT_DOUBLE_EQ(after("BEFORE_CASH", "MEMBER", "MEMBER_ID = 'M3'"), 45);
  EXPECT_DOUBLE_EQ(after("BEFORE_CASH", "MEMBER", "CARD_ID = 'C9'"), 21);
  EXPECT_DOUBLE_EQ(after("BEFORE_CASH", "MEMBER", "CARD_ID = 'C4'"), 90);
  EXPECT_DOUBLE_EQ(after("BEFORE_CASH", "VIPCARD_SUB", "SUBCARD_ID IS NULL"), 12);
  EXPECT_DOUBLE_EQ(after("BEFORE_CASH", "MEMBER", "CARD_ID = 'C1'"), 30);

  std::map<std::pair<std::string, std::string>, double> byKind;  // kind, scope -> sum
  for (const auto& e : expected) {
    const report::Unmatched* u = listed(r, e.kind, e.cause, e.id);
    ASSERT_TRUE(u) << e.kind << " " << e.cause << " " << e.id;
    EXPECT_NEAR(u->effect, e.effect, 1e-9) << e.kind << " " << e.cause << " " << e.id;
    byKind[{e.kind, u->scope.value_or("")}] += e.effect;
  }
  EXPECT_EQ(r.unmatched.size(), std::size(expected)) << "a row listed that is not a cause";
  EXPECT_EQ(listed(r, "stock", "two_store_qty_rows", "W1/P2")->masterRows, 2);
  EXPECT_EQ(listed(r, "stored_value", "two_master_rows", "C4")->masterRows, 2);

  // Every kind: the difference is the listed effects, to the cent; where nothing is listed,
  // there is no difference.
  for (const auto& k : r.kinds) {
    const double listedSum = byKind[{k.kind, k.scope.value_or("")}];
    EXPECT_NEAR(report::difference(k), listedSum, 0.005) << k.kind << " " << k.scope.value_or("");
    EXPECT_NEAR(report::explained(r, k), listedSum, 0.005) << k.kind;
    EXPECT_TRUE(report::explainedInFull(r, k)) << k.kind << " " << k.scope.value_or("");
  }
  const double w2 = byKind[{"stock", "W2"}];
  EXPECT_DOUBLE_EQ(w2, -28);

  // The rows counted: the snapshot's rows and the master rows, each accounted for.
  for (const auto& k : r.kinds) {
    EXPECT_EQ(k.closingRows, k.match.written - k.match.repeated + k.match.notWritten) << k.kind;
    EXPECT_EQ(k.openingRows, k.match.written + k.match.emptied + k.match.left) << k.kind;
  }
  const report::KindTotals& stored = kind(r, "stored_value");
  EXPECT_EQ(stored.closingRows, 6);       // C1, C2, M3's empty card, C4, the empty sub-card, V5
  EXPECT_EQ(stored.match.written, 4);     // C1, C2 and C4 twice
  EXPECT_EQ(stored.match.repeated, 1);    // C4's second row
  EXPECT_EQ(stored.match.notWritten, 3);  // two empty cards, V5
  EXPECT_EQ(stored.match.left, 3);        // M3, the empty sub-card, C9
  const report::KindTotals& points = kind(r, "member_points");
  EXPECT_EQ(points.match.emptied, 2);  // the empty member id, M2
}

// The same store as a preview: what the write-backs would do, explained the same way.
TEST_F(EveryCause, APreviewExplainsWhatTheWriteBacksWould) {
  fill();
  const report::ClosingReport r = run(true);
  for (const auto& k : r.kinds)
    EXPECT_TRUE(report::explainedInFull(r, k)) << k.kind << " " << k.scope.value_or("");
  const struct {
    const char* kind;
    const char* cause;
    const char* id;
    double effect;
  } expected[] = {
      {"stock", "two_store_qty_rows", "W1/P2", 3},
      {"stock", "stock_without_store_qty_row", "W2/P7", -113},
      {"member_points", "null_id", "(空白)", -7},
      {"stored_value", "empty_card_member", "(空白) 會員 M3", 45},
      {"stored_value", "null_id", "(空白) 會員 M3", -60},
      {"stored_value", "two_master_rows", "C4", 90},
  };
  for (const auto& e : expected) {
    const report::Unmatched* u = listed(r, e.kind, e.cause, e.id);
    ASSERT_TRUE(u) << e.kind << " " << e.cause << " " << e.id;
    EXPECT_NEAR(u->effect, e.effect, 1e-9) << e.kind << " " << e.cause << " " << e.id;
  }
  // Nothing was written: the opening column still holds what it held.
  EXPECT_DOUBLE_EQ(sum("SELECT BEFORE_CASH FROM VIPCARD_SUB WHERE SUBCARD_ID = 'C4'"), 0);
  EXPECT_EQ(r.newPeriodStart, "2005/01/01");  // the start the close would write
}

// Costs near the DOUBLE PRECISION limit: the cost totals and the stock value cannot be
// summed. They are reported as not computed, and the close they describe commits all the same.
TEST_F(ClosingTest, FiguresBeyondRangeAreNotComputedAndTheCloseCommits) {
  exec("INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')");
  exec("INSERT INTO PRODUCT (PROD_ID, FIRST_COST) VALUES ('P1', 1.5e308)");
  exec("INSERT INTO PRODUCT (PROD_ID, FIRST_COST) VALUES ('P2', 1.5e308)");
  exec("INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES ('W1', 'P1', 5)");
  exec("INSERT INTO MEMBER (MEMBER_ID, BEFORE_POINT) VALUES ('M1', 7)");
  exec("INSERT INTO SAL_MASTER (MASTERBILLID, BILL_DATE, SURPLUS) VALUES ('S1', '2004/06/30', 1)");
  const report::ClosingReport r = run(false);
  EXPECT_TRUE(r.committed);
  EXPECT_EQ(std::get<std::string>(scalar("SELECT BEGIN_DATE FROM PUB_PARAM")), "2005/01/01");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM SAL_MASTER"), db::Value(std::int64_t{0}));

  const report::KindTotals& cost = kind(r, "cost");
  EXPECT_FALSE(report::computed(cost));
  EXPECT_NE(cost.notComputed.find("超出"), std::string::npos) << cost.notComputed;
  EXPECT_FALSE(report::inBalance(cost));
  EXPECT_TRUE(r.stockValue.empty());
  EXPECT_FALSE(r.stockValueNotComputed.empty());
  EXPECT_TRUE(report::computed(kind(r, "member_points")));
  EXPECT_EQ(kind(r, "member_points").closingTotal, 7);

  // The report says so in words, and its JSON holds no number for what was not computed.
  const std::string html = report::renderHtml(r);
  EXPECT_NE(html.find("期末平均成本 無法計算：" + cost.notComputed), std::string::npos);
  EXPECT_NE(html.find("2 項數字無法計算"), std::string::npos);
  const auto json = nlohmann::json::parse(report::renderJson(r));
  for (const auto& k : json["kinds"])
    if (k["kind"] == "cost") {
      EXPECT_TRUE(k["closingTotal"].is_null());
      EXPECT_EQ(k["notComputed"], cost.notComputed);
    }
  EXPECT_EQ(json["stockValueNotComputed"], r.stockValueNotComputed);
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
