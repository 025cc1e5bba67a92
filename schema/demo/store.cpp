// The stores' tills: receipts with members and stored-value cards, voided receipts, points
// redeemed for goods, and the daily files summed from the receipts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

// The totals of one warehouse on one day, for the daily files.
struct DayTotals {
  // Sums start at zero, as the map creates an entry on first use. They are kept unrounded here and
  // the money is rounded when the daily files are written.
  double amount = 0, cash = 0, card = 0, qty = 0;
  long bills = 0;
  std::map<int, std::pair<double, double>> dept;   // dept -> (qty, amount)
  std::map<int, std::pair<double, double>> pos;    // till -> (cash, card)
  std::map<int, std::pair<double, double>> items;  // product -> (qty, amount)
};
using DailyTotals = std::map<std::pair<int, int>, DayTotals>;  // (day, warehouse)

// Where a receipt is rung up.
struct Till {
  // The id, date and warehouse are texts ready for the rows; only the region stays a number, as it
  // is needed to draw products.
  std::string id;
  std::string date;
  int region;
  std::string stock;
};

// The lines of a receipt (and the components of its set items); returns its amount.
double addReceiptLines(World& w, Rng& rng, Table& s, Table& t, const Till& till,
                       DayTotals& totals) {
  double amount = 0;
  long item = 0, detItem = 0;
  for (long k = 0, n = rng.between(1, 6); k < n; ++k) {
    const int p = w.productOf(rng, till.region);
    const Product& product = w.products[static_cast<size_t>(p)];
    // About one line in twenty is a larger purchase of 4 to 10 pieces.
    const double qty = static_cast<double>(rng.percent(5) ? rng.between(4, 10) : rng.between(1, 3));
    // Rounded for each line, so that the receipt amount is the sum of the line amounts as stored.
    const double lineAmount = round2(qty * product.price);
    amount += lineAmount;
    s.add({text(till.id), integer(++item), text(till.date), text(product.id), text(till.stock),
           num(qty), num(product.price), num(lineAmount)});
    // Spreads the product classes over four departments: classes 1 to 4 keep their number, and
    // class 5 gives (5 - 1) % 4 + 1 = 1. This counts on classes starting at 1.
    auto& dept = totals.dept[(product.classNo - 1) % 4 + 1];
    dept.first += qty;
    dept.second += lineAmount;
    // A product that appears on several lines or receipts of the day adds up in one entry.
    auto& sold = totals.items[p];
    sold.first += qty;
    sold.second += lineAmount;
    totals.qty += qty;
    // Skips only the components. The line is already in the totals, and the components never enter
    // them, so a set counts once, as the set itself.
    if (!rng.percent(2)) continue;
    for (long c = 0, count = rng.between(2, 3); c < count; ++c)
      t.add({text(till.id), integer(++detItem), text(till.date), text(product.id),
             text(w.productId(w.productOf(rng, till.region))), text(till.stock),
             num(qty * static_cast<double>(rng.between(1, 2)))});
  }
  // Rounded again, as adding binary fractions can leave a tiny remainder.
  return round2(amount);
}

// The receipt's header: member, stored-value card, cash, points earned and used.
void addReceipt(World& w, Rng& rng, Table& m, const Till& till, int tillNo, double amount,
                DayTotals& totals) {
  // Membership and card are drawn separately, so a customer without membership may still pay by
  // card.
  const bool isMember = rng.percent(60);
  const std::string memberId = isMember ? rng.pick(w.members) : std::string();
  const std::string card = rng.percent(12) ? rng.pick(w.valueCards) : std::string();
  // The card pays a multiple of 100, but no more than the receipt. For an amount of 350, a drawn
  // 500 pays 350 and leaves no cash, while a drawn 200 leaves 150 in cash.
  const double byCard =
      card.empty() ? 0.0 : std::min(amount, static_cast<double>(rng.between(1, 20) * 100));
  const double cash = round2(amount - byCard);
  char time[16];
  std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", rng.between(9, 21), rng.between(0, 59),
                rng.between(0, 59));
  // Members earn one point for each full 100, so 370 gives 3; others get 0. Points used are drawn
  // for a few members and do not depend on the points earned here.
  m.add({text(till.id), text(till.date), text(time), text(till.stock),
         text(format("%02ld", tillNo)), textOrNull(memberId), textOrNull(card), num(amount),
         num(cash), num(byCard), num(isMember ? std::floor(amount / 100.0) : 0.0),
         num(isMember && rng.percent(6) ? static_cast<double>(rng.between(10, 200)) : 0.0)});
  // Adds the same figures that went into the row, which is what makes the daily files agree with
  // the receipts.
  totals.amount += amount;
  totals.cash += cash;
  totals.card += byCard;
  ++totals.bills;
  totals.pos[tillNo].first += cash;
  totals.pos[tillNo].second += byCard;
}

// Writes the receipts and sums them on the way, so the daily files need no query on the rows just
// written.
DailyTotals fillReceipts(World& w, Sink& sink, Rng& rng) {
  DailyTotals daily;
  Table m(sink, "POS_MASTER",
          {"MASTERBILLID", "SAL_DATE", "SAL_TIME", "STOCK_ID", "POS_NO", "MEMBER_ID", "IC_CARD",
           "SAL_AMT", "CASH_AMT", "PDCSHET", "I_POINT", "U_POINT"});
  Table s(sink, "POS_SUB",
          {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "STOCK_ID", "SAL_QTY", "SAL_PRICE",
           "SAL_AMT"});
  Table t(sink, "POS_SUB_DET",
          {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "D_PROD_ID", "STOCK_ID", "T_SALQTY"});
  BillNumbers numbers(w.calendar, "PS");
  for (int day : w.calendar.documentDays(rng, w.scaled(10000))) {
    Till till;
    till.id = numbers.next(day);
    till.date = w.calendar.date(day);
    till.region = w.region(rng);
    const int stockNo = w.stockOf(rng, till.region);
    till.stock = w.stockId(stockNo);
    const int tillNo = static_cast<int>(rng.between(1, 2));
    // Creates a zeroed entry for the first receipt of a warehouse on a day. The key also sorts the
    // daily files by day and then by warehouse.
    DayTotals& totals = daily[{day, stockNo}];
    // The lines come before the header, because the header needs the amount they add up to.
    const double amount = addReceiptLines(w, rng, s, t, till, totals);
    addReceipt(w, rng, m, till, tillNo, amount, totals);
  }
  m.flush();
  s.flush();
  t.flush();
  return daily;
}

// Kept in tables of their own and given no totals to add to, so voided receipts do not show up in
// the daily files.
void fillVoidedReceipts(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  Table m(sink, "POS_MASTERD",
          {"MASTERBILLID", "SAL_DATE", "SAL_TIME", "STOCK_ID", "POS_NO", "MEMBER_ID", "SAL_AMT"});
  Table s(sink, "POS_SUBD",
          {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "STOCK_ID", "SAL_QTY", "SAL_AMT"});
  BillNumbers numbers(cal, "PD");
  for (int day : cal.documentDays(rng, w.scaled(300))) {
    const std::string id = numbers.next(day);
    const int region = w.region(rng);
    const std::string& stock = w.stockId(w.stockOf(rng, region));
    double amount = 0;
    for (long k = 1, n = rng.between(1, 4); k <= n; ++k) {
      const Product& product = w.products[static_cast<size_t>(w.productOf(rng, region))];
      const double qty = static_cast<double>(rng.between(1, 3));
      // Adds the same rounded line amount that is stored below, so header and lines agree. The
      // header row has to wait until the loop has finished the sum.
      amount += round2(qty * product.price);
      s.add({text(id), integer(k), text(cal.date(day)), text(product.id), text(stock), num(qty),
             num(round2(qty * product.price))});
    }
    m.add({text(id), text(cal.date(day)), text(format("%02ld:00:00", rng.between(9, 21))),
           text(stock), text(format("%02ld", rng.between(1, 2))),
           rng.percent(50) ? text(rng.pick(w.members)) : Value{}, num(round2(amount))});
  }
  m.flush();
  s.flush();
}

void fillPointRedemptions(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  Table m(sink, "POSCHANGE_MASTER",
          {"MASTERBILLID", "SAL_DATE", "STOCK_ID", "MEMBER_ID", "U_POINT"});
  Table s(sink, "POSCHANGE_SUB",
          {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "STOCK_ID", "SAL_QTY", "U_POINT"});
  BillNumbers numbers(cal, "PC");
  for (int day : cal.documentDays(rng, w.scaled(250))) {
    const std::string id = numbers.next(day);
    const int region = w.region(rng);
    const std::string& stock = w.stockId(w.stockOf(rng, region));
    double points = 0;
    for (long k = 1, n = rng.between(1, 2); k <= n; ++k) {
      // A multiple of 10 between 50 and 500. The header takes the sum, so lines of 120 and 300
      // points give 420.
      const double used = static_cast<double>(rng.between(5, 50) * 10);
      points += used;
      // One piece per line, whatever the points.
      s.add({text(id), integer(k), text(cal.date(day)), text(w.productId(w.productOf(rng, region))),
             text(stock), num(1.0), num(used)});
    }
    m.add({text(id), text(cal.date(day)), text(stock), text(rng.pick(w.members)), num(points)});
  }
  m.flush();
  s.flush();
}

// The day's three best sellers of the store, most sold first.
std::vector<std::pair<int, std::pair<double, double>>> bestSellers(const DayTotals& d) {
  // The copy starts in order of product number, and the stable sort keeps that order among equal
  // quantities, so ties come out the same on each run. Ranking goes by pieces sold, not by amount.
  std::vector<std::pair<int, std::pair<double, double>>> best(d.items.begin(), d.items.end());
  std::stable_sort(best.begin(), best.end(),
                   [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  // The minimum matters on a day with one or two products: a plain resize to 3 would add empty
  // entries for product 0.
  best.resize(std::min<size_t>(best.size(), 3));
  return best;
}

// The daily files, from the day totals of the receipts.
void fillDailyFiles(World& w, Sink& sink, const DailyTotals& daily) {
  Table posMaster(sink, "X_DAYPOS_MASTER", {"SAL_DATE", "STOCK_ID", "SAL_AMT", "BILL_COUNT"});
  Table posSub(sink, "X_DAYPOS_SUB", {"SAL_DATE", "STOCK_ID", "DEPT_ID", "SAL_QTY", "SAL_AMT"});
  Table accMaster(sink, "X_DAYACC_MASTER",
                  {"SAL_DATE", "STOCK_ID", "CASH_AMT", "CARD_AMT", "CLOSED"});
  Table accSub(sink, "X_DAYACC_SUB", {"SAL_DATE", "STOCK_ID", "POS_NO", "CASH_AMT", "CARD_AMT"});
  Table accMaster2(sink, "X_DAYACC_MASTER2", {"SAL_DATE", "STOCK_ID", "SAL_QTY", "SAL_AMT"});
  Table accSub2(sink, "X_DAYACC_SUB2", {"SAL_DATE", "STOCK_ID", "PROD_ID", "SAL_QTY", "SAL_AMT"});
  // One pass fills all six tables. A warehouse without receipts on a day has no entry and so gets
  // no rows, not rows of zeros.
  for (const auto& [key, d] : daily) {
    const std::string& date = w.calendar.date(key.first);
    const std::string& stock = w.stockId(key.second);
    posMaster.add({text(date), text(stock), num(round2(d.amount)), integer(d.bills)});
    for (const auto& [dept, v] : d.dept)
      posSub.add({text(date), text(stock), text(format("D%ld", dept)), num(v.first),
                  num(round2(v.second))});
    // Each day is written as closed.
    accMaster.add({text(date), text(stock), num(round2(d.cash)), num(round2(d.card)), text("Y")});
    for (const auto& [till, v] : d.pos)
      accSub.add({text(date), text(stock), text(format("%02ld", till)), num(round2(v.first)),
                  num(round2(v.second))});
    // Takes the amount from the same sum as the first master table, so the two files match.
    accMaster2.add({text(date), text(stock), num(d.qty), num(round2(d.amount))});
    // Only three products are listed, so these lines need not add up to the master row above.
    for (const auto& [p, v] : bestSellers(d))
      accSub2.add(
          {text(date), text(stock), text(w.productId(p)), num(v.first), num(round2(v.second))});
  }
  // The tables are taken by pointer because a list of references is not possible and copies would
  // flush their own rows, leaving the originals full.
  for (Table* table : {&posMaster, &posSub, &accMaster, &accSub, &accMaster2, &accSub2})
    table->flush();
}

}  // namespace

// Receipts come first, since they yield the totals that the daily files are built from. The other
// two steps leave those totals alone but share the generator, so changing their order changes
// their data. The daily files draw nothing at random.
void fillStore(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::store);
  const DailyTotals daily = fillReceipts(w, sink, rng);
  fillVoidedReceipts(w, sink, rng);
  fillPointRedemptions(w, sink, rng);
  fillDailyFiles(w, sink, daily);
}

}  // namespace kestrane::schema::demo
