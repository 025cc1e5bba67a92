/*
 * Starts the reset program without waiting and reports whether it is still there, so that a caller
 * can poll for its end.
 */
#include "maintenance/reset_handoff.h"

#include "platform/platform.h"
#include "platform/window_lookup.h"

namespace kestrane::maintenance {

std::string resetCommandLine(const std::string& programFolder) {
  return programFolder + kResetProgram + " 0 1";
}

void startResetProgram(const std::string& programFolder) {
  platform::startProgram(resetCommandLine(programFolder));
}

bool resetProgramWindowExists() {
  // Only an empty result leads on to the process check; a definite false is returned as it is.
  if (auto onScreen = platform::topLevelWindowOfClassExists(kResetWindowClass)) return *onScreen;
  return platform::processWithExecutableRunning(kResetProgram);
}

}  // namespace kestrane::maintenance
