#pragma once
// Which Firebird serves a database, as the server itself tells at connect: its version text and
// the on-disk structure (ODS) of the database. Read through the attachment's information items,
// which every Firebird since 1.0 answers, so a server too old for the tool is still named.
#include <optional>
#include <string>

namespace kestrane::db {

struct ServerVersion {
  // The engine's own version text, e.g. "LI-V4.0.5.3140 Firebird 4.0"; empty when the server
  // did not say.
  std::string text;
  int odsMajor = 0;  // 11: Firebird 2.x, 12: 3.0, 13: 4.0 and 5.0
  int odsMinor = 0;  // 13.0: 4.0, 13.1: 5.0
  // The server said something of itself (serverLabel is not empty).
  bool known() const { return !text.empty() || odsMajor > 0; }
};

// The numbers in the version text: "LI-V4.0.5.3140" is 4, 0, 5, 3140.
struct EngineRelease {
  int major = 0;
  int minor = 0;
  int release = 0;
  int build = 0;
};

// nullopt when the text holds no "V<major>.<minor>" (another product, or nothing said).
std::optional<EngineRelease> engineRelease(const ServerVersion& server);

// "Firebird 4.0.5 (ODS 13.0)"; the text as given when it cannot be read; "" when nothing is
// known.
std::string serverLabel(const ServerVersion& server);

}  // namespace kestrane::db
