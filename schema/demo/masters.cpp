// The master files: parameters, warehouses, product classes, suppliers, customers, products
// and the opening stock of every (warehouse, product) pair.
#include <cstddef>
#include <string>
#include <vector>

#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

const std::vector<std::string> kAdjectives = {"特級", "有機", "精選", "家庭號", "低脂", "原味",
                                              "經典", "香濃", "日式", "台灣",   "無糖", "全麥"};
const std::vector<std::string> kGoods = {"鮮奶", "綠茶", "咖啡",   "餅乾",   "洋芋片", "礦泉水",
                                         "白米", "醬油", "衛生紙", "洗髮精", "牙膏",   "泡麵",
                                         "豆漿", "果汁", "巧克力", "沙拉油", "麵包",   "紅茶"};
const std::vector<std::string> kUnits = {"瓶", "包", "盒", "罐", "袋", "箱"};
const std::vector<std::string> kPlaces = {"台北", "新竹", "台中", "台南", "高雄", "桃園"};
const std::vector<std::string> kTrades = {"食品", "貿易", "實業", "企業", "日用品", "飲料"};
const std::vector<std::string> kShops = {"商行", "超市", "便利商店", "餐廳", "福利社"};
const std::vector<std::string> kStoreNames = {"總倉", "台北門市", "台中門市", "高雄門市",
                                              "新竹門市"};
const std::vector<std::string> kClassNames = {"乳品", "飲料", "零食", "米糧", "調味",
                                              "清潔", "衛浴", "沖泡", "烘焙", "冷凍"};

void fillStocks(World& w, Sink& sink) {
  Table pubParam(sink, "PUB_PARAM", {"STORE_ID", "STORE_NAME", "BEGIN_DATE"});
  pubParam.add({text("HQ"), text("總公司"), text(w.calendar.date(0))});
  pubParam.flush();

  Table stock(sink, "STOCK", {"STOCK_ID", "STOCK_NAME"});
  // The same layout as in fillStoreQty, where region r owns the kStocksPerRegion warehouses
  // starting at r * kStocksPerRegion.
  const int stockCount = w.regions * World::kStocksPerRegion;
  for (int i = 0; i < stockCount; ++i) {
    w.stocks.push_back(format("W%02ld", i + 1));
    std::string name = kStoreNames[static_cast<size_t>(i) % kStoreNames.size()];
    // Once the names run out they repeat with a number: with five names, warehouse index 5 takes
    // the first name again and gets 5 / 5 + 1 = 2.
    if (i >= static_cast<int>(kStoreNames.size()))
      name += format("%ld", i / static_cast<long>(kStoreNames.size()) + 1);
    stock.add({text(w.stocks.back()), text(name)});
  }
  stock.flush();
}

void fillClasses(Sink& sink, Rng& rng) {
  Table prodClass(sink, "PROD_CLASS", {"CLASS_ID", "CLASS_NAME", "DISC_RATE"});
  Table prodClassSub(sink, "PROD_CLASS_SUB", {"CLASS_ID", "SUBCLASS_ID", "SUBCLASS_NAME"});
  // fillProducts draws classes 1 to 20 and subclasses 1 to 3 and formats them the same way, so a
  // change to either count here must be made there too.
  for (long c = 1; c <= 20; ++c) {
    const std::string& name = kClassNames[static_cast<size_t>(c - 1) % kClassNames.size()];
    // Ten names serve twenty classes, and the suffix tells the rounds apart: class 1 ends in 1,
    // class 11 reuses its name and ends in 2.
    prodClass.add({text(format("CL%02ld", c)), text(name + format("%ld", (c - 1) / 10 + 1)),
                   num(static_cast<double>(rng.between(0, 20)) / 100.0)});
    // Subclass ids start again at 01 in each class, so one identifies a subclass only together
    // with its class id.
    for (long s = 1; s <= 3; ++s)
      prodClassSub.add(
          {text(format("CL%02ld", c)), text(format("%02ld", s)), text(name + format("-%ld", s))});
  }
  prodClass.flush();
  prodClassSub.flush();
}

// Suppliers or customers: a name of a place and a trade, a phone number, and what was
// still owed (and paid in advance) at the start of the year.
struct PartyKind {
  const char* table;
  // Must stay in the order in which fillParties lists its values.
  std::vector<std::string> columns;  // id, name, phone, owed, advance
  // Names the World list that receives the new ids, which lets one function fill both suppliers
  // and customers.
  std::vector<std::string> World::*ids;
  // Formatted with a long, so the pattern needs exactly one %ld conversion; the same holds for
  // phonePattern.
  const char* idPattern;
  // A reference, not a copy: the list has to live as long as the kind does.
  const std::vector<std::string>& trades;
  const char* nameSuffix;
  const char* phonePattern;
  long base;
  int owedPercent;
  long owedMax;  // cents, from 0
  int advancePercent;
  long advanceMin, advanceMax;  // cents
};

// Amounts are in cents: 70 percent of suppliers start with up to 200,000.00 owed, and 15 percent
// with an advance of 1,000.00 to 50,000.00.
const PartyKind kProviders = {
    "PROVIDER",
    {"PROVIDER_ID", "PROVIDER_NAME", "TEL", "BEFORE_NOTPAY", "BEFORE_ADVPAY"},
    &World::providers,
    "PV%04ld",
    kTrades,
    "股份有限公司",
    "02-2%07ld",
    300,
    70,
    20000000,
    15,
    100000,
    5000000};
const PartyKind kCustomers = {"CUSTOMER",
                              {"CUST_ID", "CUST_NAME", "TEL", "BEFORE_NOTREC", "BEFORE_ADVREC"},
                              &World::customers,
                              "CU%05ld",
                              kShops,
                              "",
                              "04-2%07ld",
                              1000,
                              60,
                              5000000,
                              10,
                              10000,
                              1000000};

// Runs once per kind. The supplier run has to come before fillProducts, which picks a supplier for
// each product from the ids collected here.
void fillParties(World& w, Sink& sink, Rng& rng, const PartyKind& kind) {
  Table table(sink, kind.table, kind.columns);
  std::vector<std::string>& ids = w.*kind.ids;
  for (long i = 1, n = w.scaled(kind.base); i <= n; ++i) {
    ids.push_back(format(kind.idPattern, i));
    table.add({text(ids.back()), text(rng.pick(kPlaces) + rng.pick(kind.trades) + kind.nameSuffix),
               text(format(kind.phonePattern, rng.between(0, 9999999))),
               num(rng.percent(kind.owedPercent) ? rng.cents(0, kind.owedMax) : 0.0),
               num(rng.percent(kind.advancePercent) ? rng.cents(kind.advanceMin, kind.advanceMax)
                                                    : 0.0)});
  }
  table.flush();
}

void fillProducts(World& w, Sink& sink, Rng& rng) {
  Table product(sink, "PRODUCT",
                {"PROD_ID", "PROD_NAME", "UNIT", "CLASS_ID", "SUBCLASS_ID", "PROVIDER_ID",
                 "SAL_PRICE", "STD_COST", "AVG_COST", "FIRST_COST"});
  // Sized before the loop because products are filed by region index below; assign also drops
  // lists from an earlier fill.
  w.productsOfRegion.assign(static_cast<size_t>(w.regions), {});
  for (long i = 0, n = w.scaled(2000); i < n; ++i) {
    Product p;
    p.id = format("P%05ld", i + 1);
    // Regions take turns, so they get equal shares to within one product: with 3 regions, products
    // 0, 3 and 6 go to region 0.
    p.region = static_cast<int>(i % w.regions);
    p.classNo = static_cast<int>(rng.between(1, 20));
    // Prices are multiples of 5, from 10 to 2000.
    p.price = static_cast<double>(rng.between(2, 400) * 5);
    // The costs build on each other: a price of 100 gives a standard cost of 50 to 80, and a
    // standard cost of 60 gives an average cost of 57 to 63.
    p.stdCost = round2(p.price * static_cast<double>(rng.between(50, 80)) / 100.0);
    p.avgCost = round2(p.stdCost * static_cast<double>(rng.between(95, 105)) / 100.0);
    const double firstCost = round2(p.stdCost * static_cast<double>(rng.between(92, 108)) / 100.0);
    // Drawn once and used twice, so the unit in the product name matches the UNIT column.
    const std::string& unit = rng.pick(kUnits);
    product.add(
        {text(p.id),
         text(rng.pick(kAdjectives) + rng.pick(kGoods) + format(" %ld", rng.between(1, 12)) + unit),
         text(unit), text(format("CL%02ld", p.classNo)), text(format("%02ld", rng.between(1, 3))),
         text(rng.pick(w.providers)), num(p.price), num(p.stdCost), num(p.avgCost),
         num(firstCost)});
    // Stores the position in w.products, which equals i only because that list starts empty and
    // gains one entry per pass. Other fillers look products up by such an index.
    w.productsOfRegion[static_cast<size_t>(p.region)].push_back(static_cast<int>(i));
    w.products.push_back(std::move(p));
  }
  product.flush();
}

// A STORE_QTY row for every (warehouse, product) pair of a region, as the ERP keeps one for
// each pair that can move; about one in ten starts the year empty. NOW_QTY starts equal to
// BEFORE_QTY; the movement triggers carry it forward as the documents are booked.
void fillStoreQty(World& w, Sink& sink, Rng& rng) {
  Table storeQty(sink, "STORE_QTY", {"STOCK_ID", "PROD_ID", "BEFORE_QTY", "NOW_QTY", "SAFE_QTY"});
  for (const auto& p : w.products) {
    for (int k = 0; k < World::kStocksPerRegion; ++k) {
      const bool stocked = rng.percent(90);
      // A stocked pair can still draw 0, so slightly more than a tenth of the rows open empty.
      const double qty = stocked ? static_cast<double>(rng.between(0, 200)) : 0.0;
      storeQty.add({text(w.stockId(p.region * World::kStocksPerRegion + k)), text(p.id), num(qty),
                    num(qty), num(static_cast<double>(rng.between(5, 30)))});
    }
  }
  storeQty.flush();
}

}  // namespace

// The order is binding: products pick from the suppliers, and stock rows need the products. The
// steps that draw share one stream, so an extra draw in an early step changes the steps after it,
// members included.
void fillMasters(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::masters);
  fillStocks(w, sink);
  fillClasses(sink, rng);
  fillParties(w, sink, rng, kProviders);
  fillParties(w, sink, rng, kCustomers);
  fillProducts(w, sink, rng);
  fillStoreQty(w, sink, rng);
  fillMembers(w, sink, rng);
}

}  // namespace kestrane::schema::demo
