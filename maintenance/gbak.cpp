#include "maintenance/gbak.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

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

std::string gbakStep(const std::string& line) {
  if (!line.empty() && static_cast<unsigned char>(line.front()) >= 0x80) return line;
  const std::string_view gbak = "gbak:";
  if (line.compare(0, gbak.size(), gbak) != 0) return {};
  const std::string said(platform::trimmed(std::string_view(line).substr(gbak.size())));
  const auto after = [&said](std::string_view prefix) -> std::optional<std::string> {
    if (said.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return std::string(platform::trimmed(std::string_view(said).substr(prefix.size())));
  };
  if (const auto table = after("writing data for table")) return "備份資料表 " + *table;
  if (const auto table = after("restoring data for table")) return "還原資料表 " + *table;
  if (after("activating and creating deferred index") || after("creating indexes"))
    return "建立索引";
  if (after("readied database")) return "開始讀取資料庫";
  if (after("writing")) return "備份資料庫結構";
  if (after("restoring") || after("creating") || after("created") || after("committing metadata"))
    return "還原資料庫結構";
  if (after("finishing, closing, and going home")) return "完成";
  return {};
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
