#pragma once
// A column or parameter value. Texts are UTF-8 above the runner and bytes (CP950) below it.
#include <cstdint>
#include <string>
#include <variant>

namespace kestrane::db {

using Null = std::monostate;

// A text exactly as the store holds it, never converted on its way back: CP950 does not map
// every byte string to a character and back (two codes of one character, user-defined
// characters, bytes that are no CP950 at all), so an id read and bound again as text could
// meet another row, or none. The runner sends these bytes unchanged.
struct Bytes {
  std::string bytes;
  bool operator==(const Bytes&) const = default;
};

using Value = std::variant<Null, std::int64_t, double, std::string, Bytes>;

inline bool isNull(const Value& v) {
  return std::holds_alternative<Null>(v);
}

// Text form of a value: null gives "", a double the shortest text that reads back as the
// same double (so 15+ significant digits survive), an integer its decimal digits, Bytes
// their text as shownBytes() gives it (db/cp950.h).
std::string valueToText(const Value& v);

// A value as a number: an integer or a double as it is; null, text and Bytes are 0.
double valueToNumber(const Value& v);

}  // namespace kestrane::db
