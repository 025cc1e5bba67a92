/*
 * Turns a stored value into text or a number by testing the variant's alternatives in turn; what
 * matches none falls through to an empty text or 0.
 */
#include "db/value.h"

#include <charconv>

#include "db/cp950.h"

namespace kestrane::db {

std::string valueToText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<Bytes>(&v)) return shownBytes(b->bytes);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    // Shortest text that reads back as the same double.
    char buf[64];
    // to_chars writes no terminating zero, so the string is built from the range ending at end.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    return ec == std::errc() ? std::string(buf, end) : std::string();
  }
  return {};
}

double valueToNumber(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

}  // namespace kestrane::db
