#pragma once
// The hand-off to the reset program (step 3), for the window: how it is started and how the
// window knows it is still open.
#include <string>

#include "maintenance/reset_handoff.h"

namespace kestrane::store {

// How often the window looks whether the reset program's window is still there.
inline constexpr int kResetPollMilliseconds = maintenance::kResetPollMilliseconds;

// The reset program's command line in `programFolder`.
inline std::string resetCommandLine(const std::string& programFolder) {
  return maintenance::resetCommandLine(programFolder);
}

// Whether the reset program's main window is still there.
inline bool resetProgramWindowExists() {
  return maintenance::resetProgramWindowExists();
}

}  // namespace kestrane::store
