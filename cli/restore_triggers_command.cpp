// `restore-triggers`: the triggers the last run switched off back on, from the list the run
// kept in the store database, for an operator whose window (and its own list) is gone.
#include <exception>
#include <iostream>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"
#include "store/error_text.h"

namespace kestrane::cli {

void registerRestoreTriggersCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command = app.add_subcommand("restore-triggers",
                                     "Switch the triggers the last run switched off back on");
  command->callback([&options, &exitCode] {
    const store::Store store = storeFor(options);
    try {
      Session session(options, store);
      session.connection().connection();
      platform::installStopSignals();
      rollover::IndexSwitchRules rules;
      rules.waitSeconds = rollover::defaultIndexWaitSeconds();
      rules.note = [](const std::string& text) { std::cerr << text << '\n'; };
      std::cout << rollover::restoreLeftOff(session.query(), {}, rules) << '\n';
      exitCode = rollover::indexesLeftOff(session.query()).empty() ? kExitDone : kExitFailed;
    } catch (const std::exception& e) {
      std::cerr << store::errorText(e, store) << '\n';
      exitCode = kExitFailed;
    }
  });
}

}  // namespace kestrane::cli
