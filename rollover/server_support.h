#pragma once
// Which Firebird servers a close runs on: 3.0 and 4.0 (tested), 5.0 (the same path as 4.0, not
// run here); anything else is refused in the pre-flight, before the first read of the store.
// Firebird 2.5 lacks what the close's own reads and guards rely on (monitoring per attachment
// and per table, the client's process name, wire encryption).
#include "db/server_version.h"

namespace kestrane::rollover {

enum class ServerSupport { tested, untested, refused };

ServerSupport serverSupport(const db::ServerVersion& server);

// The major version; from the ODS when the server gave no version text (12: 3.0, 13.0: 4.0,
// 13.1: 5.0, 11 and older: 2.x). 0: unknown.
int majorVersion(const db::ServerVersion& server);

}  // namespace kestrane::rollover
