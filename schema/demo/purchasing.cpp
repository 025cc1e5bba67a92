// Purchase orders, goods receipts, purchase returns and the payments to suppliers.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "schema/demo/documents.h"
#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

// Writes the orders and returns them still carrying their order numbers, which the receipts later
// store as their source.
std::vector<Document> fillPurchaseOrders(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  std::vector<Document> orders;
  Table m(sink, "BUYBILL_MASTER",
          {"MASTERBILLID", "BILL_DATE", "PROVIDER_ID", "STOCK_ID", "TOT_AMT"});
  Table s(sink, "BUYBILL_SUB",
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "QTY", "PRICE", "AMT"});
  BillNumbers numbers(cal, "BB");
  for (int day : cal.documentDays(rng, w.scaled(700))) {
    // The document gets its number only afterwards, and before any row uses it.
    Document d = partyDocument(w, rng, day, w.providers, {1, 8, 10, 200, true});
    d.id = numbers.next(day);
    m.add({text(d.id), text(cal.date(day)), text(d.party), text(w.stockId(d.stock)),
           num(total(d.lines))});
    addOrderLines(s, w, d);
    orders.push_back(std::move(d));
  }
  m.flush();
  s.flush();
  return orders;
}

// Most orders are received within days (some in the next year), and some goods come without
// an order. A receipt keeps its order's number until it gets its own.
std::vector<Document> receiptsFor(World& w, Rng& rng, const std::vector<Document>& orders) {
  std::vector<Document> receipts;
  for (const auto& order : orders) {
    // An order skipped here is simply never received; its own rows are already written.
    if (!rng.percent(85)) continue;
    // Works on a copy, so moving the day or cutting a quantity leaves the order as it was written.
    Document d = order;
    d.day = order.day + static_cast<int>(rng.between(1, 10));
    // About one line in ten arrives short, rounded down to whole pieces: 75 ordered at 50 percent
    // gives 37. The price stays, so the amount falls with the quantity.
    for (auto& l : d.lines)
      if (rng.percent(10))
        l.qty = std::floor(l.qty * static_cast<double>(rng.between(50, 99)) / 100.0);
    receipts.push_back(std::move(d));
  }
  for (int day : w.calendar.documentDays(rng, w.scaled(100)))
    receipts.push_back(partyDocument(w, rng, day, w.providers, {1, 8, 5, 100, true}));
  // Needed before the receipts are booked: numbers are given and average costs are carried forward
  // in the order of this list, so unsorted receipts would mix later prices into earlier averages.
  sortByDay(receipts);
  return receipts;
}

// Replaces the id of each receipt with its own number. Returns and payments read the changed list,
// so this must run before them, and only once, or receipt numbers would be taken for order
// numbers.
void fillReceipts(World& w, Sink& sink, Rng& rng, std::vector<Document>& receipts) {
  const Calendar& cal = w.calendar;
  Table m(
      sink, "INSTORAGE_MASTER",
      {"MASTERBILLID", "BILL_DATE", "PROVIDER_ID", "STOCK_ID", "SOURCEID", "TOT_AMT", "SURPLUS"});
  Table s(sink, "INSTORAGE_SUB",
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY", "GIVE_QTY",
           "PRICE", "AMT", "N_AVG"});
  BillNumbers numbers(cal, "IN");
  // One running average for each product, by product index; -1 marks a product not yet received.
  std::vector<double> average(w.products.size(), -1.0);
  for (auto& d : receipts) {
    // Saved before the id is overwritten; an empty one becomes a null source.
    const std::string source = d.id;
    d.id = numbers.next(d.day);
    const double amount = total(d.lines);
    m.add({text(d.id), text(cal.date(d.day)), text(d.party), text(w.stockId(d.stock)),
           textOrNull(source), num(amount), num(openPart(rng, amount, 55))});
    long item = 0;
    for (const auto& l : d.lines) {
      // The moving average cost after this receipt, against a notional stock of 100.
      double& avg = average[static_cast<size_t>(l.product)];
      // The first receipt of a product starts from its listed average cost.
      if (avg < 0) avg = w.products[static_cast<size_t>(l.product)].avgCost;
      // With an average of 10 and 50 pieces at 16, (1000 + 800) / 150 gives 12. The rounded result
      // is stored through the reference and is the start for the product's next receipt; the
      // weight of 100 does not grow.
      avg = round2((avg * 100.0 + l.qty * l.price) / (100.0 + l.qty));
      // The free quantity, on about one line in twenty, enters neither the amount nor the average.
      s.add({text(d.id), integer(++item), text(cal.date(d.day)), text(w.productId(l.product)),
             text(w.stockId(d.stock)), num(l.qty),
             num(rng.percent(5) ? static_cast<double>(rng.between(1, 5)) : 0.0), num(l.price),
             num(round2(l.qty * l.price)), num(avg)});
    }
  }
  m.flush();
  s.flush();
}

// Returns against a receipt; what is still open on them lowers the payable.
void fillPurchaseReturns(World& w, Sink& sink, Rng& rng, const std::vector<Document>& receipts) {
  const Calendar& cal = w.calendar;
  Table m(
      sink, "INSTORAGEBK_MASTER",
      {"MASTERBILLID", "BILL_DATE", "PROVIDER_ID", "STOCK_ID", "SOURCEID", "TOT_AMT", "SURPLUS"});
  Table s(sink, "INSTORAGEBK_SUB",
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY", "GIVE_QTY",
           "PRICE", "AMT"});
  BillNumbers numbers(cal, "IB");
  // Receipts are picked independently, so the same one may be drawn more than once.
  for (long i = 0, n = w.scaled(80); i < n; ++i) {
    const Document& r = rng.pick(receipts);
    const int day = r.day + static_cast<int>(rng.between(1, 20));
    const std::string id = numbers.next(day);
    std::vector<Line> lines;
    // Takes the first lines of the receipt, up to three but no more than it has.
    for (long k = 0, count = std::min<long>(rng.between(1, 3), static_cast<long>(r.lines.size()));
         k < count; ++k) {
      Line l = r.lines[static_cast<size_t>(k)];
      // At most 10 pieces and at most what was received: 60 received allows 1 to 10, and 4 allows
      // 1 to 4. The outer maximum keeps the upper bound from falling below 1.
      l.qty = static_cast<double>(
          rng.between(1, std::max(1L, std::min(10L, static_cast<long>(l.qty)))));
      lines.push_back(l);
    }
    const double amount = total(lines);
    // The open part is all or nothing: a return of 250 is booked with -250 or 0.
    m.add({text(id), text(cal.date(day)), text(r.party), text(w.stockId(r.stock)), text(r.id),
           num(amount), num(rng.percent(50) ? -amount : 0.0)});
    long item = 0;
    for (const auto& l : lines)
      s.add({text(id), integer(++item), text(cal.date(day)), text(w.productId(l.product)),
             text(w.stockId(r.stock)), num(l.qty), num(0.0), num(l.price),
             num(round2(l.qty * l.price))});
  }
  m.flush();
  s.flush();
}

}  // namespace

// The receipts list ties the steps together: built from the orders, numbered by fillReceipts, then
// read by returns and payments. All of them share one generator, so their order also decides the
// data.
void fillPurchasing(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::purchasing);
  std::vector<Document> receipts = receiptsFor(w, rng, fillPurchaseOrders(w, sink, rng));
  fillReceipts(w, sink, rng, receipts);
  fillPurchaseReturns(w, sink, rng, receipts);
  fillSettlements(w, sink, rng,
                  {"PAY_MASTER", "PAY_SUB", "PAY_PLUS", "PY", "PROVIDER_ID", "PAY_AMT", 500},
                  w.providers, receipts);
}

}  // namespace kestrane::schema::demo
