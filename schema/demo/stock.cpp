// Stock documents: transfers between warehouses, stock counts, transfers out of and into the
// chain, and write-offs.
#include <string>
#include <utility>
#include <vector>

#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

// A stock document kind: a header with STOCK_ID and lines with PROD_ID, STOCK_ID and a
// quantity column.
struct StockKind {
  const char* master;
  const char* sub;
  const char* prefix;
  const char* qtyColumn;
  // The number of documents before the world's scaling.
  long base;
  long minLines, maxLines;
  // May go below zero, as a count can find less than was booked.
  long minQty, maxQty;
  // Null means that the kind has no such column, and then neither the header nor its rows include
  // it.
  const char* extraColumn = nullptr;  // the other store of a transfer
};

// Filled in this order from one generator, so a new entry leaves the data of the earlier kinds
// alone but changes that of the kinds behind it.
const std::vector<StockKind> kStockKinds = {
    {"CHGQTY_MASTER", "CHGQTY_SUB", "CQ", "E_QTY", 60, 2, 15, -10, 10},
    {"TRNOUT_MASTER", "TRNOUT_SUB", "TO", "QTY", 120, 1, 6, 1, 40, "TO_STORE"},
    {"TRNIN_MASTER", "TRNIN_SUB", "TI", "QTY", 120, 1, 6, 1, 40, "FROM_STORE"},
    {"VOID_MASTER", "VOID_SUB", "VD", "QTY", 60, 1, 4, 1, 5},
};

// Transfers between two warehouses of one region.
void fillTransfers(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  constexpr int kPerRegion = World::kStocksPerRegion;
  Table m(sink, "MOVE_MASTER", {"MASTERBILLID", "BILL_DATE", "S_STOCKID", "T_STOCKID"});
  Table s(sink, "MOVE_SUB",
          {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "S_STOCKID", "T_STOCKID", "QTY"});
  BillNumbers numbers(cal, "MV");
  for (int day : cal.documentDays(rng, w.scaled(250))) {
    const std::string id = numbers.next(day);
    const int region = w.region(rng);
    const int from = w.stockOf(rng, region);
    // Warehouses are numbered in blocks by region. The step is at least 1 and less than the block
    // size, so the target stays in the region and is never the source. With 3 per region,
    // warehouse 7 of region 2 has offset 1; a step of 2 gives (1 + 2) % 3 = 0, which is warehouse
    // 6.
    const int to = region * kPerRegion +
                   (from - region * kPerRegion + static_cast<int>(rng.between(1, kPerRegion - 1))) %
                       kPerRegion;
    const std::string& source = w.stockId(from);
    const std::string& target = w.stockId(to);
    m.add({text(id), text(cal.date(day)), text(source), text(target)});
    for (long k = 1, n = rng.between(1, 8); k <= n; ++k)
      s.add({text(id), integer(k), text(cal.date(day)), text(w.productId(w.productOf(rng, region))),
             text(source), text(target), num(static_cast<double>(rng.between(1, 50)))});
  }
  m.flush();
  s.flush();
}

// A line's quantity; a count also records the book quantity it started from, and its
// change is never zero.
void addQuantities(std::vector<Value>& line, Rng& rng, const StockKind& kind, bool count) {
  if (count) {
    // The book quantity goes first, because its column is added before the kind's quantity column;
    // values are matched to columns by position alone.
    line.push_back(num(static_cast<double>(rng.between(0, 200))));
    long delta = rng.between(kind.minQty, kind.maxQty);
    // A drawn zero becomes 1, so a change of 1 comes up more often than the others.
    if (delta == 0) delta = 1;
    line.push_back(num(static_cast<double>(delta)));
  } else {
    line.push_back(num(static_cast<double>(rng.between(kind.minQty, kind.maxQty))));
  }
}

// Builds the column lists from the kind and then the rows under the same conditions. Both must
// change together, or Table::add throws on the differing width.
void fillStockKind(World& w, Sink& sink, Rng& rng, const StockKind& kind) {
  const Calendar& cal = w.calendar;
  std::vector<std::string> masterColumns = {"MASTERBILLID", "BILL_DATE", "STOCK_ID"};
  if (kind.extraColumn) masterColumns.emplace_back(kind.extraColumn);
  std::vector<std::string> subColumns = {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID",
                                         "STOCK_ID"};
  // The column name alone decides whether a kind is a count, so renaming it in the list above
  // would also drop the book quantity. The std::string makes this a comparison of text and not of
  // pointers.
  const bool count = std::string(kind.qtyColumn) == "E_QTY";
  if (count) subColumns.emplace_back("B_QTY");
  subColumns.emplace_back(kind.qtyColumn);
  Table m(sink, kind.master, masterColumns);
  Table s(sink, kind.sub, subColumns);
  BillNumbers numbers(cal, kind.prefix);
  for (int day : cal.documentDays(rng, w.scaled(kind.base))) {
    const std::string id = numbers.next(day);
    const int region = w.region(rng);
    const std::string& stock = w.stockId(w.stockOf(rng, region));
    std::vector<Value> row = {text(id), text(cal.date(day)), text(stock)};
    // Store numbers are padded to two digits, as in ST07.
    if (kind.extraColumn) row.push_back(text(format("ST%02ld", rng.between(1, 12))));
    m.add(std::move(row));
    // The loop counter doubles as the item number, hence the start at 1.
    for (long k = 1, n = rng.between(kind.minLines, kind.maxLines); k <= n; ++k) {
      std::vector<Value> line = {text(id), integer(k), text(cal.date(day)),
                                 text(w.productId(w.productOf(rng, region))), text(stock)};
      addQuantities(line, rng, kind, count);
      s.add(std::move(line));
    }
  }
  m.flush();
  s.flush();
}

}  // namespace

// Transfers have their own function because they name two warehouses, which the layout of the
// other kinds cannot hold.
void fillStock(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::stock);
  fillTransfers(w, sink, rng);
  for (const auto& kind : kStockKinds) fillStockKind(w, sink, rng, kind);
}

}  // namespace kestrane::schema::demo
