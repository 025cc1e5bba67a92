#include "maintenance/backup.h"

#include "platform/platform.h"

namespace kestrane::maintenance {

BackupEnvironment defaultBackupEnvironment() {
  return {platform::programFolder(), [] { return std::chrono::system_clock::now(); },
          [](const std::string& cmd, const std::map<std::string, std::string>& env) {
            platform::startProgram(cmd, env);
          }};
}

void Backup(platform::Dialogs&, const db::ParamList&, const BackupEnvironment&) {}

}  // namespace kestrane::maintenance
