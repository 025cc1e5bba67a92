/*
 * Turns the demo options into repeatable random choices, date strings and document numbers. A
 * World builds its calendar on construction and hands out generators through stream(); callers
 * pass one generator by reference through the drawing methods, so every draw moves it on and the
 * order of calls decides the data. The constructor leaves the product lists empty, and they must
 * be filled before a product is drawn. BillNumbers refers to the calendar it was given, which must
 * outlive it.
 */
#include "schema/demo/world.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kestrane::schema::demo {

double round2(double x) {
  return std::round(x * 100.0) / 100.0;
}

std::string format(const char* pattern, long n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, n);
  return buffer;
}

Calendar::Calendar(int year) {
  using namespace std::chrono;
  const sys_days first{std::chrono::year{year} / January / 1};
  const sys_days nextYear{std::chrono::year{year + 1} / January / 1};
  yearDays_ = static_cast<int>((nextYear - first).count());
  for (int i = 0; i < yearDays_ + 59; ++i) {
    const year_month_day d{first + days{i}};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d/%02u/%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    dates_.emplace_back(buffer);
  }
}

int Calendar::clamp(int day) const {
  return std::clamp(day, 0, lastDay());
}

std::vector<int> Calendar::documentDays(Rng& rng, long count) const {
  // A count of 700 puts 700 * 15 / 1000 = 10 documents into January; a count of 4 computes 0 and
  // is raised to 1, and fewer than 4 get none.
  long next = count >= 4 ? std::max(1L, count * 15 / 1000) : 0;
  std::vector<int> days;
  days.reserve(static_cast<size_t>(count));
  for (long i = 0; i < count - next; ++i)
    days.push_back(static_cast<int>(rng.between(0, yearDays_ - 1)));
  for (long i = 0; i < next; ++i) days.push_back(yearDays_ + static_cast<int>(rng.between(0, 13)));
  std::sort(days.begin(), days.end());
  return days;
}

BillNumbers::BillNumbers(const Calendar& calendar, std::string prefix)
    : calendar_(calendar), prefix_(std::move(prefix)) {}

std::string BillNumbers::next(int day) {
  std::string id = prefix_;
  for (char c : calendar_.date(day))
    if (c != '/') id += c;
  // The counter is keyed by the clamped day because date() clamps too: two days past the
  // calendar's end print the same date and must share one count.
  return id + format("%05ld", ++perDay_[calendar_.clamp(day)]);
}

World::World(const DemoOptions& options)
    : options(options), calendar(options.year), regions(std::max(1, options.scale)) {}

long World::scaled(long base) const {
  return std::max(1L, base * std::max(1, options.scale) / std::max(1, options.divisor));
}

Rng World::stream(Stream kind) const {
  Rng mixer(static_cast<std::uint64_t>(options.seed) * 0x100000001B3ull +
            static_cast<std::uint64_t>(kind));
  return Rng(mixer.next());
}

int World::stockOf(Rng& rng, int region) const {
  return region * kStocksPerRegion + static_cast<int>(rng.between(0, kStocksPerRegion - 1));
}

int World::productOf(Rng& rng, int region) const {
  const auto& list = productsOfRegion[static_cast<size_t>(region)];
  return list[static_cast<size_t>(rng.between(0, static_cast<long>(list.size()) - 1))];
}

const Product& World::anyProduct(Rng& rng) const {
  return products[static_cast<size_t>(rng.between(0, static_cast<long>(products.size()) - 1))];
}

}  // namespace kestrane::schema::demo
