#pragma once
// The fillers, in the order the demo data is written; each takes its own random stream.
#include "schema/demo/sink.h"
#include "schema/demo/world.h"

namespace kestrane::schema::demo {

// Parameters, warehouses, classes, parties, products, opening stock; members and cards.
void fillMasters(World& w, Sink& sink);
// Price lists, promotions and price changes.
void fillPrices(World& w, Sink& sink);
// Purchase orders, goods receipts, purchase returns and payments.
void fillPurchasing(World& w, Sink& sink);
// Customer orders, sales, sales returns and collections.
void fillSelling(World& w, Sink& sink);
// Transfers, stock counts, transfers out of and into the chain, write-offs.
void fillStock(World& w, Sink& sink);
// Work orders, material issues and returns, completions, kitting.
void fillProduction(World& w, Sink& sink);
// Till receipts, voided receipts, point redemptions and the daily files.
void fillStore(World& w, Sink& sink);
// Stored-value top-ups and points used outside the till.
void fillMemberValue(World& w, Sink& sink);

// Members (stream of the masters) and the cards that carry stored value.
void fillMembers(World& w, Sink& sink, Rng& rng);

}  // namespace kestrane::schema::demo
