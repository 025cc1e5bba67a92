#pragma once
// The backup button: asks for a drive, writes the two scripts at the root of drive C and
// starts them; gbak runs in its own processes and is never waited for.
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "db/param_list.h"
#include "platform/dialogs.h"

namespace kestrane::maintenance {

struct BackupEnvironment {
  std::string programFolder;  // with a closing "/"
  std::function<std::chrono::system_clock::time_point()> now;
  // Starts a program without waiting (platform::startProgram unless a test replaces it).
  std::function<void(const std::string& commandLine,
                     const std::map<std::string, std::string>& environment)>
      start;
};

// The default environment: the program's folder, the system clock, platform::startProgram.
BackupEnvironment defaultBackupEnvironment();

// SpeedButton2Click's work. `params` is the connection's parameter list in force now.
void Backup(platform::Dialogs& dialogs, const db::ParamList& params,
            const BackupEnvironment& environment);

}  // namespace kestrane::maintenance
