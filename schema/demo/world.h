#pragma once
// The demo store's world: the deterministic random streams, the calendar and document
// numbers, and what the fillers share (warehouses, products, parties, cards).
//
// Deterministic: one splitmix64 stream per kind of data, seeded from the options' seed, and
// only integer arithmetic or exactly repeatable double arithmetic on its output.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "schema/store_schema.h"

namespace kestrane::schema::demo {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo..hi, both included.
  long between(long lo, long hi) {
    return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool percent(int p) { return between(0, 99) < p; }
  // An amount with cents, lo..hi in cents.
  double cents(long lo, long hi) { return static_cast<double>(between(lo, hi)) / 100.0; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(between(0, static_cast<long>(items.size()) - 1))];
  }

 private:
  std::uint64_t state_;
};

double round2(double x);

// printf of one number, for ids and names.
std::string format(const char* pattern, long n);

// Day indexes count from year/01/01; the days after the year's last run into the next
// year's first two months.
class Calendar {
 public:
  explicit Calendar(int year);
  int yearDays() const { return yearDays_; }
  int lastDay() const { return static_cast<int>(dates_.size()) - 1; }
  const std::string& date(int day) const { return dates_[static_cast<size_t>(clamp(day))]; }
  int clamp(int day) const;

  // Sorted document days: spread over the year, and about 1.5 % in the next January's
  // first two weeks.
  std::vector<int> documentDays(Rng& rng, long count) const;

 private:
  int yearDays_ = 0;
  std::vector<std::string> dates_;
};

// Document numbers as the ERP prints them: kind prefix, date, number within the day.
class BillNumbers {
 public:
  BillNumbers(const Calendar& calendar, std::string prefix);
  std::string next(int day);

 private:
  const Calendar& calendar_;
  std::string prefix_;
  std::map<int, long> perDay_;
};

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
  double price;
};

struct Document {
  std::string id;
  int day;
  int region;
  int stock;  // index into World::stocks
  std::string party;
  std::vector<Line> lines;
  int product = 0;  // the kit of a kitting recipe
};

// The streams, one per kind of data, so that adding data of one kind leaves the others as
// they were.
enum class Stream : std::uint64_t {
  masters = 1,
  prices,
  purchasing,
  selling,
  stock,
  production,
  store,
  memberValue,
};

class World {
 public:
  explicit World(const DemoOptions& options);

  // A base count times the scale, over the divisor; at least 1.
  long scaled(long base) const;
  Rng stream(Stream kind) const;

  int stockOf(Rng& rng, int region) const;
  int productOf(Rng& rng, int region) const;
  int region(Rng& rng) const { return static_cast<int>(rng.between(0, regions - 1)); }
  const Product& anyProduct(Rng& rng) const;
  const std::string& productId(int product) const {
    return products[static_cast<size_t>(product)].id;
  }
  const std::string& stockId(int stock) const { return stocks[static_cast<size_t>(stock)]; }

  static constexpr int kStocksPerRegion = 5;

  const DemoOptions& options;
  Calendar calendar;
  int regions;
  std::vector<std::string> stocks;
  std::vector<Product> products;
  std::vector<std::vector<int>> productsOfRegion;
  std::vector<std::string> providers;
  std::vector<std::string> customers;
  std::vector<std::string> members;
  std::map<std::string, std::string> cardOwner;  // stored-value card -> member
  std::vector<std::string> valueCards;
};

}  // namespace kestrane::schema::demo
