#pragma once
// The hand-off to the reset program: start it, then wait while its main window (class
// "TFormCorvane") exists.
#include <string>

namespace kestrane::maintenance {

inline constexpr const char* kResetWindowClass = "TFormCorvane";
inline constexpr int kResetPollMilliseconds = 3000;

// folder + "Corvane.exe 0 1"
std::string ResetCommandLine(const std::string& programFolder);
void StartResetProgram(const std::string& programFolder);
// FindWindowA(kResetWindowClass): a top-level window of that class exists.
bool ResetProgramWindowExists();

}  // namespace kestrane::maintenance
