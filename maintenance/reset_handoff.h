#pragma once
// The hand-off to the reset program: start it, then wait while its main window (class
// "TFormCorvane") exists.
#include <string>

namespace kestrane::maintenance {

inline constexpr const char* kResetWindowClass = "TFormCorvane";
inline constexpr const char* kResetProgram = "Corvane.exe";
inline constexpr int kResetPollMilliseconds = 3000;

// folder + "Corvane.exe 0 1"
std::string resetCommandLine(const std::string& programFolder);
// Starts the reset program: split on blanks, no shell, no wait, the result not looked at.
void startResetProgram(const std::string& programFolder);
// FindWindowA(kResetWindowClass): a top-level window of that class exists. Without an X
// display there are no windows; a running Corvane.exe then stands for its window.
bool resetProgramWindowExists();

}  // namespace kestrane::maintenance
