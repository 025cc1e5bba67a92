// The demo / bench store: one year of a small retail chain (purchasing, selling, stock
// movements, production, kitting, store sales with members and stored-value cards) plus a
// few documents of the next January, which a carry-forward to year/12/31 must leave alone.
//
// Deterministic: one splitmix64 stream per kind of data, seeded from the options' seed, and
// only integer arithmetic or exactly repeatable double arithmetic on its output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/transaction.h"
#include "db/sql_query.h"
#include "schema/store_schema.h"

namespace kestrane::schema {
namespace {

using db::Value;

// ------------------------------------------------------------------ randomness

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  // The state moves by an odd constant, so it runs through all 2^64 values before repeating; the
  // shifts and multiplications scramble the copy z and never feed back into the state. Unsigned
  // arithmetic wraps by definition, which keeps the sequence the same on every platform.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo..hi, both included.
  long between(long lo, long hi) {
    // The range must hold at least one value: hi = lo - 1 would make the divisor zero. A range of
    // one value still consumes a draw, so narrowing a range does not shift the draws after it.
    return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // percent(5) is true for the draws 0 to 4, percent(0) for none and percent(100) for all of them;
  // each call consumes one draw whatever its result.
  bool percent(int p) { return between(0, 99) < p; }
  // An amount with cents, lo..hi in cents.
  double cents(long lo, long hi) { return static_cast<double>(between(lo, hi)) / 100.0; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty, since between(0, -1) would divide by zero. The result refers to
    // the element inside the list, so it holds only as long as the list keeps that element in
    // place.
    return items[static_cast<size_t>(between(0, static_cast<long>(items.size()) - 1))];
  }

 private:
  // The whole generator is this one number. Copying an Rng would replay the same draws in both
  // copies, which is why the fill functions pass it on by reference.
  std::uint64_t state_;
};

// One stream per kind, so that adding data of one kind leaves the others as they were.
Rng streamFor(unsigned seed, std::uint64_t kind) {
  // The seed and kind only start a throwaway generator, and its first output becomes the start of
  // the real stream. Neighbouring kinds such as 3 and 4 therefore begin at scattered states
  // instead of adjacent ones.
  Rng mixer(static_cast<std::uint64_t>(seed) * 0x100000001B3ull + kind);
  return Rng(mixer.next());
}

double round2(double x) {
  // Rounds halves away from zero, for negative amounts too: 33.333 becomes 3333.3, then 3333, then
  // 33.33. The result is the double nearest to that amount, so sums of rounded values are rounded
  // again before they are stored.
  return std::round(x * 100.0) / 100.0;
}

// ------------------------------------------------------------------ values

Value text(std::string s) {
  return Value{std::move(s)};
}
// An empty string becomes a default-constructed Value, so an optional column such as MEMBER_ID or
// SOURCEID gets no text at all rather than a text of length zero.
Value textOrNull(const std::string& s) {
  return s.empty() ? Value{} : Value{s};
}
Value num(double d) {
  return Value{d};
}
// The width of long differs between platforms, so the number is converted to the fixed 64-bit type
// before it goes into the Value.
Value integer(long i) {
  return Value{static_cast<std::int64_t>(i)};
}

// The pattern must hold exactly one conversion for a long. The result is cut at 31 characters; a
// width such as %05ld is a minimum, so 7 gives 00007 while 123456 keeps its six digits.
std::string format(const char* pattern, long n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, n);
  return buffer;
}

// ------------------------------------------------------------------ calendar

// Day indexes count from year/01/01; the days after the year's last run into the next
// year's first two months.
class Calendar {
 public:
  // Every date text is built once here, so that later lookups are plain indexing. The padded
  // year/month/day form has a constant width for the years fillDemoData accepts, which makes text
  // order equal to date order.
  explicit Calendar(int year) {
    using namespace std::chrono;
    const sys_days first{std::chrono::year{year} / January / 1};
    const sys_days nextYear{std::chrono::year{year + 1} / January / 1};
    // The difference of the two New Year days gives 365 or 366 without a leap-year rule of its
    // own.
    yearDays_ = static_cast<int>((nextYear - first).count());
    // The 59 extra days are 31 for January and 28 for February. A 365-day year thus gets 424
    // entries, indexes 0 to 423, and if the next year is a leap year its 29 February is not among
    // them.
    for (int i = 0; i < yearDays_ + 59; ++i) {
      const year_month_day d{first + days{i}};
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%04d/%02u/%02u", static_cast<int>(d.year()),
                    static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
      dates_.emplace_back(buffer);
    }
  }
  int yearDays() const { return yearDays_; }
  int lastDay() const { return static_cast<int>(dates_.size()) - 1; }
  // Callers add days to earlier documents and periods without checking the end, so an index
  // outside the calendar yields the nearest date it has. In a 365-day year, day 434 prints as day
  // 423.
  const std::string& date(int day) const { return dates_[static_cast<size_t>(clamp(day))]; }
  int clamp(int day) const { return std::clamp(day, 0, lastDay()); }

  // Sorted document days: spread over the year, and about 1.5 % in the next January's
  // first two weeks.
  std::vector<int> documentDays(Rng& rng, long count) const {
    // Integer arithmetic decides the share: 10000 documents give 150 in January, 60 compute 0 and
    // are raised to 1, and fewer than 4 give none. The two loops together still produce exactly
    // count days.
    long next = count >= 4 ? std::max(1L, count * 15 / 1000) : 0;
    std::vector<int> days;
    days.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count - next; ++i)
      days.push_back(static_cast<int>(rng.between(0, yearDays_ - 1)));
    for (long i = 0; i < next; ++i)
      days.push_back(yearDays_ + static_cast<int>(rng.between(0, 13)));
    // Callers number documents while walking this list, so sorting makes the numbers rise with the
    // dates. All days are drawn before the caller draws the content of its first document.
    std::sort(days.begin(), days.end());
    return days;
  }

 private:
  int yearDays_ = 0;
  std::vector<std::string> dates_;
};

// Document numbers as the ERP prints them: kind prefix, date, number within the day.
class BillNumbers {
 public:
  BillNumbers(const Calendar& calendar, std::string prefix)
      : calendar_(calendar), prefix_(std::move(prefix)) {}
  // With prefix SA, the third call for a day dated 2024/03/05 returns SA2024030500003. The digits
  // come from the calendar's own text with the slashes left out.
  std::string next(int day) {
    std::string id = prefix_;
    for (char c : calendar_.date(day))
      if (c != '/') id += c;
    // A day seen for the first time starts at 0 in the map and is raised to 1 before printing. The
    // key is clamped as the date is, so days past the calendar's end share one counter and cannot
    // repeat a number.
    return id + format("%05ld", ++perDay_[calendar_.clamp(day)]);
  }

 private:
  // A reference, not a copy: the calendar must live longer than the numbering object. In the fill
  // functions it belongs to the World, which outlives them.
  const Calendar& calendar_;
  std::string prefix_;
  std::map<int, long> perDay_;
};

// ------------------------------------------------------------------ writing

// Sends the rows of every table through the statement runner, one parameterised INSERT text
// per table, in batches so that consecutive executes reuse the prepared statement.
class Sink {
 public:
  // The progress function is held by reference as well, so the caller's object has to stay alive
  // until the last insert.
  Sink(db::SQLConnection& connection, long estimate,
       const std::function<void(long, long)>& progress)
      : query_(connection), estimate_(estimate), progress_(progress) {}

  void insert(const std::vector<std::string>& lines, const std::vector<std::string>& names,
              std::vector<std::vector<Value>>& rows) {
    // The parameter list is built once per batch and reused: only the values change from row to
    // row, while names and order stay fixed. Values are moved out of the rows, so the caller must
    // discard them afterwards, as Table::flush does.
    std::vector<std::pair<std::string, Value>> params;
    for (const auto& name : names) params.emplace_back(name, Value{});
    for (auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) params[i].second = std::move(row[i]);
      db::ExecWithParams(query_, lines, params);
      // Reports after every 2000 rows over all tables. The total is kept at least one above the
      // count, so a low estimate never shows the work as complete too early: 130000 rows against
      // an estimate of 125000 report a total of 130001.
      if (++done_ % 2000 == 0 && progress_) progress_(done_, std::max(estimate_, done_ + 1));
    }
  }
  long done() const { return done_; }
  // Ends the use of the shared statement; fillDemoData calls it after the last table is written
  // and before the commit.
  void close() { query_.Close(); }

 private:
  db::SQLQuery query_;
  long estimate_;
  long done_ = 0;
  const std::function<void(long, long)>& progress_;
};

// Collects the rows of one table and passes them to the shared Sink in batches, so that several
// tables can be filled side by side without switching the statement on every row. The destructor
// writes nothing: each user has to call flush() after its last add(), or the remaining rows are
// lost.
class Table {
 public:
  Table(Sink& sink, std::string name, std::vector<std::string> columns)
      : sink_(sink), columns_(std::move(columns)) {
    // Each column name serves as its own parameter name. For STOCK the text becomes INSERT INTO
    // STOCK (STOCK_ID,STOCK_NAME) VALUES (:STOCK_ID,:STOCK_NAME), and columns_ can go to the Sink
    // unchanged as the list of names.
    std::string list, params;
    for (const auto& column : columns_) {
      list += (list.empty() ? "" : ",") + column;
      params += (params.empty() ? ":" : ",:") + column;
    }
    lines_ = {"INSERT INTO " + name + " (" + list + ") VALUES (" + params + ")"};
  }
  void add(std::vector<Value> row) {
    // Values are matched to columns by position alone. A longer row would write past the parameter
    // list and a shorter one would reuse values left from the row before, so both are stopped
    // here.
    if (row.size() != columns_.size()) throw Error("demo data: wrong row width for " + lines_[0]);
    rows_.push_back(std::move(row));
    ++count_;
    // Limits the memory held per table. A table that fills up writes by itself, so the lines of a
    // document can reach the database before its header, and nothing here may rely on headers
    // coming first.
    if (rows_.size() >= 4096) flush();
  }
  void flush() {
    // The Sink moves the values out, and the clear() that follows drops the emptied rows. Calling
    // this with no rows is harmless: the loop in insert() simply does not run.
    sink_.insert(lines_, columns_, rows_);
    rows_.clear();
  }
  long count() const { return count_; }

 private:
  Sink& sink_;
  std::vector<std::string> columns_;
  std::vector<std::string> lines_;
  std::vector<std::vector<Value>> rows_;
  long count_ = 0;
};

// ------------------------------------------------------------------ the store's world

const std::vector<std::string> kAdjectives = {"特級", "有機", "精選", "家庭號", "低脂", "原味",
                                              "經典", "香濃", "日式", "台灣",   "無糖", "全麥"};
// The length of such a list is the modulus of pick(). Adding an entry changes which texts are
// chosen but not how many draws are used, so the other columns keep their values.
const std::vector<std::string> kGoods = {"鮮奶", "綠茶", "咖啡",   "餅乾",   "洋芋片", "礦泉水",
                                         "白米", "醬油", "衛生紙", "洗髮精", "牙膏",   "泡麵",
                                         "豆漿", "果汁", "巧克力", "沙拉油", "麵包",   "紅茶"};
const std::vector<std::string> kUnits = {"瓶", "包", "盒", "罐", "袋", "箱"};
const std::vector<std::string> kSurnames = {"陳", "林", "黃", "張", "李",
                                            "王", "吳", "劉", "蔡", "楊"};
const std::vector<std::string> kGivenNames = {"志明", "美玲", "淑芬", "建宏", "雅婷",
                                              "家豪", "怡君", "俊傑", "文雄", "冠宇"};
const std::vector<std::string> kPlaces = {"台北", "新竹", "台中", "台南", "高雄", "桃園"};
const std::vector<std::string> kTrades = {"食品", "貿易", "實業", "企業", "日用品", "飲料"};
const std::vector<std::string> kShops = {"商行", "超市", "便利商店", "餐廳", "福利社"};
// Used in turn for the warehouses, one per index; from the sixth warehouse on the names repeat
// with a number appended.
const std::vector<std::string> kStoreNames = {"總倉", "台北門市", "台中門市", "高雄門市",
                                              "新竹門市"};
const std::vector<std::string> kClassNames = {"乳品", "飲料", "零食", "米糧", "調味",
                                              "清潔", "衛浴", "沖泡", "烘焙", "冷凍"};
// The position matters here: fillSettlements compares with entry 1 to decide whether a payment
// needs a check number.
const std::vector<std::string> kPayTypes = {"現金", "支票", "匯款"};

// Keeps in memory what later documents need from a PRODUCT row: the region limits which warehouses
// may move it, and the prices are the base for the line prices.
struct Product {
  std::string id;
  int region;
  int classNo;  // 1..20
  double price;
  double stdCost;
  double avgCost;
};

struct Line {
  int product;  // index into World::products
  double qty;
  // The price agreed on this line, already varied from the product's price or cost, so amounts
  // must be computed from it and not from the product.
  double price;
};

struct Document {
  // Does double duty: a document copied from an order keeps the order's number here until it is
  // booked, when that number goes to SOURCEID and a new one takes its place. Empty means there was
  // no source.
  std::string id;
  int day;
  int region;
  int stock;  // index into World::stocks
  // The provider or customer number; material issues put the number of their work order here, and
  // recipes leave it empty.
  std::string party;
  std::vector<Line> lines;
  int product = 0;  // the kit of a kitting recipe
};

// Carries the master data from fillMasters to all later steps. The lists are only appended to
// while the masters are filled, so the indexes stored in lines and documents stay valid for the
// rest of the run.
class World {
 public:
  World(const DemoOptions& options)
      : options(options), calendar(options.year), regions(std::max(1, options.scale)) {}

  long scaled(long base) const {
    // Multiplies before dividing so that small bases keep their precision: base 300 with scale 2
    // and divisor 100 gives 6. Base 15 with scale 1 and divisor 100 computes 0 and is raised to 1,
    // so every kind of document occurs at least once.
    return std::max(1L, base * std::max(1, options.scale) / std::max(1, options.divisor));
  }
  Rng stream(std::uint64_t kind) const { return streamFor(options.seed, kind); }

  int stockOf(Rng& rng, int region) const {
    // Warehouses are numbered region by region, five to each: region 2 owns the indexes 10 to 14.
    // fillMasters creates them in the same order.
    return region * kStocksPerRegion + static_cast<int>(rng.between(0, kStocksPerRegion - 1));
  }
  int productOf(Rng& rng, int region) const {
    // The region's list must hold at least one product. It contains indexes into products, not the
    // products themselves.
    const auto& list = productsOfRegion[static_cast<size_t>(region)];
    return list[static_cast<size_t>(rng.between(0, static_cast<long>(list.size()) - 1))];
  }
  int region(Rng& rng) const { return static_cast<int>(rng.between(0, regions - 1)); }

  static constexpr int kStocksPerRegion = 5;

  // The caller's options are referred to, not copied, and stream() and scaled() read them on every
  // call, so they must outlive this object.
  const DemoOptions& options;
  Calendar calendar;
  int regions;
  std::vector<std::string> stocks;
  std::vector<Product> products;
  std::vector<std::vector<int>> productsOfRegion;
  std::vector<std::string> providers;
  std::vector<std::string> customers;
  std::vector<std::string> members;
  // Each card in valueCards also has its entry here, because fillMasters always adds to both
  // together; fillMemberValue relies on that when it looks up an owner.
  std::map<std::string, std::string> cardOwner;  // stored-value card -> member
  std::vector<std::string> valueCards;
};

// ------------------------------------------------------------------ masters

void fillMasters(World& w, Sink& sink) {
  // This step has to run first, since the later ones draw from the lists it leaves in the World.
  // Within it the order counts too: products pick a provider, and STORE_QTY needs the warehouses
  // and the products.
  Rng rng = w.stream(1);

  Table pubParam(sink, "PUB_PARAM", {"STORE_ID", "STORE_NAME", "BEGIN_DATE"});
  pubParam.add({text("HQ"), text("總公司"), text(w.calendar.date(0))});
  pubParam.flush();

  Table stock(sink, "STOCK", {"STOCK_ID", "STOCK_NAME"});
  const int stockCount = w.regions * World::kStocksPerRegion;
  for (int i = 0; i < stockCount; ++i) {
    w.stocks.push_back(format("W%02ld", i + 1));
    // The index wraps around the five names, and later rounds append their number: warehouse index
    // 5 takes the first name again with 5 / 5 + 1 = 2 behind it.
    std::string name = kStoreNames[static_cast<size_t>(i) % kStoreNames.size()];
    if (i >= static_cast<int>(kStoreNames.size()))
      name += format("%ld", i / static_cast<long>(kStoreNames.size()) + 1);
    stock.add({text(w.stocks.back()), text(name)});
  }
  stock.flush();

  Table prodClass(sink, "PROD_CLASS", {"CLASS_ID", "CLASS_NAME", "DISC_RATE"});
  Table prodClassSub(sink, "PROD_CLASS_SUB", {"CLASS_ID", "SUBCLASS_ID", "SUBCLASS_NAME"});
  for (long c = 1; c <= 20; ++c) {
    // Ten names serve twenty classes: class 1 takes the first name with suffix 1, and class 11
    // takes it again with suffix (11 - 1) / 10 + 1 = 2.
    const std::string& name = kClassNames[static_cast<size_t>(c - 1) % kClassNames.size()];
    prodClass.add({text(format("CL%02ld", c)), text(name + format("%ld", (c - 1) / 10 + 1)),
                   num(static_cast<double>(rng.between(0, 20)) / 100.0)});
    // Exactly three per class, numbered 01 to 03; the products below draw their subclass from the
    // same range, so each reference finds its row.
    for (long s = 1; s <= 3; ++s)
      prodClassSub.add(
          {text(format("CL%02ld", c)), text(format("%02ld", s)), text(name + format("-%ld", s))});
  }
  prodClass.flush();
  prodClassSub.flush();

  Table provider(sink, "PROVIDER",
                 {"PROVIDER_ID", "PROVIDER_NAME", "TEL", "BEFORE_NOTPAY", "BEFORE_ADVPAY"});
  for (long i = 1, n = w.scaled(300); i <= n; ++i) {
    w.providers.push_back(format("PV%04ld", i));
    // A braced list is evaluated from left to right, so the columns draw in the order written and
    // moving one changes the data. The cents() bounds are in cents: 70 % of the providers get a
    // BEFORE_NOTPAY of up to 200000.00, and 15 % a BEFORE_ADVPAY of 1000.00 to 50000.00.
    provider.add({text(w.providers.back()),
                  text(rng.pick(kPlaces) + rng.pick(kTrades) + "股份有限公司"),
                  text(format("02-2%07ld", rng.between(0, 9999999))),
                  num(rng.percent(70) ? rng.cents(0, 20000000) : 0.0),
                  num(rng.percent(15) ? rng.cents(100000, 5000000) : 0.0)});
  }
  provider.flush();

  Table customer(sink, "CUSTOMER",
                 {"CUST_ID", "CUST_NAME", "TEL", "BEFORE_NOTREC", "BEFORE_ADVREC"});
  for (long i = 1, n = w.scaled(1000); i <= n; ++i) {
    w.customers.push_back(format("CU%05ld", i));
    // The telephone number is padded to seven digits, so small draws keep the same width. Where
    // percent() fails the amount is 0.0 and no second draw is made.
    customer.add({text(w.customers.back()), text(rng.pick(kPlaces) + rng.pick(kShops)),
                  text(format("04-2%07ld", rng.between(0, 9999999))),
                  num(rng.percent(60) ? rng.cents(0, 5000000) : 0.0),
                  num(rng.percent(10) ? rng.cents(10000, 1000000) : 0.0)});
  }
  customer.flush();

  Table product(sink, "PRODUCT",
                {"PROD_ID", "PROD_NAME", "UNIT", "CLASS_ID", "SUBCLASS_ID", "PROVIDER_ID",
                 "SAL_PRICE", "STD_COST", "AVG_COST", "FIRST_COST"});
  // One empty list per region must exist before the loop, which appends by region index.
  w.productsOfRegion.assign(static_cast<size_t>(w.regions), {});
  for (long i = 0, n = w.scaled(2000); i < n; ++i) {
    Product p;
    p.id = format("P%05ld", i + 1);
    // Products are dealt out in turn, so the regions' lists differ in length by at most one: with
    // three regions, index 7 falls to region 7 % 3 = 1.
    p.region = static_cast<int>(i % w.regions);
    p.classNo = static_cast<int>(rng.between(1, 20));
    // Prices run from 10 to 2000 in steps of 5. The costs hang on them: a price of 200 at 65 %
    // gives a standard cost of 130.00, and the average cost then lies within 5 % of that.
    p.price = static_cast<double>(rng.between(2, 400) * 5);
    p.stdCost = round2(p.price * static_cast<double>(rng.between(50, 80)) / 100.0);
    p.avgCost = round2(p.stdCost * static_cast<double>(rng.between(95, 105)) / 100.0);
    const double firstCost = round2(p.stdCost * static_cast<double>(rng.between(92, 108)) / 100.0);
    // Drawn before the row is built because two columns need it: the unit ends the product name
    // and also stands in UNIT, and both must agree.
    const std::string& unit = rng.pick(kUnits);
    product.add(
        {text(p.id),
         text(rng.pick(kAdjectives) + rng.pick(kGoods) + format(" %ld", rng.between(1, 12)) + unit),
         text(unit), text(format("CL%02ld", p.classNo)), text(format("%02ld", rng.between(1, 3))),
         text(rng.pick(w.providers)), num(p.price), num(p.stdCost), num(p.avgCost),
         num(firstCost)});
    // The stored index i is the position the product takes in the push_back that follows. The
    // region is read before p is moved from.
    w.productsOfRegion[static_cast<size_t>(p.region)].push_back(static_cast<int>(i));
    w.products.push_back(std::move(p));
  }
  product.flush();

  // A STORE_QTY row for every (warehouse, product) pair of a region, as the ERP keeps one for
  // each pair that can move; about one in ten starts the year empty. NOW_QTY starts equal to
  // BEFORE_QTY; the movement triggers carry it forward as the documents are booked.
  Table storeQty(sink, "STORE_QTY", {"STOCK_ID", "PROD_ID", "BEFORE_QTY", "NOW_QTY", "SAFE_QTY"});
  // Each product gets five rows, one for each warehouse of its own region. Later documents draw
  // warehouse and product from the same region, so any pair they use has a row here.
  for (const auto& p : w.products) {
    for (int k = 0; k < World::kStocksPerRegion; ++k) {
      const bool stocked = rng.percent(90);
      const double qty = stocked ? static_cast<double>(rng.between(0, 200)) : 0.0;
      storeQty.add({text(w.stocks[static_cast<size_t>(p.region * World::kStocksPerRegion + k)]),
                    text(p.id), num(qty), num(qty), num(static_cast<double>(rng.between(5, 30)))});
    }
  }
  storeQty.flush();

  Table member(sink, "MEMBER",
               {"MEMBER_ID", "MEMBER_NAME", "CARD_ID", "JOIN_DATE", "BEFORE_POINT", "BEFORE_AMT",
                "BEFORE_ADDCASH", "BEFORE_CASH"});
  std::vector<std::pair<std::string, std::string>> memberCards;  // (member, card)
  const int year = w.options.year;
  for (long i = 1, n = w.scaled(5000); i <= n; ++i) {
    w.members.push_back(format("M%06ld", i));
    // The card carries the member's own number, so member M000007 holds card C0000007. Members
    // without a card leave a gap in the card numbers.
    const std::string card = rng.percent(92) ? format("C%07ld", i) : std::string();
    if (!card.empty()) memberCards.emplace_back(w.members.back(), card);
    // The first condition is tested before the draw, so a member without a card consumes no draw
    // here and has no stored value. Others get multiples of 100 up to 6000.
    const double stored =
        !card.empty() && rng.percent(30) ? static_cast<double>(rng.between(1, 60) * 100) : 0.0;
    // Days stop at 28 so that every month drawn gives a valid date. The year lies one to five
    // before the demo year, so every member joined before the first document.
    char joined[32];
    std::snprintf(joined, sizeof joined, "%04d/%02ld/%02ld",
                  year - static_cast<int>(rng.between(1, 5)), rng.between(1, 12),
                  rng.between(1, 28));
    // About 3 % of the members get an empty Value in BEFORE_POINT instead of a number, so readers
    // of that column meet both. BEFORE_ADDCASH and BEFORE_CASH start with the same amount.
    member.add({text(w.members.back()), text(rng.pick(kSurnames) + rng.pick(kGivenNames)),
                textOrNull(card), text(joined),
                rng.percent(3) ? Value{} : num(static_cast<double>(rng.between(0, 500))),
                num(rng.cents(0, 3000000)), num(stored), num(stored)});
  }
  member.flush();

  // Sub-cards: some member cards are also listed here (with their own opening value), and a
  // few cards exist only here.
  Table vipcard(sink, "VIPCARD_SUB",
                {"MEMBER_ID", "SUBCARD_ID", "ISSUE_DATE", "BEFORE_ADDCASH", "BEFORE_CASH"});
  // Holds positions in memberCards, starting as 0, 1, 2 and so on. Shuffling these numbers chooses
  // cards without moving the pairs themselves.
  std::vector<size_t> order(memberCards.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t listed = std::min(order.size(), static_cast<size_t>(w.scaled(300)));
  for (size_t i = 0; i < listed; ++i) {
    // A shuffle that stops after the first listed places: position i swaps with one from i to the
    // end, so no card is chosen twice. With 4 cards and i = 1, the draw runs from 0 to 2 and
    // reaches positions 1 to 3.
    std::swap(
        order[i],
        order[i + static_cast<size_t>(rng.between(0, static_cast<long>(order.size() - i) - 1))]);
    const auto& [memberId, card] = memberCards[order[i]];
    const double stored = static_cast<double>(rng.between(0, 50) * 100);
    vipcard.add({text(memberId), text(card), text(w.calendar.date(0)), num(stored), num(stored)});
    w.cardOwner[card] = memberId;
    w.valueCards.push_back(card);
  }
  // At least one such card is created at any scale, so valueCards is not empty even when no member
  // holds a card, and the later picks from it have something to choose. One member may own
  // several.
  for (long i = 1, n = w.scaled(100); i <= n; ++i) {
    const std::string card = format("VC%06ld", i);
    const std::string& memberId = rng.pick(w.members);
    const double stored = static_cast<double>(rng.between(0, 30) * 100);
    vipcard.add({text(memberId), text(card), text(w.calendar.date(0)), num(stored), num(stored)});
    w.cardOwner[card] = memberId;
    w.valueCards.push_back(card);
  }
  vipcard.flush();
  // Stored value also sits on a share of the plain member cards.
  for (size_t i = listed; i < order.size(); i += 5) {
    const auto& [memberId, card] = memberCards[order[i]];
    w.cardOwner[card] = memberId;
    w.valueCards.push_back(card);
  }
}

// ------------------------------------------------------------------ price tables

void fillPrices(World& w, Sink& sink) {
  Rng rng = w.stream(2);
  const Calendar& cal = w.calendar;
  // The index of 31 December: 364 in a normal year and 365 in a leap year.
  const int yearEnd = cal.yearDays() - 1;

  // A period: mostly somewhere in the year, a quarter of them around the year end (most of
  // those containing it, some ending just before it).
  auto period = [&](int& from, int& to) {
    // The start lies up to 30 days before the year end. In four of five cases the end falls 0 to
    // 31 days after it; otherwise it is 1 to 3 days before, but not earlier than the start. A
    // start on the last day itself therefore gives a one-day period.
    if (rng.percent(25)) {
      from = yearEnd - static_cast<int>(rng.between(0, 30));
      to = rng.percent(80) ? yearEnd + static_cast<int>(rng.between(0, 31))
                           : std::max(from, yearEnd - static_cast<int>(rng.between(1, 3)));
    } else {
      from = static_cast<int>(rng.between(0, yearEnd + 10));
      // May run past the calendar: in a 365-day year a start of 374 plus 60 days gives 434, which
      // date() prints as the calendar's last day.
      to = from + static_cast<int>(rng.between(6, 60));
    }
  };
  // The rows without a new cost carry 0.0 and not an empty Value. The percentage passed in is the
  // share that gets a positive cost, between 90 and 105 % of the standard cost.
  auto cost = [&](const Product& p, int positivePercent) {
    return rng.percent(positivePercent)
               ? round2(p.stdCost * static_cast<double>(rng.between(90, 105)) / 100.0)
               : 0.0;
  };

  struct PriceTable {
    const char* table;
    const char* prefix;
    // The three tables name their columns differently but share one order, because the loop below
    // adds the values by position.
    std::vector<std::string> columns;  // id, item, product, price, cost, from, to
    long base;
  };
  const std::vector<PriceTable> priceTables = {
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
  for (const auto& price : priceTables) {
    Table table(sink, price.table, price.columns);
    BillNumbers numbers(cal, price.prefix);
    const long n = w.scaled(price.base);
    long item = 0;
    std::string id;
    for (long i = 0; i < n; ++i) {
      int from = 0, to = 0;
      period(from, to);
      if (i % 10 == 0) {  // one price document per ten lines
        id = numbers.next(from);
        item = 0;
      }
      const Product& p =
          w.products[static_cast<size_t>(rng.between(0, static_cast<long>(w.products.size()) - 1))];
      table.add({text(id), integer(++item), text(p.id),
                 num(round2(p.price * static_cast<double>(rng.between(75, 95)) / 100.0)),
                 num(cost(p, 85)), text(cal.date(from)), text(cal.date(to))});
    }
    table.flush();
  }

  Table chgprice(sink, "CHGPRICE_SUB",
                 {"MASTERBILLID", "ITEM_NO", "PROD_ID", "CHGPRICE_DATE", "O_STD_COST", "N_STD_COST",
                  "N_PRICE"});
  BillNumbers numbers(cal, "CP");
  // The list of days is computed once, before the first pass, so all its draws come ahead of those
  // for the lines. Each of these documents has a single line, hence the fixed item number 1.
  for (int day : cal.documentDays(rng, w.scaled(600))) {
    const Product& p =
        w.products[static_cast<size_t>(rng.between(0, static_cast<long>(w.products.size()) - 1))];
    // Records the standard cost as the old value, while the new one comes from cost() and is 0.0
    // for about one document in twenty. The master data is not changed, so a second document for a
    // product starts from the same old cost.
    chgprice.add({text(numbers.next(day)), integer(1), text(p.id), text(cal.date(day)),
                  num(p.stdCost), num(cost(p, 95)),
                  num(round2(p.price * static_cast<double>(rng.between(95, 110)) / 100.0))});
  }
  chgprice.flush();
}

// ------------------------------------------------------------------ purchasing and selling

std::vector<Line> someLines(World& w, Rng& rng, int region, long minLines, long maxLines,
                            long minQty, long maxQty, bool atCost) {
  // Products are drawn with repetition, so one document can list the same product twice.
  // Quantities are whole numbers, and each price is 85 to 110 % of the base: 130.00 at 85 % gives
  // 110.50.
  std::vector<Line> lines;
  for (long k = 0, n = rng.between(minLines, maxLines); k < n; ++k) {
    const int p = w.productOf(rng, region);
    const Product& product = w.products[static_cast<size_t>(p)];
    const double base = atCost ? product.stdCost : product.price;
    lines.push_back({p, static_cast<double>(rng.between(minQty, maxQty)),
                     round2(base * static_cast<double>(rng.between(85, 110)) / 100.0)});
  }
  return lines;
}

double total(const std::vector<Line>& lines) {
  double sum = 0;
  // Each line is rounded before it is added, exactly as the AMT columns are, so the header total
  // agrees with the sum of its lines. The last rounding removes the small binary error of the
  // addition.
  for (const auto& l : lines) sum += round2(l.qty * l.price);
  return round2(sum);
}

// The lines of a purchase or customer order: id, item, date, product, quantity, price, amount.
void addOrderLines(Table& lines, const World& w, const Calendar& cal, const Document& d) {
  long item = 0;
  for (const auto& l : d.lines)
    lines.add({text(d.id), integer(++item), text(cal.date(d.day)),
               text(w.products[static_cast<size_t>(l.product)].id), num(l.qty), num(l.price),
               num(round2(l.qty * l.price))});
}

// What is still open on a document: mostly settled, some wholly open, some in part.
double openPart(Rng& rng, double amount, int settledPercent) {
  // One roll decides among the three outcomes. With 55, rolls 0 to 54 leave nothing open, 55 to 84
  // the full amount (55 + 45 * 2 / 3 = 85), and 85 to 99 a part of 10 to 90 %.
  const long roll = rng.between(0, 99);
  if (roll < settledPercent) return 0.0;
  if (roll < settledPercent + (100 - settledPercent) * 2 / 3) return amount;
  return round2(amount * static_cast<double>(rng.between(10, 90)) / 100.0);
}

// A settlement document (payment or collection) with its settled documents and its means.
void fillSettlements(World& w, Sink& sink, Rng& rng, const char* master, const char* sub,
                     const char* plus, const char* prefix, const char* partyColumn,
                     const char* amountColumn, const std::vector<std::string>& parties,
                     const std::vector<Document>& settled, long base) {
  const Calendar& cal = w.calendar;
  // Payments and collections share one layout apart from the names of the party and amount
  // columns, which the caller supplies. Three tables fill side by side, since the header's amount
  // is known only after its parts are drawn.
  Table m(sink, master,
          {"MASTERBILLID", "BILL_DATE", partyColumn, amountColumn, "OVER_PAY", "TAKE_PRE"});
  Table s(sink, sub, {"MASTERBILLID", "ITEM_NO", "SOURCEID", "AMT"});
  Table p(sink, plus, {"MASTERBILLID", "ITEM_NO", "PAY_TYPE", "CHECK_NO", "AMT"});
  BillNumbers numbers(cal, prefix);
  for (int day : cal.documentDays(rng, w.scaled(base))) {
    const std::string id = numbers.next(day);
    double amount = 0;
    for (long k = 1, n = rng.between(1, 3); k <= n; ++k) {
      const double part = rng.cents(100000, 20000000);
      amount += part;
      // Drawing from an empty list would divide by zero, hence the test. The part is drawn on its
      // own and has no relation to the amount of the document it names, and the same document can
      // be named repeatedly.
      s.add({text(id), integer(k), text(settled.empty() ? std::string() : rng.pick(settled).id),
             num(part)});
    }
    amount = round2(amount);
    const long means = rng.between(1, 2);
    for (long k = 1; k <= means; ++k) {
      const std::string& type = rng.pick(kPayTypes);
      // With two means of payment the first takes the rounded half and the second whatever
      // remains, so the two add up to the total even when it has an odd cent.
      const double part =
          means == 1 ? amount : (k == 1 ? round2(amount / 2) : amount - round2(amount / 2));
      // Only a payment by check draws a number; the other types pass an empty text, which is
      // stored as an empty Value.
      p.add({text(id), integer(k), text(type),
             textOrNull(type == kPayTypes[1] ? format("CK%08ld", rng.between(0, 99999999)) : ""),
             num(part)});
    }
    m.add({text(id), text(cal.date(day)), text(rng.pick(parties)), num(amount),
           num(rng.percent(15) ? rng.cents(100000, 5000000) : 0.0),
           num(rng.percent(10) ? rng.cents(50000, 2000000) : 0.0)});
  }
  m.flush();
  s.flush();
  p.flush();
}

void fillPurchasing(World& w, Sink& sink) {
  // Orders, receipts, returns and payments all draw from this one stream in turn, so a change to
  // one of them shifts everything after it in this function, but nothing in the other fill
  // functions.
  Rng rng = w.stream(3);
  const Calendar& cal = w.calendar;

  // Purchase orders.
  std::vector<Document> orders;
  {
    Table m(sink, "BUYBILL_MASTER",
            {"MASTERBILLID", "BILL_DATE", "PROVIDER_ID", "STOCK_ID", "TOT_AMT"});
    Table s(sink, "BUYBILL_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "QTY", "PRICE", "AMT"});
    BillNumbers numbers(cal, "BB");
    for (int day : cal.documentDays(rng, w.scaled(700))) {
      Document d;
      d.day = day;
      d.id = numbers.next(day);
      d.region = w.region(rng);
      d.stock = w.stockOf(rng, d.region);
      d.party = rng.pick(w.providers);
      // One to eight lines of 10 to 200 pieces each, priced from the standard cost because the
      // store is buying.
      d.lines = someLines(w, rng, d.region, 1, 8, 10, 200, true);
      m.add({text(d.id), text(cal.date(day)), text(d.party),
             text(w.stocks[static_cast<size_t>(d.stock)]), num(total(d.lines))});
      addOrderLines(s, w, cal, d);
      // The order is kept after its rows are queued, as the receipts below are derived from it; d
      // is empty after the move and must not be read again.
      orders.push_back(std::move(d));
    }
    m.flush();
    s.flush();
  }

  // Goods receipts: most orders are received within days (some in the next year), and some
  // goods come without an order.
  std::vector<Document> receipts;
  for (const auto& order : orders) {
    // About 15 % of the orders are never received.
    if (!rng.percent(85)) continue;
    // The copy takes over warehouse, region and lines, so the goods arrive where they were
    // ordered. One line in ten is then delivered short; as orders start at 10 pieces and at least
    // half arrives, no line falls below 5.
    Document d = order;
    d.day = order.day + static_cast<int>(rng.between(1, 10));
    d.party = order.party;
    for (auto& l : d.lines)
      if (rng.percent(10))
        l.qty = std::floor(l.qty * static_cast<double>(rng.between(50, 99)) / 100.0);
    d.id = order.id;  // the order's number until the receipt gets its own
    receipts.push_back(std::move(d));
  }
  for (int day : cal.documentDays(rng, w.scaled(100))) {
    Document d;
    d.day = day;
    d.region = w.region(rng);
    d.stock = w.stockOf(rng, d.region);
    d.party = rng.pick(w.providers);
    d.lines = someLines(w, rng, d.region, 1, 8, 5, 100, true);
    // The number stays empty here, which later turns into an empty SOURCEID, the mark of goods
    // without an order.
    receipts.push_back(std::move(d));
  }
  // Sorting comes before numbering so that numbers rise with the dates. It is stable because many
  // receipts share a day, and equal elements must keep one defined order for the data to be
  // repeatable.
  std::stable_sort(receipts.begin(), receipts.end(),
                   [](const Document& a, const Document& b) { return a.day < b.day; });
  {
    Table m(
        sink, "INSTORAGE_MASTER",
        {"MASTERBILLID", "BILL_DATE", "PROVIDER_ID", "STOCK_ID", "SOURCEID", "TOT_AMT", "SURPLUS"});
    Table s(sink, "INSTORAGE_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY", "GIVE_QTY",
             "PRICE", "AMT", "N_AVG"});
    BillNumbers numbers(cal, "IN");
    // A value of -1 means the product has had no receipt yet; the first one starts from the
    // product's own average cost. Since a real average is not negative, the mark cannot be
    // confused with one.
    std::vector<double> average(w.products.size(), -1.0);
    for (auto& d : receipts) {
      // The order's number must be saved before the next line replaces it with the receipt's own
      // number.
      const std::string source = d.id;
      d.id = numbers.next(d.day);
      const double amount = total(d.lines);
      m.add({text(d.id), text(cal.date(d.day)), text(d.party),
             text(w.stocks[static_cast<size_t>(d.stock)]), textOrNull(source), num(amount),
             num(openPart(rng, amount, 55))});
      long item = 0;
      for (const auto& l : d.lines) {
        // The moving average cost after this receipt, against a notional stock of 100.
        double& avg = average[static_cast<size_t>(l.product)];
        if (avg < 0) avg = w.products[static_cast<size_t>(l.product)].avgCost;
        // An average of 20.00 and a receipt of 50 pieces at 26.00 give (2000 + 1300) / 150 =
        // 22.00. Each result is the start for the product's next receipt, so the receipts must be
        // walked in date order.
        avg = round2((avg * 100.0 + l.qty * l.price) / (100.0 + l.qty));
        s.add({text(d.id), integer(++item), text(cal.date(d.day)),
               text(w.products[static_cast<size_t>(l.product)].id),
               text(w.stocks[static_cast<size_t>(d.stock)]), num(l.qty),
               num(rng.percent(5) ? static_cast<double>(rng.between(1, 5)) : 0.0), num(l.price),
               num(round2(l.qty * l.price)), num(avg)});
      }
    }
    m.flush();
    s.flush();
  }

  // Purchase returns against a receipt; what is still open on them lowers the payable.
  {
    Table m(
        sink, "INSTORAGEBK_MASTER",
        {"MASTERBILLID", "BILL_DATE", "PROVIDER_ID", "STOCK_ID", "SOURCEID", "TOT_AMT", "SURPLUS"});
    Table s(sink, "INSTORAGEBK_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY", "GIVE_QTY",
             "PRICE", "AMT"});
    BillNumbers numbers(cal, "IB");
    for (long i = 0, n = w.scaled(80); i < n; ++i) {
      // Receipts have their final numbers by now, so this one's number can serve as the source.
      // The list is not empty, since at least one receipt without an order is made.
      const Document& r = rng.pick(receipts);
      const int day = r.day + static_cast<int>(rng.between(1, 20));
      const std::string id = numbers.next(day);
      std::vector<Line> lines;
      // Takes the first one to three lines of the receipt, or fewer if it has fewer; prices are
      // kept, so goods go back at what they cost.
      for (long k = 0, count = std::min<long>(rng.between(1, 3), static_cast<long>(r.lines.size()));
           k < count; ++k) {
        Line l = r.lines[static_cast<size_t>(k)];
        // At most 10 pieces and not more than were received: a line of 7 draws from 1 to 7, a line
        // of 80 from 1 to 10. The lower limit of 1 keeps the range from being empty.
        l.qty = static_cast<double>(
            rng.between(1, std::max(1L, std::min(10L, static_cast<long>(l.qty)))));
        lines.push_back(l);
      }
      const double amount = total(lines);
      // Half of the returns stay open with a negative SURPLUS equal to their whole amount; the
      // others are settled at 0.0.
      m.add({text(id), text(cal.date(day)), text(r.party),
             text(w.stocks[static_cast<size_t>(r.stock)]), text(r.id), num(amount),
             num(rng.percent(50) ? -amount : 0.0)});
      long item = 0;
      for (const auto& l : lines)
        s.add({text(id), integer(++item), text(cal.date(day)),
               text(w.products[static_cast<size_t>(l.product)].id),
               text(w.stocks[static_cast<size_t>(r.stock)]), num(l.qty), num(0.0), num(l.price),
               num(round2(l.qty * l.price))});
    }
    m.flush();
    s.flush();
  }

  // Has to come after the receipts are booked, because the payments quote their numbers, which
  // until then were still those of the orders.
  fillSettlements(w, sink, rng, "PAY_MASTER", "PAY_SUB", "PAY_PLUS", "PY", "PROVIDER_ID", "PAY_AMT",
                  w.providers, receipts, 500);
}

void fillSelling(World& w, Sink& sink) {
  Rng rng = w.stream(4);
  const Calendar& cal = w.calendar;

  std::vector<Document> orders;
  {
    Table m(sink, "ORDER_MASTER", {"MASTERBILLID", "BILL_DATE", "CUST_ID", "TOT_AMT"});
    Table s(sink, "ORDER_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "QTY", "PRICE", "AMT"});
    BillNumbers numbers(cal, "OR");
    for (int day : cal.documentDays(rng, w.scaled(900))) {
      Document d;
      d.day = day;
      d.id = numbers.next(day);
      d.region = w.region(rng);
      d.stock = w.stockOf(rng, d.region);
      d.party = rng.pick(w.customers);
      // One to six lines of up to 50 pieces, priced from the selling price and not from the cost.
      d.lines = someLines(w, rng, d.region, 1, 6, 1, 50, false);
      m.add({text(d.id), text(cal.date(day)), text(d.party), num(total(d.lines))});
      addOrderLines(s, w, cal, d);
      orders.push_back(std::move(d));
    }
    m.flush();
    s.flush();
  }

  // Sales: most orders are delivered within a week; counter sales come without an order.
  std::vector<Document> sales;
  for (const auto& order : orders) {
    // One order in five is not delivered. The others are copied whole and keep the order's number
    // as their source until they are booked.
    if (!rng.percent(80)) continue;
    Document d = order;
    d.day = order.day + static_cast<int>(rng.between(0, 7));
    sales.push_back(std::move(d));
  }
  for (int day : cal.documentDays(rng, w.scaled(800))) {
    Document d;
    d.day = day;
    d.region = w.region(rng);
    d.stock = w.stockOf(rng, d.region);
    d.party = rng.pick(w.customers);
    d.lines = someLines(w, rng, d.region, 1, 8, 1, 30, false);
    sales.push_back(std::move(d));
  }
  // Brings delivered orders and counter sales into one date order before the numbers are given
  // out; the sort is stable so that sales of one day keep a repeatable order.
  std::stable_sort(sales.begin(), sales.end(),
                   [](const Document& a, const Document& b) { return a.day < b.day; });

  // A sale or return with its lines and, for set items, the components (..._SUB_DET).
  auto book = [&](const char* master, const char* sub, const char* det, const char* prefix,
                  std::vector<Document>& docs, int setPercent, bool isReturn) {
    // Serves sales and returns alike, with the table names and prefix as arguments. It overwrites
    // the numbers in docs, which is intended: the caller uses the booked numbers as sources for
    // returns and collections.
    Table m(sink, master,
            {"MASTERBILLID", "BILL_DATE", "CUST_ID", "STOCK_ID", "SOURCEID", "TOT_AMT", "SURPLUS"});
    Table s(sink, sub,
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY", "GIVE_QTY",
             "PRICE", "AMT"});
    Table t(
        sink, det,
        {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "D_PROD_ID", "STOCK_ID", "T_SALQTY"});
    BillNumbers numbers(cal, prefix);
    for (auto& d : docs) {
      const std::string source = d.id;
      d.id = numbers.next(d.day);
      const std::string& date = cal.date(d.day);
      const std::string& stock = w.stocks[static_cast<size_t>(d.stock)];
      const double amount = total(d.lines);
      // A return is either fully open as a negative amount or settled, half and half. A sale goes
      // through openPart() with 50: rolls below 50 are settled, 50 to 82 wholly open, and 83 to 99
      // open in part.
      const double open = isReturn ? (rng.percent(50) ? -amount : 0.0) : openPart(rng, amount, 50);
      m.add({text(d.id), text(date), text(d.party), text(stock), textOrNull(source), num(amount),
             num(open)});
      // The components are numbered through the whole document and not per sales line, so ITEM_NO
      // in the detail table does not refer to the sales line's ITEM_NO.
      long item = 0, detItem = 0;
      for (const auto& l : d.lines) {
        const std::string& prod = w.products[static_cast<size_t>(l.product)].id;
        s.add({text(d.id), integer(++item), text(date), text(prod), text(stock), num(l.qty),
               num(!isReturn && rng.percent(5) ? static_cast<double>(rng.between(1, 3)) : 0.0),
               num(l.price), num(round2(l.qty * l.price))});
        // Only the drawn share of lines gets components. Each has two or three, taken from the
        // same region as the sale, with one or two pieces per unit sold: 4 sets give 4 or 8.
        if (!rng.percent(setPercent)) continue;
        for (long k = 0, n = rng.between(2, 3); k < n; ++k)
          t.add({text(d.id), integer(++detItem), text(date), text(prod),
                 text(w.products[static_cast<size_t>(w.productOf(rng, d.region))].id), text(stock),
                 num(l.qty * static_cast<double>(rng.between(1, 2)))});
      }
    }
    m.flush();
    s.flush();
    t.flush();
  };
  book("SAL_MASTER", "SAL_SUB", "SAL_SUB_DET", "SA", sales, 10, false);

  std::vector<Document> returns;
  for (long i = 0, n = w.scaled(120); i < n; ++i) {
    // Works because sales were booked just before: the copied number is the sale's own and becomes
    // the SOURCEID of the return.
    const Document& sale = rng.pick(sales);
    Document d = sale;
    d.day = sale.day + static_cast<int>(rng.between(1, 15));
    // Can only shorten the list, so no empty lines are added: a sale with 2 lines and a draw of 3
    // keeps its 2. The quantity returned is then at most 5 and at most what was sold.
    d.lines.resize(std::min<size_t>(d.lines.size(), static_cast<size_t>(rng.between(1, 3))));
    for (auto& l : d.lines)
      l.qty =
          static_cast<double>(rng.between(1, std::max(1L, std::min(5L, static_cast<long>(l.qty)))));
    returns.push_back(std::move(d));
  }
  std::stable_sort(returns.begin(), returns.end(),
                   [](const Document& a, const Document& b) { return a.day < b.day; });
  book("SALBK_MASTER", "SALBK_SUB", "SALBK_SUB_DET", "SB", returns, 10, true);

  fillSettlements(w, sink, rng, "REC_MASTER", "REC_SUB", "REC_PLUS", "RC", "CUST_ID", "REC_AMT",
                  w.customers, sales, 800);
}

// ------------------------------------------------------------------ stock documents

// A stock document kind: a header with STOCK_ID and lines with PROD_ID, STOCK_ID and a
// quantity column.
void fillStockKind(World& w, Sink& sink, Rng& rng, const char* master, const char* sub,
                   const char* prefix, const char* qtyColumn, long base, long minLines,
                   long maxLines, long minQty, long maxQty, const char* extraColumn = nullptr) {
  const Calendar& cal = w.calendar;
  std::vector<std::string> masterColumns = {"MASTERBILLID", "BILL_DATE", "STOCK_ID"};
  if (extraColumn) masterColumns.emplace_back(extraColumn);
  std::vector<std::string> subColumns = {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID",
                                         "STOCK_ID"};
  // An adjustment also records the book quantity it started from.
  const bool count = std::string(qtyColumn) == "E_QTY";
  if (count) subColumns.emplace_back("B_QTY");
  subColumns.emplace_back(qtyColumn);
  Table m(sink, master, masterColumns);
  Table s(sink, sub, subColumns);
  BillNumbers numbers(cal, prefix);
  for (int day : cal.documentDays(rng, w.scaled(base))) {
    const std::string id = numbers.next(day);
    // Warehouse and products come from one region, so each line meets an existing STORE_QTY pair.
    // The warehouse is drawn once and repeated on every line.
    const int region = w.region(rng);
    const std::string& stock = w.stocks[static_cast<size_t>(w.stockOf(rng, region))];
    std::vector<Value> row = {text(id), text(cal.date(day)), text(stock)};
    if (extraColumn) row.push_back(text(format("ST%02ld", rng.between(1, 12))));
    m.add(std::move(row));
    for (long k = 1, n = rng.between(minLines, maxLines); k <= n; ++k) {
      std::vector<Value> line = {text(id), integer(k), text(cal.date(day)),
                                 text(w.products[static_cast<size_t>(w.productOf(rng, region))].id),
                                 text(stock)};
      if (count) {
        line.push_back(num(static_cast<double>(rng.between(0, 200))));
        long delta = rng.between(minQty, maxQty);
        // A difference of zero would adjust nothing, so it becomes 1. The column receives the
        // signed difference itself, here between -10 and 10, and not the quantity after the
        // adjustment.
        if (delta == 0) delta = 1;
        line.push_back(num(static_cast<double>(delta)));
      } else {
        line.push_back(num(static_cast<double>(rng.between(minQty, maxQty))));
      }
      s.add(std::move(line));
    }
  }
  m.flush();
  s.flush();
}

void fillStock(World& w, Sink& sink) {
  Rng rng = w.stream(5);
  const Calendar& cal = w.calendar;

  // Transfers between two warehouses of one region.
  {
    Table m(sink, "MOVE_MASTER", {"MASTERBILLID", "BILL_DATE", "S_STOCKID", "T_STOCKID"});
    Table s(sink, "MOVE_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "S_STOCKID", "T_STOCKID", "QTY"});
    BillNumbers numbers(cal, "MV");
    for (int day : cal.documentDays(rng, w.scaled(250))) {
      const std::string id = numbers.next(day);
      const int region = w.region(rng);
      const int from = w.stockOf(rng, region);
      // Moves 1 to 4 places on within the region's five warehouses, so the target cannot equal the
      // source. In region 1, source 8 is place 3; with a draw of 4 it becomes (3 + 4) % 5 = 2,
      // which is warehouse 7.
      const int to = region * World::kStocksPerRegion +
                     (from - region * World::kStocksPerRegion +
                      static_cast<int>(rng.between(1, World::kStocksPerRegion - 1))) %
                         World::kStocksPerRegion;
      const std::string& source = w.stocks[static_cast<size_t>(from)];
      const std::string& target = w.stocks[static_cast<size_t>(to)];
      m.add({text(id), text(cal.date(day)), text(source), text(target)});
      for (long k = 1, n = rng.between(1, 8); k <= n; ++k)
        s.add({text(id), integer(k), text(cal.date(day)),
               text(w.products[static_cast<size_t>(w.productOf(rng, region))].id), text(source),
               text(target), num(static_cast<double>(rng.between(1, 50)))});
    }
    m.flush();
    s.flush();
  }

  // The four calls share one generator, so their order is part of the data: swapping two of them
  // changes the documents of both. The numbers are base count, lines per document and quantity
  // range.
  fillStockKind(w, sink, rng, "CHGQTY_MASTER", "CHGQTY_SUB", "CQ", "E_QTY", 60, 2, 15, -10, 10);
  fillStockKind(w, sink, rng, "TRNOUT_MASTER", "TRNOUT_SUB", "TO", "QTY", 120, 1, 6, 1, 40,
                "TO_STORE");
  fillStockKind(w, sink, rng, "TRNIN_MASTER", "TRNIN_SUB", "TI", "QTY", 120, 1, 6, 1, 40,
                "FROM_STORE");
  fillStockKind(w, sink, rng, "VOID_MASTER", "VOID_SUB", "VD", "QTY", 60, 1, 4, 1, 5);
}

// ------------------------------------------------------------------ production and kitting

void fillProduction(World& w, Sink& sink) {
  Rng rng = w.stream(6);
  const Calendar& cal = w.calendar;

  // Remembers a work order for the steps that follow it, the material issue and the completion,
  // which need its quantity and material list.
  struct Work {
    std::string id;
    int day;
    int region;
    int stock;
    int product;
    double qty;
    std::vector<Line> materials;
  };
  std::vector<Work> works;
  {
    Table m(sink, "WORK_MASTER", {"MASTERBILLID", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
    Table s(sink, "WORK_SUB", {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "QTY"});
    BillNumbers numbers(cal, "WK");
    for (int day : cal.documentDays(rng, w.scaled(50))) {
      Work k;
      k.id = numbers.next(day);
      k.day = day;
      k.region = w.region(rng);
      k.stock = w.stockOf(rng, k.region);
      k.product = w.productOf(rng, k.region);
      k.qty = static_cast<double>(rng.between(10, 100));
      k.materials = someLines(w, rng, k.region, 2, 5, 5, 200, true);
      m.add({text(k.id), text(cal.date(day)), text(w.products[static_cast<size_t>(k.product)].id),
             text(w.stocks[static_cast<size_t>(k.stock)]), num(k.qty)});
      long item = 0;
      for (const auto& l : k.materials)
        s.add({text(k.id), integer(++item), text(cal.date(day)),
               text(w.products[static_cast<size_t>(l.product)].id), num(l.qty)});
      works.push_back(std::move(k));
    }
    m.flush();
    s.flush();
  }

  // Material issues for every work order, a few returns, and the completions.
  std::vector<Document> issues;
  {
    Table m(sink, "TAKEITEM_MASTER", {"MASTERBILLID", "BILL_DATE", "SOURCEID", "STOCK_ID"});
    Table s(sink, "TAKEITEM_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
    BillNumbers numbers(cal, "TK");
    for (const auto& k : works) {
      Document d;
      // Each work order gets exactly one issue, up to three days later, for its full material list
      // from its own warehouse. The issue day is not sorted again, so the numbers follow the work
      // orders and not strictly the dates.
      d.day = k.day + static_cast<int>(rng.between(0, 3));
      d.id = numbers.next(d.day);
      d.region = k.region;
      d.stock = k.stock;
      d.party = k.id;
      d.lines = k.materials;
      const std::string& stock = w.stocks[static_cast<size_t>(d.stock)];
      m.add({text(d.id), text(cal.date(d.day)), text(k.id), text(stock)});
      long item = 0;
      for (const auto& l : d.lines)
        s.add({text(d.id), integer(++item), text(cal.date(d.day)),
               text(w.products[static_cast<size_t>(l.product)].id), text(stock), num(l.qty)});
      issues.push_back(std::move(d));
    }
    m.flush();
    s.flush();
  }
  {
    Table m(sink, "TAKEITEMBK_MASTER", {"MASTERBILLID", "BILL_DATE", "SOURCEID", "STOCK_ID"});
    Table s(sink, "TAKEITEMBK_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
    BillNumbers numbers(cal, "TB");
    for (long i = 0, n = w.scaled(15); i < n; ++i) {
      const Document& issue = rng.pick(issues);
      const int day = issue.day + static_cast<int>(rng.between(1, 5));
      const std::string id = numbers.next(day);
      const std::string& stock = w.stocks[static_cast<size_t>(issue.stock)];
      m.add({text(id), text(cal.date(day)), text(issue.id), text(stock)});
      // The loop counts from 1 for ITEM_NO, hence the k - 1 when indexing. At most 5 pieces go
      // back, and no material line issues fewer than 5, so a return line does not exceed the issue
      // line it comes from.
      for (long k = 1,
                count = std::min<long>(rng.between(1, 2), static_cast<long>(issue.lines.size()));
           k <= count; ++k)
        s.add({text(id), integer(k), text(cal.date(day)),
               text(w.products[static_cast<size_t>(issue.lines[static_cast<size_t>(k - 1)].product)]
                        .id),
               text(stock), num(static_cast<double>(rng.between(1, 5)))});
    }
    m.flush();
    s.flush();
  }
  {
    Table t(
        sink, "END_WORK",
        {"MASTERBILLID", "BILL_DATE", "SOURCEID", "PROD_ID", "STOCK_ID", "PASS_RQTY", "FAIL_QTY"});
    BillNumbers numbers(cal, "EW");
    for (const auto& k : works) {
      // One work order in ten has no completion and so remains unfinished in the data.
      if (!rng.percent(90)) continue;
      const int day = k.day + static_cast<int>(rng.between(2, 10));
      // Good pieces are rounded down and the rest counts as failed, so both add up to the order:
      // 25 pieces at 93 % give 23.25, hence 23 passed and 2 failed.
      const double pass = std::floor(k.qty * static_cast<double>(rng.between(90, 100)) / 100.0);
      t.add({text(numbers.next(day)), text(cal.date(day)), text(k.id),
             text(w.products[static_cast<size_t>(k.product)].id),
             text(w.stocks[static_cast<size_t>(k.stock)]), num(pass), num(k.qty - pass)});
    }
    t.flush();
  }

  // Kitting recipes and the kitting / dismantling done with them.
  std::vector<Document> recipes;
  {
    Table m(sink, "ASMBILL_MASTER", {"MASTERBILLID", "BILL_DATE", "PROD_ID", "QTY"});
    Table s(sink, "ASMBILL_SUB", {"MASTERBILLID", "ITEM_NO", "PROD_ID", "QTY"});
    BillNumbers numbers(cal, "AB");
    for (int day : cal.documentDays(rng, w.scaled(40))) {
      Document d;
      d.day = day;
      d.id = numbers.next(day);
      d.region = w.region(rng);
      d.product = w.productOf(rng, d.region);
      d.lines = someLines(w, rng, d.region, 2, 4, 1, 3, true);
      // The recipe is written for a single kit, so its line quantities are pieces per kit and can
      // be multiplied directly further down.
      m.add({text(d.id), text(cal.date(day)), text(w.products[static_cast<size_t>(d.product)].id),
             num(1.0)});
      long item = 0;
      for (const auto& l : d.lines)
        s.add({text(d.id), integer(++item), text(w.products[static_cast<size_t>(l.product)].id),
               num(l.qty)});
      recipes.push_back(std::move(d));
    }
    m.flush();
    s.flush();
  }
  {
    Table m(sink, "ASMPROD_MASTER",
            {"MASTERBILLID", "BILL_DATE", "ASM_TYPE", "SOURCEID", "STOCK_ID"});
    Table src(sink, "ASMPROD_SRCSUB",
              {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
    Table tar(sink, "ASMPROD_TARSUB",
              {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "PROD_ID", "STOCK_ID", "QTY"});
    BillNumbers numbers(cal, "AP");
    for (int day : cal.documentDays(rng, w.scaled(60))) {
      const std::string id = numbers.next(day);
      const Document& recipe = rng.pick(recipes);
      const bool kitting = rng.percent(80);
      // The recipe supplies only the region and its documents set no warehouse, so one is drawn
      // here. Parts and kit then move in the same warehouse.
      const std::string& stock = w.stocks[static_cast<size_t>(w.stockOf(rng, recipe.region))];
      const double kits = static_cast<double>(rng.between(1, 20));
      // About 30 % of these documents leave SOURCEID empty, although their lines are still taken
      // from the recipe.
      m.add({text(id), text(cal.date(day)), text(kitting ? "1" : "2"),
             rng.percent(70) ? text(recipe.id) : Value{}, text(stock)});
      // Kitting consumes the parts and yields the kit, dismantling the reverse, so the two tables
      // just change roles. A recipe line of 2 pieces and 5 kits writes 10 parts on one side and 5
      // kits on the other.
      Table& parts = kitting ? src : tar;
      Table& kit = kitting ? tar : src;
      long item = 0;
      for (const auto& l : recipe.lines)
        parts.add({text(id), integer(++item), text(cal.date(day)),
                   text(w.products[static_cast<size_t>(l.product)].id), text(stock),
                   num(l.qty * kits)});
      kit.add({text(id), integer(1), text(cal.date(day)),
               text(w.products[static_cast<size_t>(recipe.product)].id), text(stock), num(kits)});
    }
    m.flush();
    src.flush();
    tar.flush();
  }
}

// ------------------------------------------------------------------ store sales

void fillStore(World& w, Sink& sink) {
  Rng rng = w.stream(7);
  const Calendar& cal = w.calendar;

  // Day totals per (day, warehouse) for the daily files.
  struct Day {
    double amount = 0, cash = 0, card = 0, qty = 0;
    long bills = 0;
    std::map<int, std::pair<double, double>> dept;   // dept -> (qty, amount)
    std::map<int, std::pair<double, double>> pos;    // till -> (cash, card)
    std::map<int, std::pair<double, double>> items;  // product -> (qty, amount)
  };
  std::map<std::pair<int, int>, Day> daily;

  {
    Table m(sink, "POS_MASTER",
            {"MASTERBILLID", "SAL_DATE", "SAL_TIME", "STOCK_ID", "POS_NO", "MEMBER_ID", "IC_CARD",
             "SAL_AMT", "CASH_AMT", "PDCSHET", "I_POINT", "U_POINT"});
    Table s(sink, "POS_SUB",
            {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "STOCK_ID", "SAL_QTY", "SAL_PRICE",
             "SAL_AMT"});
    Table t(
        sink, "POS_SUB_DET",
        {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "D_PROD_ID", "STOCK_ID", "T_SALQTY"});
    BillNumbers numbers(cal, "PS");
    for (int day : cal.documentDays(rng, w.scaled(10000))) {
      const std::string id = numbers.next(day);
      const std::string& date = cal.date(day);
      const int region = w.region(rng);
      const int stockNo = w.stockOf(rng, region);
      const std::string& stock = w.stocks[static_cast<size_t>(stockNo)];
      const int till = static_cast<int>(rng.between(1, 2));
      // Creates the day's entry at the first receipt. The reference stays valid while later
      // entries are added, because a std::map does not move its elements.
      Day& totals = daily[{day, stockNo}];
      double amount = 0;
      long item = 0, detItem = 0;
      for (long k = 0, n = rng.between(1, 6); k < n; ++k) {
        const int p = w.productOf(rng, region);
        const Product& product = w.products[static_cast<size_t>(p)];
        const double qty =
            static_cast<double>(rng.percent(5) ? rng.between(4, 10) : rng.between(1, 3));
        const double lineAmount = round2(qty * product.price);
        amount += lineAmount;
        s.add({text(id), integer(++item), text(date), text(product.id), text(stock), num(qty),
               num(product.price), num(lineAmount)});
        // Folds the twenty classes into departments 1 to 4: class 6 gives (6 - 1) % 4 + 1 = 2.
        auto& dept = totals.dept[(product.classNo - 1) % 4 + 1];
        dept.first += qty;
        dept.second += lineAmount;
        auto& sold = totals.items[p];
        sold.first += qty;
        sold.second += lineAmount;
        totals.qty += qty;
        // Must stay behind the totals above, since the continue skips the rest of the pass for the
        // 98 % of lines without components.
        if (!rng.percent(2)) continue;
        for (long c = 0, count = rng.between(2, 3); c < count; ++c)
          t.add({text(id), integer(++detItem), text(date), text(product.id),
                 text(w.products[static_cast<size_t>(w.productOf(rng, region))].id), text(stock),
                 num(qty * static_cast<double>(rng.between(1, 2)))});
      }
      amount = round2(amount);
      const bool isMember = rng.percent(60);
      const std::string memberId = isMember ? rng.pick(w.members) : std::string();
      const std::string card = rng.percent(12) ? rng.pick(w.valueCards) : std::string();
      // The card pays at most the receipt's amount and the remainder is cash. For a receipt of
      // 350, a draw of 200 leaves 150 in cash, and a draw of 500 is cut to 350 and leaves none.
      // Member and card are drawn independently, so the card may belong to someone else.
      const double byCard =
          card.empty() ? 0.0 : std::min(amount, static_cast<double>(rng.between(1, 20) * 100));
      const double cash = round2(amount - byCard);
      char time[16];
      std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", rng.between(9, 21), rng.between(0, 59),
                    rng.between(0, 59));
      // Members earn one point per full 100, so 350 gives 3; others get 0.0. The second test is
      // reached for members alone, and 6 % of them also use 10 to 200 points.
      m.add({text(id), text(date), text(time), text(stock), text(format("%02ld", till)),
             textOrNull(memberId), textOrNull(card), num(amount), num(cash), num(byCard),
             num(isMember ? std::floor(amount / 100.0) : 0.0),
             num(isMember && rng.percent(6) ? static_cast<double>(rng.between(10, 200)) : 0.0)});
      // Adds the rounded figures just written, so the day's cash and card together match the day's
      // amount.
      totals.amount += amount;
      totals.cash += cash;
      totals.card += byCard;
      ++totals.bills;
      totals.pos[till].first += cash;
      totals.pos[till].second += byCard;
    }
    m.flush();
    s.flush();
    t.flush();
  }

  // Voided receipts.
  {
    Table m(sink, "POS_MASTERD",
            {"MASTERBILLID", "SAL_DATE", "SAL_TIME", "STOCK_ID", "POS_NO", "MEMBER_ID", "SAL_AMT"});
    Table s(sink, "POS_SUBD",
            {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "STOCK_ID", "SAL_QTY", "SAL_AMT"});
    BillNumbers numbers(cal, "PD");
    // These receipts go to tables of their own and are not added to the day totals, so the daily
    // files leave them out.
    for (int day : cal.documentDays(rng, w.scaled(300))) {
      const std::string id = numbers.next(day);
      const int region = w.region(rng);
      const std::string& stock = w.stocks[static_cast<size_t>(w.stockOf(rng, region))];
      double amount = 0;
      for (long k = 1, n = rng.between(1, 4); k <= n; ++k) {
        const Product& product = w.products[static_cast<size_t>(w.productOf(rng, region))];
        const double qty = static_cast<double>(rng.between(1, 3));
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

  // Points redeemed for goods.
  {
    Table m(sink, "POSCHANGE_MASTER",
            {"MASTERBILLID", "SAL_DATE", "STOCK_ID", "MEMBER_ID", "U_POINT"});
    Table s(sink, "POSCHANGE_SUB",
            {"MASTERBILLID", "ITEM_NO", "SAL_DATE", "PROD_ID", "STOCK_ID", "SAL_QTY", "U_POINT"});
    BillNumbers numbers(cal, "PC");
    for (int day : cal.documentDays(rng, w.scaled(250))) {
      const std::string id = numbers.next(day);
      const int region = w.region(rng);
      const std::string& stock = w.stocks[static_cast<size_t>(w.stockOf(rng, region))];
      double points = 0;
      for (long k = 1, n = rng.between(1, 2); k <= n; ++k) {
        // Each line redeems 50 to 500 points in steps of 10 for one piece; the header holds their
        // sum.
        const double used = static_cast<double>(rng.between(5, 50) * 10);
        points += used;
        s.add({text(id), integer(k), text(cal.date(day)),
               text(w.products[static_cast<size_t>(w.productOf(rng, region))].id), text(stock),
               num(1.0), num(used)});
      }
      m.add({text(id), text(cal.date(day)), text(stock), text(rng.pick(w.members)), num(points)});
    }
    m.flush();
    s.flush();
  }

  // Daily files, from the day totals of the receipts.
  {
    Table posMaster(sink, "X_DAYPOS_MASTER", {"SAL_DATE", "STOCK_ID", "SAL_AMT", "BILL_COUNT"});
    Table posSub(sink, "X_DAYPOS_SUB", {"SAL_DATE", "STOCK_ID", "DEPT_ID", "SAL_QTY", "SAL_AMT"});
    Table accMaster(sink, "X_DAYACC_MASTER",
                    {"SAL_DATE", "STOCK_ID", "CASH_AMT", "CARD_AMT", "CLOSED"});
    Table accSub(sink, "X_DAYACC_SUB", {"SAL_DATE", "STOCK_ID", "POS_NO", "CASH_AMT", "CARD_AMT"});
    Table accMaster2(sink, "X_DAYACC_MASTER2", {"SAL_DATE", "STOCK_ID", "SAL_QTY", "SAL_AMT"});
    Table accSub2(sink, "X_DAYACC_SUB2", {"SAL_DATE", "STOCK_ID", "PROD_ID", "SAL_QTY", "SAL_AMT"});
    // Walks the map by day and then by warehouse. A warehouse without a receipt on a day has no
    // entry and so gets no rows in the daily files.
    for (const auto& [key, d] : daily) {
      const std::string& date = cal.date(key.first);
      const std::string& stock = w.stocks[static_cast<size_t>(key.second)];
      // Sums of many amounts gather small binary errors, so they are rounded once more on writing.
      // Quantities are whole numbers and need no rounding.
      posMaster.add({text(date), text(stock), num(round2(d.amount)), integer(d.bills)});
      for (const auto& [dept, v] : d.dept)
        posSub.add({text(date), text(stock), text(format("D%ld", dept)), num(v.first),
                    num(round2(v.second))});
      accMaster.add({text(date), text(stock), num(round2(d.cash)), num(round2(d.card)), text("Y")});
      for (const auto& [till, v] : d.pos)
        accSub.add({text(date), text(stock), text(format("%02ld", till)), num(round2(v.first)),
                    num(round2(v.second))});
      accMaster2.add({text(date), text(stock), num(d.qty), num(round2(d.amount))});
      // The item file keeps the day's three best sellers of the store.
      std::vector<std::pair<int, std::pair<double, double>>> best(d.items.begin(), d.items.end());
      // Orders by quantity, not by amount. The items arrive sorted by product index and the sort
      // is stable, so of two equal sellers the one with the lower index wins, which keeps the
      // result repeatable.
      std::stable_sort(best.begin(), best.end(), [](const auto& a, const auto& b) {
        return a.second.first > b.second.first;
      });
      // The limit guards against growth: resizing a list of two items to three would append an
      // empty entry for product 0.
      best.resize(std::min<size_t>(best.size(), 3));
      for (const auto& [p, v] : best)
        accSub2.add({text(date), text(stock), text(w.products[static_cast<size_t>(p)].id),
                     num(v.first), num(round2(v.second))});
    }
    posMaster.flush();
    posSub.flush();
    accMaster.flush();
    accSub.flush();
    accMaster2.flush();
    accSub2.flush();
  }
}

// ------------------------------------------------------------------ members' value and points

void fillMemberValue(World& w, Sink& sink) {
  Rng rng = w.stream(8);
  const Calendar& cal = w.calendar;

  {
    Table m(sink, "ADDCASH_MASTER",
            {"MASTERBILLID", "BILL_DATE", "STOCK_ID", "MEMBER_ID", "TOT_CASH"});
    Table s(sink, "ADDCASH_SUB",
            {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "SUBCARD_ID", "ADD_CASH"});
    BillNumbers numbers(cal, "AC");
    // A value listed twice is drawn twice as often: 1000 comes up in two of six cases.
    const std::vector<long> amounts = {500, 1000, 1000, 2000, 3000, 5000};
    for (int day : cal.documentDays(rng, w.scaled(1500))) {
      const std::string id = numbers.next(day);
      const std::string& card = rng.pick(w.valueCards);
      // The lookup would add an empty owner for an unknown card, but every card in valueCards was
      // entered in cardOwner together with it.
      const std::string& memberId = w.cardOwner[card];
      double sum = 0;
      for (long k = 1, n = rng.percent(10) ? 2 : 1; k <= n; ++k) {
        // One document in ten has a second line, whose card is drawn afresh and may be the same
        // one or another member's. The header names the owner of the first card, while its total
        // covers both lines.
        const std::string& topped = k == 1 ? card : rng.pick(w.valueCards);
        const double cash = static_cast<double>(rng.pick(amounts));
        sum += cash;
        s.add({text(id), integer(k), text(cal.date(day)), text(topped), num(cash)});
      }
      m.add({text(id), text(cal.date(day)),
             text(w.stocks[static_cast<size_t>(w.stockOf(rng, w.region(rng)))]), text(memberId),
             num(sum)});
    }
    m.flush();
    s.flush();
  }

  // Points used outside the till (gifts, vouchers); this record is never purged.
  Table used(sink, "MEMPOINT_USED", {"MEMBER_ID", "SAL_DATE", "MASTERBILLID", "U_POINT", "REMARK"});
  BillNumbers numbers(cal, "MU");
  const std::vector<std::string> remarks = {"兌換禮品", "折抵消費", "活動扣點"};
  for (int day : cal.documentDays(rng, w.scaled(1000)))
    used.add({text(rng.pick(w.members)), text(cal.date(day)), text(numbers.next(day)),
              num(static_cast<double>(rng.between(1, 30) * 10)), text(rng.pick(remarks))});
  used.flush();
}

// Switches the connection's trace off for the fill and back on afterwards.
class TraceOff {
 public:
  // The current trace must be saved before it is replaced, and the initializers run before the
  // body. The destructor puts it back also when the fill ends with an exception. The pointer is
  // only kept, not owned.
  explicit TraceOff(db::SQLConnection& connection)
      : connection_(connection), saved_(connection.trace()) {
    connection_.setTrace(nullptr);
  }
  ~TraceOff() { connection_.setTrace(saved_); }

 private:
  db::SQLConnection& connection_;
  db::TraceSink* saved_;
};

}  // namespace

void fillDemoData(db::SQLConnection& connection, const DemoOptions& options,
                  const std::function<void(long, long)>& progress) {
  // Checked before anything is written. World limits both values to 1 as well, but here a wrong
  // option is reported instead of being silently changed.
  if (options.scale < 1 || options.divisor < 1)
    throw Error("demo data: scale and divisor must be at least 1");
  // Keeps every date at four digits, including the join dates up to five years earlier and the
  // days that reach into the following year.
  if (options.year < 1900 || options.year > 9000) throw Error("demo data: year out of range");
  // Declared first, so it is destroyed last: tracing stays off until the transaction, the Sink and
  // the World are gone.
  TraceOff traceOff(connection);
  World world(options);
  // Used for the progress display alone and scaled like the document counts: scale 2 and divisor
  // 10 give 25000. An inaccurate figure does not affect the data.
  const long estimate = world.scaled(125000);
  Sink sink(connection, estimate, progress);
  // All rows belong to one transaction, and the commit is reached only if every step succeeded; an
  // exception on the way leaves the function without it.
  db::Transaction transaction(connection);
  // The masters have to come first because all other steps draw from their lists. Each step after
  // that has its own stream, so a change inside one leaves the data of the others alone.
  fillMasters(world, sink);
  fillPrices(world, sink);
  fillPurchasing(world, sink);
  fillSelling(world, sink);
  fillStock(world, sink);
  fillProduction(world, sink);
  fillStore(world, sink);
  fillMemberValue(world, sink);
  sink.close();
  transaction.commit();
  // The last report passes the same number twice, which is how the caller sees completion; the
  // running reports keep the total above the count.
  if (progress) progress(sink.done(), sink.done());
}

void createDemoDatabase(const std::string& path, const DemoOptions& options,
                        const db::SettingsFiles& files,
                        const std::function<void(long, long)>& progress) {
  db::SQLConnection connection(files);
  connection.createDatabase(path);
  // The tables must exist before the fill, which contains nothing but INSERT statements. An error
  // in any step passes straight to the caller, and no attempt is made here to remove the database
  // again.
  createSchema(connection);
  fillDemoData(connection, options, progress);
}

}  // namespace kestrane::schema
