// `restore-triggers`: every user trigger of the store database back on, for an operator
// whose window (and its list of suspended triggers) is gone after a run.
#include <exception>
#include <iostream>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/text.h"
#include "rollover/phases.h"

namespace kestrane::cli {

void registerRestoreTriggersCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command =
      app.add_subcommand("restore-triggers", "Switch every user trigger of the database on");
  command->callback([&options, &exitCode] {
    try {
      Session session(options);
      for (const std::string& name : rollover::restoreAllUserTriggers(session.query())) {
        std::cout << name << '\n';
      }
      exitCode = 0;
    } catch (const std::exception& e) {
      std::cerr << platform::errorBoxText(e.what()) << '\n';
      exitCode = 1;
    }
  });
}

}  // namespace kestrane::cli
