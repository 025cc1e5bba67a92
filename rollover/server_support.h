#pragma once
// Which Firebird servers a close runs on: 3.0 and 4.0 (tested), 5.0 (the same path as 4.0, not
// run here); anything else is refused in the pre-flight, before the first read of the store.
// Firebird 2.5 lacks what the close's own reads and guards rely on (monitoring per attachment
// and per table, the client's process name, wire encryption).
#include <optional>
#include <string>

#include "db/server_version.h"

namespace kestrane::rollover {

enum class ServerSupport { tested, untested, refused };

ServerSupport serverSupport(const db::ServerVersion& server);

// The server as the summaries name it, e.g. "Firebird 4.0.5 (ODS 13.0)"; for 5.0 with a note
// that it was not run here.
std::string serverLine(const db::ServerVersion& server);

// What the operator reads when the server is refused: the version found, that nothing changed,
// and how to move the store database to a supported server. nullopt for a supported one.
std::optional<std::string> serverRefusal(const db::ServerVersion& server);

}  // namespace kestrane::rollover
