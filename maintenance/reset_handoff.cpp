#include "maintenance/reset_handoff.h"

#include "platform/platform.h"

namespace kestrane::maintenance {

std::string ResetCommandLine(const std::string& programFolder) {
  return programFolder + "Corvane.exe 0 1";
}

void StartResetProgram(const std::string& programFolder) {
  platform::startProgram(ResetCommandLine(programFolder));
}

bool ResetProgramWindowExists() { return false; }  // window lookup not yet wired

}  // namespace kestrane::maintenance
