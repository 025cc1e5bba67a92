#pragma once
// A column or parameter value. Texts are UTF-8 above the runner and bytes (CP950) below it.
#include <cstdint>
#include <string>
#include <variant>

namespace kestrane::db {

using Null = std::monostate;
using Value = std::variant<Null, std::int64_t, double, std::string>;

inline bool isNull(const Value& v) {
  return std::holds_alternative<Null>(v);
}

// Text form of a value: null gives "", a double the shortest text that reads back as the
// same double (so 15+ significant digits survive), an integer its decimal digits.
std::string valueToText(const Value& v);

// A value as a number: an integer or a double as it is; null and text are 0.
double valueToNumber(const Value& v);

}  // namespace kestrane::db
