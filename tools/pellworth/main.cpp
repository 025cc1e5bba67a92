// Stand-in for the follow-up program Pellworth.exe. It appends the arguments it received,
// joined by one blank, as one line to Pellworth.log beside its own executable, then connects to
// the store database as the real one does, notes the period start it reads (or why it could
// not connect) in Pellworth.db.log, and exits.
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/common/period_start.h"

int main(int argc, char** argv) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path folder = ec ? std::filesystem::path(".") : exe.parent_path();

  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  {
    std::ofstream log(folder / "Pellworth.log", std::ios::app);
    log << line << '\n';
  }
  kestrane::tools::noteBesideProgram("Pellworth.db.log", kestrane::tools::readPeriodStart());
  return 0;
}
