// Price lists, time-limited prices and promotions, and the price changes of the year.
#include <algorithm>
#include <string>
#include <vector>

#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

struct PriceTable {
  const char* table;
  const char* prefix;
  std::vector<std::string> columns;  // id, item, product, price, cost, from, to
  long base;
};

const std::vector<PriceTable> kPriceTables = {
    {"PSALE_SUB",
     "PA",
     {"MASTERBILLID", "ITEM_NO", "PROD_ID", "NEW_PRICE", "NEW_COST", "PINI_DATE", "PEND_DATE"},
     400},
    {"PTSALE_SUB",
     "PT",
     {"MASTERBILLID", "ITEM_NO", "PROD_ID", "NEW_PRICE", "NEW_COST", "INI_DATE", "END_DATE"},
     300},
    {"PGPROMOTION_SUB",
     "PG",
     {"MASTERBILLID", "ITEM_NO", "PROD_ID", "PRICE", "STD_COST", "PINI_DATE", "PEND_DATE"},
     300},
};

// A period: mostly somewhere in the year, a quarter of them around the year end (most of
// those containing it, some ending just before it).
void pricePeriod(Rng& rng, int yearEnd, int& from, int& to) {
  if (rng.percent(25)) {
    from = yearEnd - static_cast<int>(rng.between(0, 30));
    to = rng.percent(80) ? yearEnd + static_cast<int>(rng.between(0, 31))
                         : std::max(from, yearEnd - static_cast<int>(rng.between(1, 3)));
  } else {
    from = static_cast<int>(rng.between(0, yearEnd + 10));
    to = from + static_cast<int>(rng.between(6, 60));
  }
}

// A cost near the standard cost, or none.
double someCost(Rng& rng, const Product& p, int positivePercent) {
  return rng.percent(positivePercent)
             ? round2(p.stdCost * static_cast<double>(rng.between(90, 105)) / 100.0)
             : 0.0;
}

void fillPriceTable(World& w, Sink& sink, Rng& rng, const PriceTable& price) {
  const Calendar& cal = w.calendar;
  Table table(sink, price.table, price.columns);
  BillNumbers numbers(cal, price.prefix);
  const long n = w.scaled(price.base);
  long item = 0;
  std::string id;
  for (long i = 0; i < n; ++i) {
    int from = 0, to = 0;
    pricePeriod(rng, cal.yearDays() - 1, from, to);
    if (i % 10 == 0) {  // one price document per ten lines
      id = numbers.next(from);
      item = 0;
    }
    const Product& p = w.anyProduct(rng);
    table.add({text(id), integer(++item), text(p.id),
               num(round2(p.price * static_cast<double>(rng.between(75, 95)) / 100.0)),
               num(someCost(rng, p, 85)), text(cal.date(from)), text(cal.date(to))});
  }
  table.flush();
}

void fillPriceChanges(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  Table chgprice(sink, "CHGPRICE_SUB",
                 {"MASTERBILLID", "ITEM_NO", "PROD_ID", "CHGPRICE_DATE", "O_STD_COST", "N_STD_COST",
                  "N_PRICE"});
  BillNumbers numbers(cal, "CP");
  for (int day : cal.documentDays(rng, w.scaled(600))) {
    const Product& p = w.anyProduct(rng);
    chgprice.add({text(numbers.next(day)), integer(1), text(p.id), text(cal.date(day)),
                  num(p.stdCost), num(someCost(rng, p, 95)),
                  num(round2(p.price * static_cast<double>(rng.between(95, 110)) / 100.0))});
  }
  chgprice.flush();
}

}  // namespace

void fillPrices(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::prices);
  for (const auto& price : kPriceTables) fillPriceTable(w, sink, rng, price);
  fillPriceChanges(w, sink, rng);
}

}  // namespace kestrane::schema::demo
