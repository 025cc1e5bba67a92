// Production (work orders, material issues and returns, completions) and kitting (recipes,
// and the kitting and dismantling done with them).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "schema/demo/documents.h"
#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

// One work order as the later steps need it: the issue copies its materials and warehouse, and the
// completion its product and quantity. The region, stock and product are numbers that the world
// turns into ids only when a row is written.
struct Work {
  std::string id;
  int day;
  int region;
  int stock;
  int product;
  double qty;
  std::vector<Line> materials;
};

// Writes the work orders and returns them in the order they were written, so that issues and
// completions can refer to them by id without reading anything back.
std::vector<Work> fillWorkOrders(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  std::vector<Work> works;
  Table m(sink, "WORK_MASTER", {"MASTERBILLID", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
  Table s(sink, "WORK_SUB", {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "QTY"});
  BillNumbers numbers(cal, "WK");
  for (int day : cal.documentDays(rng, w.scaled(50))) {
    Work k;
    k.id = numbers.next(day);
    k.day = day;
    k.region = w.region(rng);
    // The warehouse, the product and the materials are all drawn for the one region, so the order
    // region must be settled before them.
    k.stock = w.stockOf(rng, k.region);
    k.product = w.productOf(rng, k.region);
    k.qty = static_cast<double>(rng.between(10, 100));
    k.materials = someLines(w, rng, k.region, {2, 5, 5, 200, true});
    m.add({text(k.id), text(cal.date(day)), text(w.productId(k.product)), text(w.stockId(k.stock)),
           num(k.qty)});
    // Declared inside the loop, so item numbers start again at 1 for each order.
    long item = 0;
    for (const auto& l : k.materials)
      s.add({text(k.id), integer(++item), text(cal.date(day)), text(w.productId(l.product)),
             num(l.qty)});
    // Moved only after its rows are built; text() takes its string by value, so the rows hold
    // their own copies of the id.
    works.push_back(std::move(k));
  }
  // A table sends rows by itself only when 4096 have gathered, and it has no destructor that sends
  // the rest. Without these calls the last partial batch would be lost.
  m.flush();
  s.flush();
  return works;
}

// The materials of every work order, issued within three days.
std::vector<Document> fillIssues(World& w, Sink& sink, Rng& rng, const std::vector<Work>& works) {
  const Calendar& cal = w.calendar;
  std::vector<Document> issues;
  Table m(sink, "TAKEITEM_MASTER", {"MASTERBILLID", "BILL_DATE", "SOURCEID", "STOCK_ID"});
  Table s(sink, "TAKEITEM_SUB",
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
  BillNumbers numbers(cal, "TK");
  // Each work order gets exactly one issue, so the result has the same length and order as the
  // works.
  for (const auto& k : works) {
    Document d;
    // Counted from the order's day, so an order of day 100 is issued between day 100 and day 103.
    // The bill number and the date are both taken from this later day.
    d.day = k.day + static_cast<int>(rng.between(0, 3));
    d.id = numbers.next(d.day);
    d.region = k.region;
    d.stock = k.stock;
    // The party holds the work order's number here, not a supplier or customer.
    d.party = k.id;
    // A full copy: the issue takes exactly the quantities planned on the order.
    d.lines = k.materials;
    const std::string& stock = w.stockId(d.stock);
    m.add({text(d.id), text(cal.date(d.day)), text(k.id), text(stock)});
    long item = 0;
    for (const auto& l : d.lines)
      s.add({text(d.id), integer(++item), text(cal.date(d.day)), text(w.productId(l.product)),
             text(stock), num(l.qty)});
    issues.push_back(std::move(d));
  }
  m.flush();
  s.flush();
  return issues;
}

// Draws a fixed number of returns and picks an issue for each, so one issue may be returned
// several times and another not at all. The day follows from the issue and is not drawn from the
// calendar.
void fillIssueReturns(World& w, Sink& sink, Rng& rng, const std::vector<Document>& issues) {
  const Calendar& cal = w.calendar;
  Table m(sink, "TAKEITEMBK_MASTER", {"MASTERBILLID", "BILL_DATE", "SOURCEID", "STOCK_ID"});
  Table s(sink, "TAKEITEMBK_SUB",
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
  BillNumbers numbers(cal, "TB");
  for (long i = 0, n = w.scaled(15); i < n; ++i) {
    const Document& issue = rng.pick(issues);
    const int day = issue.day + static_cast<int>(rng.between(1, 5));
    const std::string id = numbers.next(day);
    const std::string& stock = w.stockId(issue.stock);
    m.add({text(id), text(cal.date(day)), text(issue.id), text(stock)});
    // Returns the first one or two lines of the issue. The minimum keeps the index within the
    // lines: an issue with one line gives one return line even when two were drawn. Since k is
    // also the item number it starts at 1, hence the k - 1.
    for (long k = 1,
              count = std::min<long>(rng.between(1, 2), static_cast<long>(issue.lines.size()));
         k <= count; ++k)
      s.add({text(id), integer(k), text(cal.date(day)),
             text(w.productId(issue.lines[static_cast<size_t>(k - 1)].product)), text(stock),
             num(static_cast<double>(rng.between(1, 5)))});
  }
  m.flush();
  s.flush();
}

// Most work orders are completed, a few pieces failing.
void fillCompletions(World& w, Sink& sink, Rng& rng, const std::vector<Work>& works) {
  const Calendar& cal = w.calendar;
  Table t(
      sink, "END_WORK",
      {"MASTERBILLID", "BILL_DATE", "SOURCEID", "PROD_ID", "STOCK_ID", "PASS_RQTY", "FAIL_QTY"});
  BillNumbers numbers(cal, "EW");
  for (const auto& k : works) {
    // Skipped before a number is drawn, so an order left open uses up no completion number.
    if (!rng.percent(90)) continue;
    const int day = k.day + static_cast<int>(rng.between(2, 10));
    // Rounded down to whole pieces, with the rest booked as failed, so both always add up to the
    // ordered quantity. For 37 pieces at 95 percent, 35.15 becomes 35 passed and 2 failed.
    const double pass = std::floor(k.qty * static_cast<double>(rng.between(90, 100)) / 100.0);
    t.add({text(numbers.next(day)), text(cal.date(day)), text(k.id), text(w.productId(k.product)),
           text(w.stockId(k.stock)), num(pass), num(k.qty - pass)});
  }
  t.flush();
}

// Writes the recipes and returns them for kitting. The document's product is the kit, its lines
// are the parts; stock and party are not set, as a recipe belongs to no warehouse.
std::vector<Document> fillRecipes(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  std::vector<Document> recipes;
  Table m(sink, "ASMBILL_MASTER", {"MASTERBILLID", "BILL_DATE", "PROD_ID", "QTY"});
  Table s(sink, "ASMBILL_SUB", {"MASTERBILLID", "ITEM_NO", "PROD_ID", "QTY"});
  BillNumbers numbers(cal, "AB");
  for (int day : cal.documentDays(rng, w.scaled(40))) {
    Document d;
    d.day = day;
    d.id = numbers.next(day);
    d.region = w.region(rng);
    d.product = w.productOf(rng, d.region);
    d.lines = someLines(w, rng, d.region, {2, 4, 1, 3, true});
    // The header quantity is fixed at 1, which makes the line quantities parts per single kit.
    // Kitting relies on this when it multiplies them.
    m.add({text(d.id), text(cal.date(day)), text(w.productId(d.product)), num(1.0)});
    long item = 0;
    for (const auto& l : d.lines)
      s.add({text(d.id), integer(++item), text(w.productId(l.product)), num(l.qty)});
    recipes.push_back(std::move(d));
  }
  m.flush();
  s.flush();
  return recipes;
}

// Kitting takes the recipe's parts and makes kits; dismantling does the reverse.
void fillKitting(World& w, Sink& sink, Rng& rng, const std::vector<Document>& recipes) {
  const Calendar& cal = w.calendar;
  Table m(sink, "ASMPROD_MASTER",
          {"MASTERBILLID", "BILL_DATE", "ASM_TYPE", "SOURCEID", "STOCK_ID"});
  // Both line tables share one layout, because either can receive the parts or the kit.
  const std::vector<std::string> lineColumns = {"MASTERBILLID", "ITEM_NO",  "BILL_DATE",
                                                "PROD_ID",      "STOCK_ID", "QTY"};
  Table src(sink, "ASMPROD_SRCSUB", lineColumns);
  Table tar(sink, "ASMPROD_TARSUB", lineColumns);
  BillNumbers numbers(cal, "AP");
  for (int day : cal.documentDays(rng, w.scaled(60))) {
    const std::string id = numbers.next(day);
    const Document& recipe = rng.pick(recipes);
    const bool kitting = rng.percent(80);
    // Taken from the recipe's region, the one its kit and parts were drawn for.
    const std::string& stock = w.stockId(w.stockOf(rng, recipe.region));
    const double kits = static_cast<double>(rng.between(1, 20));
    // Type 1 is kitting and 2 is dismantling. About three documents in ten leave the source null,
    // though their lines still come from the recipe.
    m.add({text(id), text(cal.date(day)), text(kitting ? "1" : "2"),
           rng.percent(70) ? text(recipe.id) : Value{}, text(stock)});
    // The two references choose the direction once, so the code below is the same for both. With 5
    // kits and 2 of a part per kit, 10 parts go to the source table when kitting and to the target
    // table when dismantling.
    Table& parts = kitting ? src : tar;
    Table& kit = kitting ? tar : src;
    long item = 0;
    for (const auto& l : recipe.lines)
      parts.add({text(id), integer(++item), text(cal.date(day)), text(w.productId(l.product)),
                 text(stock), num(l.qty * kits)});
    // The kit side has a single line, so its item number is fixed at 1.
    kit.add({text(id), integer(1), text(cal.date(day)), text(w.productId(recipe.product)),
             text(stock), num(kits)});
  }
  m.flush();
  src.flush();
  tar.flush();
}

}  // namespace

// All steps draw from the one generator in turn, so an added draw or a changed order alters the
// data of each step after it. The nested calls run first: issues are written before their returns,
// recipes before the kitting that uses them.
void fillProduction(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::production);
  const std::vector<Work> works = fillWorkOrders(w, sink, rng);
  fillIssueReturns(w, sink, rng, fillIssues(w, sink, rng, works));
  fillCompletions(w, sink, rng, works);
  fillKitting(w, sink, rng, fillRecipes(w, sink, rng));
}

}  // namespace kestrane::schema::demo
