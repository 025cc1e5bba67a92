#pragma once
// gbak as the tool's own work runs it (the archive, the check of a backup): one way, logged in
// as the settings' user, the password in its environment and never on its command line.
// (The backup script the window writes keeps its own fixed command line.)
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/param_list.h"

namespace kestrane::maintenance {

struct GbakRun {
  int status = 0;
  std::string output;   // every line, for the counts and the checks that read it
  std::string message;  // gbak's error line, else its last line
};

// The user gbak logs in as: the settings' User_Name, SYSDBA where they name none.
std::string gbakUser(const db::ParamList& params);

// Runs gbak (beside the program, else on the PATH) with `-user USER` and then `arguments`;
// every line goes to `onLine` as it comes.
GbakRun runGbak(const std::string& programFolder, const std::string& user,
                const std::string& password, const std::vector<std::string>& arguments,
                const std::function<void(const std::string&)>& onLine = {});

// A file's size as a manager reads it: "512 KB", "10.3 MB", "2.15 GB" (1 KB = 1,024 bytes).
std::string fileSizeText(std::uintmax_t bytes);

}  // namespace kestrane::maintenance
