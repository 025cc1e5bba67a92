#pragma once
// What purchasing, selling and production documents share: their lines, totals, open parts
// and the settlement documents against them.
#include <string>
#include <vector>

#include "schema/demo/sink.h"
#include "schema/demo/world.h"

namespace kestrane::schema::demo {

// How many lines a document has, how much each, and whether priced around the standard cost
// or the sales price.
struct LineRange {
  long minLines, maxLines;
  long minQty, maxQty;
  bool atCost;
};

// Lines of products of the region.
std::vector<Line> someLines(World& w, Rng& rng, int region, const LineRange& range);

// A document of a warehouse of some region, with a party and lines; its number is left to
// the caller.
Document partyDocument(World& w, Rng& rng, int day, const std::vector<std::string>& parties,
                       const LineRange& range);

double total(const std::vector<Line>& lines);

// The lines of a purchase or customer order: id, item, date, product, quantity, price, amount.
void addOrderLines(Table& lines, const World& w, const Document& d);

// What is still open on a document: mostly settled, some wholly open, some in part.
double openPart(Rng& rng, double amount, int settledPercent);

// Receipts and sales keep their order in the day they fall on.
void sortByDay(std::vector<Document>& documents);

// A kind of settlement document (payment or collection): its tables and columns.
struct SettlementKind {
  const char* master;
  const char* sub;
  const char* plus;
  const char* prefix;
  const char* partyColumn;
  const char* amountColumn;
  long base;
};

// Settlement documents with their settled documents and their means of payment.
void fillSettlements(World& w, Sink& sink, Rng& rng, const SettlementKind& kind,
                     const std::vector<std::string>& parties, const std::vector<Document>& settled);

}  // namespace kestrane::schema::demo
