#include "cli/commands.h"

namespace kestrane::cli {

void RegisterBackupCommand(CLI::App&, const CliOptions&, int&) {}

}  // namespace kestrane::cli
