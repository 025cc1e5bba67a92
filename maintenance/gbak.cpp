#include "maintenance/gbak.h"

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

}  // namespace kestrane::maintenance
