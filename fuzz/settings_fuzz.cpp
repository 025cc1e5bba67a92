// The settings-file parser and the parameter list built from it. Input: the section name up
// to the first line end, then the ini text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/param_list.h"
#include "fuzz/check.h"
#include "platform/text.h"

using kestrane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\n');
  if (cut == std::string_view::npos) return 0;
  const std::string_view section = input.substr(0, cut);
  const std::string_view text = input.substr(cut + 1);

  const auto lines = kestrane::db::parseIniSection(text, section);
  for (const auto& line : lines) {
    check(!line.empty(), "a kept line is not empty");
    check(kestrane::platform::trimmed(line) == line, "a kept line is trimmed", line);
    check(line.front() != ';' && line.front() != '#' && line.front() != '[',
          "no comment or section header is kept", line);
    check(line.find('\n') == std::string::npos, "a kept line holds no line end", line);
  }

  kestrane::db::ParamList params(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lines[i].substr(0, eq);
    // The first line with the same key (without case) decides the value.
    std::size_t first = i;
    for (std::size_t k = 0; k < i; ++k) {
      const auto e = lines[k].find('=');
      if (e != std::string::npos &&
          kestrane::platform::equalNoCase(std::string_view(lines[k]).substr(0, e), key)) {
        first = k;
        break;
      }
    }
    const auto found = params.find(key);
    check(found.has_value(), "a key of the list is found", key);
    check(*found == lines[first].substr(lines[first].find('=') + 1), "find gives the first value",
          key);
  }

  // Replacing an existing key keeps the line count; a new key appends one line.
  const auto before = params.lines().size();
  for (const auto& line : lines) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    params.set(key, "fuzz=value");
    check(params.value(key) == "fuzz=value", "set then value", key);
    check(params.lines().size() == before, "set on an existing key appends nothing", key);
  }
  params.set("Kestrane Fuzz Key", "x");
  const bool had = kestrane::db::ParamList(lines).find("Kestrane Fuzz Key").has_value();
  check(params.lines().size() == before + (had ? 0 : 1), "set on a new key appends one line");
  check(params.value("KESTRANE FUZZ KEY") == "x", "keys compare without case");
  return 0;
}
