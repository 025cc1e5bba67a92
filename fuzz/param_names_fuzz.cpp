// The parameter names of a statement text and the binding that puts positional markers in
// their place (no database involved).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/cp950.h"
#include "db/error.h"
#include "db/sql_query.h"
#include "fuzz/check.h"
#include "platform/text.h"

using kestrane::fuzz::check;
namespace db = kestrane::db;

namespace {

// The cast matters: isalnum is undefined for a negative char, which bytes from 0x80 up can be.
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Only whether the conversion throws counts; its result is dropped. An exception of another type
// passes through and stops the fuzzer.
bool convertible(const std::string& text) {
  try {
    db::utf8ToCp950(text);
    return true;
  } catch (const kestrane::Error&) {
    return false;
  }
}

bool throwsError(const std::string& text,
                 const std::vector<std::pair<std::string, db::Value>>& params) {
  try {
    db::bindByName(text, params);
    return false;
  } catch (const kestrane::Error&) {
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto names = db::SQLQuery::ParamNames(text);

  // Each name stands in the text after a colon, in order.
  std::size_t at = 0;
  std::size_t nameBytes = 0;
  for (const auto& name : names) {
    check(!name.empty(), "a name is not empty");
    for (char c : name) check(isNameChar(c), "a name holds name characters only", name);
    // Searching from the end of the previous match makes a repeated name need its own later
    // marker: in ":a :a" the first is found at 0, the second at 3.
    const auto found = text.find(":" + name, at);
    check(found != std::string::npos, "a name follows a colon, in order", name);
    at = found + 1 + name.size();
    nameBytes += name.size();
  }

  // One value per distinct name (names compare without case).
  std::vector<std::pair<std::string, db::Value>> params;
  std::vector<std::int64_t> expected;
  for (const auto& name : names) {
    std::size_t k = 0;
    while (k < params.size() && !kestrane::platform::equalNoCase(params[k].first, name)) ++k;
    // A new name gets its own index as value, so names a, B, A give params a=0, B=1 and expected
    // 0, 1, 0.
    if (k == params.size()) params.emplace_back(name, static_cast<std::int64_t>(k));
    expected.push_back(static_cast<std::int64_t>(k));
  }

  // Has to come before the unguarded bindByName below, whose kestrane::Error would otherwise end
  // the run.
  if (!convertible(text)) {
    check(throwsError(text, params), "a text CP950 cannot hold is refused");
    return 0;
  }
  const auto [sql, values] = db::bindByName(text, params);
  check(values.size() == names.size(), "one value per marker");
  for (std::size_t i = 0; i < values.size(); ++i)
    check(values[i] == db::Value(expected[i]), "values in marker order", names[i]);
  // Lengths are compared for ASCII only, as conversion to CP950 changes the byte count of other
  // characters. ":ab" has 3 bytes, 2 of them name, which leaves 1 for the marker.
  if (isAscii(text)) {
    check(sql.size() == text.size() - nameBytes, "each :NAME became one marker", sql);
    check(db::SQLQuery::ParamNames(sql).empty(), "no name is left after binding", sql);
  }

  if (!params.empty()) {
    // The params are distinct without case, so no remaining entry can stand in for the erased one.
    auto missing = params;
    missing.erase(missing.begin());
    check(throwsError(text, missing), "a name without a value is refused");
  }
  auto extra = params;
  // The hyphens are no name characters, so by the check above no text can yield this name.
  extra.emplace_back("not-a-name", db::Value(std::int64_t{1}));
  check(throwsError(text, extra), "a value without a name is refused");
  return 0;
}
