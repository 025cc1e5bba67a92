#pragma once
// Short spellings for expected rows and texts in the phase tests.
#include <string>
#include <vector>

#include "db/value.h"

namespace kestrane::test {

using Rows = std::vector<std::vector<db::Value>>;

inline db::Value S(const char* text) { return db::Value(std::string(text)); }
inline db::Value D(double number) { return db::Value(number); }
inline const db::Value N = db::Null{};

// The table probe's text as the runner sends it.
inline std::string Probe(const std::string& name) {
  return "SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = '" + name + "'\r\n";
}

}  // namespace kestrane::test
