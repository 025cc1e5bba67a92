/*
 * Turns the engine release, or failing that the ODS numbers, into a major version and that into a
 * support level.
 */
#include "rollover/server_support.h"

namespace kestrane::rollover {

int majorVersion(const db::ServerVersion& server) {
  if (const auto release = db::engineRelease(server)) return release->major;
  if (server.odsMajor == 12) return 3;
  if (server.odsMajor == 13) return server.odsMinor >= 1 ? 5 : 4;
  if (server.odsMajor > 0 && server.odsMajor < 12) return 2;
  return 0;
}

ServerSupport serverSupport(const db::ServerVersion& server) {
  switch (majorVersion(server)) {
    case 3:
    case 4:
      return ServerSupport::tested;
    case 5:
      return ServerSupport::untested;
    // Takes 0 (unknown), 2 and anything above 5, so a newer major version is refused until it gets
    // a case.
    default:
      return ServerSupport::refused;
  }
}

}  // namespace kestrane::rollover
