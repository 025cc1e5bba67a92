#include "maintenance/gbak.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "maintenance/backup_plan.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::maintenance {

std::string gbakUser(const db::ParamList& params) {
  std::string user(platform::trimmed(params.value("User_Name")));
  return user.empty() ? "SYSDBA" : user;
}

GbakRun runGbak(const std::string& programFolder, const std::string& user,
                const std::string& password, const std::vector<std::string>& arguments,
                const std::function<void(const std::string&)>& onLine) {
  std::vector<std::string> words = {gbakProgram(programFolder), "-user", user};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // Set even when empty: a password of the caller's own environment is not the store's.
  const std::map<std::string, std::string> environment = {{"ISC_PASSWORD", password}};
  GbakRun run;
  std::string lastLine;
  run.status = platform::runProgramCapturing(words, environment, [&](const std::string& line) {
    run.output += line + "\n";
    if (line.empty()) return;
    lastLine = line;
    if (run.message.empty() && line.find("ERROR:") != std::string::npos) run.message = line;
    if (onLine) onLine(line);
  });
  if (run.message.empty()) run.message = lastLine;
  return run;
}

std::string fileSizeText(std::uintmax_t bytes) {
  constexpr double kKilo = 1024.0;
  char text[32];
  const double size = static_cast<double>(bytes);
  if (size >= kKilo * kKilo * kKilo)
    std::snprintf(text, sizeof text, "%.2f GB", size / (kKilo * kKilo * kKilo));
  else if (size >= kKilo * kKilo)
    std::snprintf(text, sizeof text, "%.1f MB", size / (kKilo * kKilo));
  else
    // A file under 1 KB (an empty one after a failure) still reads as a size, not as bytes.
    std::snprintf(text, sizeof text, "%.0f KB", bytes == 0 ? 0.0 : std::max(1.0, size / kKilo));
  return text;
}

}  // namespace kestrane::maintenance
