/*
 * Turns a server's version text into numbers, and those numbers plus the ODS version into one
 * label, falling back to the raw text when it does not parse.
 */
#include "db/server_version.h"

#include <cctype>
#include <cstdio>

namespace kestrane::db {

std::optional<EngineRelease> engineRelease(const ServerVersion& server) {
  // "<platform>-<V|T|B><major>.<minor>.<release>.<build> <name>": a release, a test or a beta.
  const std::string& text = server.text;
  // In "LI-V4.0.5.3140" the dash is at 2, the kind at 3 and the digits start at 4.
  const auto dash = text.find('-');
  if (dash == std::string::npos || dash + 1 >= text.size()) return std::nullopt;
  const char kind = text[dash + 1];
  if (kind != 'V' && kind != 'T' && kind != 'B') return std::nullopt;
  int parts[4] = {};
  int found = 0;
  std::size_t at = dash + 2;
  while (found < 4 && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    long value = 0;
    // The bound ends a number once it reaches 1000000, so a long run of digits cannot overflow.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
           value < 1'000'000)
      value = value * 10 + (text[at++] - '0');
    parts[found++] = static_cast<int>(value);
    if (at < text.size() && text[at] == '.')
      ++at;
    else
      break;
  }
  // One number is not enough: "V4" gives nullopt, while "V4.0" gives 4, 0, 0, 0.
  if (found < 2) return std::nullopt;
  return EngineRelease{parts[0], parts[1], parts[2], parts[3]};
}

std::string serverLabel(const ServerVersion& server) {
  const auto release = engineRelease(server);
  std::string label;
  if (release) {
    label = "Firebird " + std::to_string(release->major) + "." + std::to_string(release->minor) +
            "." + std::to_string(release->release);
  } else {
    label = server.text;
  }
  if (server.odsMajor > 0) {
    char ods[32];
    std::snprintf(ods, sizeof ods, "ODS %d.%d", server.odsMajor, server.odsMinor);
    label += label.empty() ? ods : std::string(" (") + ods + ")";
  }
  return label;
}

}  // namespace kestrane::db
