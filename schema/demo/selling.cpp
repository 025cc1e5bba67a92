// Customer orders, sales and sales returns (with the components of set items), and the
// collections from customers.
#include <algorithm>
#include <string>
#include <vector>

#include "schema/demo/documents.h"
#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

// The tables of a sale or a return and its document prefix.
struct SaleKind {
  const char* master;
  const char* sub;
  const char* det;
  const char* prefix;
  int setPercent;  // how many lines are set items with components
  bool isReturn;
};

std::vector<Document> fillCustomerOrders(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  std::vector<Document> orders;
  Table m(sink, "ORDER_MASTER", {"MASTERBILLID", "BILL_DATE", "CUST_ID", "TOT_AMT"});
  Table s(sink, "ORDER_SUB",
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "QTY", "PRICE", "AMT"});
  BillNumbers numbers(cal, "OR");
  for (int day : cal.documentDays(rng, w.scaled(900))) {
    Document d = partyDocument(w, rng, day, w.customers, {1, 6, 1, 50, false});
    d.id = numbers.next(day);
    m.add({text(d.id), text(cal.date(day)), text(d.party), num(total(d.lines))});
    addOrderLines(s, w, d);
    orders.push_back(std::move(d));
  }
  m.flush();
  s.flush();
  return orders;
}

// Most orders are delivered within a week; counter sales come without an order.
std::vector<Document> salesFor(World& w, Rng& rng, const std::vector<Document>& orders) {
  std::vector<Document> sales;
  for (const auto& order : orders) {
    if (!rng.percent(80)) continue;
    Document d = order;
    d.day = order.day + static_cast<int>(rng.between(0, 7));
    sales.push_back(std::move(d));
  }
  for (int day : w.calendar.documentDays(rng, w.scaled(800)))
    sales.push_back(partyDocument(w, rng, day, w.customers, {1, 8, 1, 30, false}));
  sortByDay(sales);
  return sales;
}

// A part of a few sales, within two weeks of the sale.
std::vector<Document> returnsFor(World& w, Rng& rng, const std::vector<Document>& sales) {
  std::vector<Document> returns;
  for (long i = 0, n = w.scaled(120); i < n; ++i) {
    const Document& sale = rng.pick(sales);
    Document d = sale;
    d.day = sale.day + static_cast<int>(rng.between(1, 15));
    d.lines.resize(std::min<size_t>(d.lines.size(), static_cast<size_t>(rng.between(1, 3))));
    for (auto& l : d.lines)
      l.qty =
          static_cast<double>(rng.between(1, std::max(1L, std::min(5L, static_cast<long>(l.qty)))));
    returns.push_back(std::move(d));
  }
  sortByDay(returns);
  return returns;
}

// The lines of one sale or return and, for set items, their components.
void addSaleLines(World& w, Rng& rng, const SaleKind& kind, Table& s, Table& t, const Document& d) {
  const std::string& date = w.calendar.date(d.day);
  const std::string& stock = w.stockId(d.stock);
  long item = 0, detItem = 0;
  for (const auto& l : d.lines) {
    const std::string& prod = w.productId(l.product);
    s.add({text(d.id), integer(++item), text(date), text(prod), text(stock), num(l.qty),
           num(!kind.isReturn && rng.percent(5) ? static_cast<double>(rng.between(1, 3)) : 0.0),
           num(l.price), num(round2(l.qty * l.price))});
    if (!rng.percent(kind.setPercent)) continue;
    for (long k = 0, n = rng.between(2, 3); k < n; ++k)
      t.add({text(d.id), integer(++detItem), text(date), text(prod),
             text(w.productId(w.productOf(rng, d.region))), text(stock),
             num(l.qty * static_cast<double>(rng.between(1, 2)))});
  }
}

// Books sales or returns: each gets its own number, its former number as the source.
void fillSales(World& w, Sink& sink, Rng& rng, const SaleKind& kind, std::vector<Document>& docs) {
  Table m(sink, kind.master,
          {"MASTERBILLID", "BILL_DATE", "CUST_ID", "STOCK_ID", "SOURCEID", "TOT_AMT", "SURPLUS"});
  Table s(sink, kind.sub,
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY", "GIVE_QTY",
           "PRICE", "AMT"});
  Table t(sink, kind.det,
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "D_PROD_ID", "STOCK_ID", "T_SALQTY"});
  BillNumbers numbers(w.calendar, kind.prefix);
  for (auto& d : docs) {
    const std::string source = d.id;
    d.id = numbers.next(d.day);
    const double amount = total(d.lines);
    const double open =
        kind.isReturn ? (rng.percent(50) ? -amount : 0.0) : openPart(rng, amount, 50);
    m.add({text(d.id), text(w.calendar.date(d.day)), text(d.party), text(w.stockId(d.stock)),
           textOrNull(source), num(amount), num(open)});
    addSaleLines(w, rng, kind, s, t, d);
  }
  m.flush();
  s.flush();
  t.flush();
}

}  // namespace

void fillSelling(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::selling);
  std::vector<Document> sales = salesFor(w, rng, fillCustomerOrders(w, sink, rng));
  fillSales(w, sink, rng, {"SAL_MASTER", "SAL_SUB", "SAL_SUB_DET", "SA", 10, false}, sales);
  std::vector<Document> returns = returnsFor(w, rng, sales);
  fillSales(w, sink, rng, {"SALBK_MASTER", "SALBK_SUB", "SALBK_SUB_DET", "SB", 10, true}, returns);
  fillSettlements(w, sink, rng,
                  {"REC_MASTER", "REC_SUB", "REC_PLUS", "RC", "CUST_ID", "REC_AMT", 800},
                  w.customers, sales);
}

}  // namespace kestrane::schema::demo
