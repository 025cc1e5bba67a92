#pragma once
// Starting a program and waiting for it, for the command line's `backup --wait` (the window
// never waits).
#include <map>
#include <string>

namespace kestrane::maintenance {

// Runs `commandLine` as platform::startProgram would (split on blanks, no shell, the
// `environment` entries added to the inherited ones) and waits for it. Returns its exit
// status, 128 + the signal number when a signal ended it, or 127 when it could not start.
int RunProgramAndWait(const std::string& commandLine,
                      const std::map<std::string, std::string>& environment = {});

}  // namespace kestrane::maintenance
