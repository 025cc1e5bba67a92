/*
 * Draws random business documents and writes settlements to three linked tables. partyDocument
 * picks a region first and then a warehouse and lines for that region, so the two agree. Amounts
 * are rounded line by line, and total repeats the rounding that addOrderLines writes. Random
 * values come from the Rng passed in, so adding, removing or moving a draw changes the data that
 * follows it.
 */
#include "schema/demo/documents.h"

#include <algorithm>

namespace kestrane::schema::demo {
namespace {

// Position matters: addMeans treats entry 1 as the cheque and gives a number to that type alone.
const std::vector<std::string> kPayTypes = {"現金", "支票", "匯款"};

// The settled documents of one settlement; returns its amount.
double addSettledParts(Table& sub, Rng& rng, const std::string& id,
                       const std::vector<Document>& settled) {
  double amount = 0;
  for (long k = 1, n = rng.between(1, 3); k <= n; ++k) {
    const double part = rng.cents(100000, 20000000);
    amount += part;
    // With no settled documents the source is an empty text, as there is nothing to pick from.
    sub.add({text(id), integer(k), text(settled.empty() ? std::string() : rng.pick(settled).id),
             num(part)});
  }
  return round2(amount);
}

// One or two means of payment for the amount; a cheque has a number.
void addMeans(Table& plus, Rng& rng, const std::string& id, double amount) {
  const long means = rng.between(1, 2);
  for (long k = 1; k <= means; ++k) {
    const std::string& type = rng.pick(kPayTypes);
    // The second means takes what the rounded half leaves, so the two add up to the amount: of
    // 100.01, one part is 50.01 and the other 50.00.
    const double part =
        means == 1 ? amount : (k == 1 ? round2(amount / 2) : amount - round2(amount / 2));
    plus.add({text(id), integer(k), text(type),
              textOrNull(type == kPayTypes[1] ? format("CK%08ld", rng.between(0, 99999999)) : ""),
              num(part)});
  }
}

}  // namespace

std::vector<Line> someLines(World& w, Rng& rng, int region, const LineRange& range) {
  std::vector<Line> lines;
  for (long k = 0, n = rng.between(range.minLines, range.maxLines); k < n; ++k) {
    const int p = w.productOf(rng, region);
    const Product& product = w.products[static_cast<size_t>(p)];
    const double base = range.atCost ? product.stdCost : product.price;
    // The price moves between 85 and 110 percent of the base, so a base of 200 gives 170 to 220.
    lines.push_back({p, static_cast<double>(rng.between(range.minQty, range.maxQty)),
                     round2(base * static_cast<double>(rng.between(85, 110)) / 100.0)});
  }
  return lines;
}

Document partyDocument(World& w, Rng& rng, int day, const std::vector<std::string>& parties,
                       const LineRange& range) {
  Document d;
  d.day = day;
  d.region = w.region(rng);
  d.stock = w.stockOf(rng, d.region);
  d.party = rng.pick(parties);
  d.lines = someLines(w, rng, d.region, range);
  return d;
}

double total(const std::vector<Line>& lines) {
  double sum = 0;
  // Rounded per line before adding, so the total equals the sum of the line amounts shown on the
  // document.
  for (const auto& l : lines) sum += round2(l.qty * l.price);
  return round2(sum);
}

void addOrderLines(Table& lines, const World& w, const Document& d) {
  long item = 0;
  for (const auto& l : d.lines)
    lines.add({text(d.id), integer(++item), text(w.calendar.date(d.day)),
               text(w.productId(l.product)), num(l.qty), num(l.price),
               num(round2(l.qty * l.price))});
}

double openPart(Rng& rng, double amount, int settledPercent) {
  const long roll = rng.between(0, 99);
  if (roll < settledPercent) return 0.0;
  // Two thirds of the unsettled share stay wholly open. With settledPercent 70, rolls 0 to 69
  // return 0, 70 to 89 the full amount, and 90 to 99 a part of it.
  if (roll < settledPercent + (100 - settledPercent) * 2 / 3) return amount;
  return round2(amount * static_cast<double>(rng.between(10, 90)) / 100.0);
}

void sortByDay(std::vector<Document>& documents) {
  // Stable, so documents of the same day keep the order they were made in.
  std::stable_sort(documents.begin(), documents.end(),
                   [](const Document& a, const Document& b) { return a.day < b.day; });
}

void fillSettlements(World& w, Sink& sink, Rng& rng, const SettlementKind& kind,
                     const std::vector<std::string>& parties,
                     const std::vector<Document>& settled) {
  const Calendar& cal = w.calendar;
  Table m(
      sink, kind.master,
      {"MASTERBILLID", "BILL_DATE", kind.partyColumn, kind.amountColumn, "OVER_PAY", "TAKE_PRE"});
  Table s(sink, kind.sub, {"MASTERBILLID", "ITEM_NO", "SOURCEID", "AMT"});
  Table p(sink, kind.plus, {"MASTERBILLID", "ITEM_NO", "PAY_TYPE", "CHECK_NO", "AMT"});
  BillNumbers numbers(cal, kind.prefix);
  for (int day : cal.documentDays(rng, w.scaled(kind.base))) {
    const std::string id = numbers.next(day);
    // The parts come first because their sum is the amount that the means split and the master row
    // carries; all three tables share the id.
    const double amount = addSettledParts(s, rng, id, settled);
    addMeans(p, rng, id, amount);
    m.add({text(id), text(cal.date(day)), text(rng.pick(parties)), num(amount),
           num(rng.percent(15) ? rng.cents(100000, 5000000) : 0.0),
           num(rng.percent(10) ? rng.cents(50000, 2000000) : 0.0)});
  }
  m.flush();
  s.flush();
  p.flush();
}

}  // namespace kestrane::schema::demo
