// Stand-in for the follow-up program Pellworth.exe. It appends the arguments it received,
// joined by one blank, as one line to Pellworth.log beside its own executable, and exits.
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path folder = ec ? std::filesystem::path(".") : exe.parent_path();

  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::ofstream log(folder / "Pellworth.log", std::ios::app);
  log << line << '\n';
  return 0;
}
