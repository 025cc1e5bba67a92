// `restore-triggers`: the triggers the last run switched off back on, from the list the run
// kept in the store database, for an operator whose window (and its own list) is gone.
#include <exception>
#include <iostream>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/text.h"
#include "rollover/phases.h"

namespace kestrane::cli {

void registerRestoreTriggersCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command = app.add_subcommand("restore-triggers",
                                     "Switch the triggers the last run switched off back on");
  command->callback([&options, &exitCode] {
    try {
      Session session(options);
      const std::size_t switched = rollover::restoreTriggers(session.query(), {});
      if (switched == 0)
        std::cout << "沒有需要復原的觸發程序：這個資料庫沒有結轉關閉觸發程序的記錄。\n";
      else
        std::cout << "已重新啟用 " << switched << " 個觸發程序。\n";
      exitCode = 0;
    } catch (const std::exception& e) {
      std::cerr << platform::errorBoxText(e.what()) << '\n';
      exitCode = 1;
    }
  });
}

}  // namespace kestrane::cli
