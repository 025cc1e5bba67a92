// `restore-triggers`: the triggers the last run switched off back on, from the list the run
// kept in the store database, for an operator whose window (and its own list) is gone.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include "cli/commands.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/summary_text.h"
#include "store/error_text.h"
#include "store/open_store.h"
#include "store/stores_file.h"

namespace kestrane::cli {

namespace {

// One store: what was switched on, or what is still off. 0 when nothing stays off.
int restoreStore(const CliOptions& options, const store::Store& store) {
  try {
    store::OpenStore open(store.settings, options.traceFile);
    open.connect();
    platform::installStopSignals();
    store::RestoreOptions restoreOptions;
    restoreOptions.note = [](const std::string& text) { std::cerr << text << '\n'; };
    const store::Restored restored = store::restoreLeftOff(open, restoreOptions);
    std::string text = rollover::describeRestore(restored.outcome);
    const std::string writes = rollover::describeGatedWrites(restored.outcome.writes);
    if (!writes.empty())
      text = text.substr(0, text.size() - writes.size()) + paintedRed(writes, STDOUT_FILENO);
    std::cout << text << '\n';
    return restored.allOn() ? kExitDone : kExitFailed;
  } catch (const std::exception& e) {
    std::cerr << store::errorText(e, store) << '\n';
    return kExitFailed;
  }
}

}  // namespace

void registerRestoreTriggersCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto* command =
      app.add_subcommand("restore-triggers", "重新啟用上次結轉關閉的觸發程序（與索引）");
  auto stores = std::make_shared<std::string>();
  auto only = std::make_shared<std::string>();
  command->add_option("--stores", *stores, "依序處理門市清單檔中的每一家門市");
  command->add_option("--only", *only, "與 --stores 一起用：只處理這些門市（S1,S2）");
  command->callback([&options, &exitCode, stores, only] {
    if (stores->empty()) {
      exitCode = restoreStore(options, storeFor(options));
      return;
    }
    std::vector<store::Store> selected;
    try {
      selected = store::selectStores(
          store::readStoresFile(*stores, {}, settingsFilesFor(options).drivers), *only);
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
      exitCode = kExitUsage;
      return;
    }
    exitCode = kExitDone;
    for (const auto& s : selected) {
      std::cout << "[" << s.name << "] ";
      if (restoreStore(options, s) != kExitDone) exitCode = kExitFailed;
    }
  });
}

}  // namespace kestrane::cli
