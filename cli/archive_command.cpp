#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "maintenance/archive.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/period_end.h"
#include "store/close.h"

namespace kestrane::cli {

void registerArchiveCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto date = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "archive", "Copy the store database to POSDATA<yyyymm>.FDB in the archive folder, verified");
  command->add_option("PERIOD_END", *date, "Period end yyyy/mm/dd: names the archive")->required();

  command->callback([date, &options, &exitCode] {
    const auto periodEnd = rollover::PeriodEnd::parse(*date);
    if (!periodEnd) {
      std::cerr << rollover::kBadDateMessage << "\n";
      exitCode = kExitUsage;
      return;
    }
    try {
      const store::Store store = storeFor(options);
      if (const auto refusal = store::archiveAfterCloseRefusal(store, *periodEnd)) {
        std::cerr << *refusal << "\n";
        exitCode = kExitRefused;
        return;
      }
      const maintenance::ArchiveRequest request{periodEnd->yearMonth(), store.params(),
                                                store.password(),       store.settings,
                                                store.programFolder,    store.storeArchiveFolder()};
      const auto result = maintenance::makeArchive(request, nullptr);
      (result.outcome == maintenance::ArchiveOutcome::Done ? std::cout : std::cerr)
          << maintenance::archiveReport(result);
      switch (result.outcome) {
        case maintenance::ArchiveOutcome::Done:
          exitCode = kExitDone;
          break;
        case maintenance::ArchiveOutcome::Failed:
          exitCode = kExitFailed;
          break;
        case maintenance::ArchiveOutcome::Exists:
          exitCode = kExitRefused;
          break;
      }
    } catch (const std::exception& e) {
      std::cerr << platform::errorBoxText(e.what()) << "\n";
      exitCode = kExitFailed;
    }
  });
}

}  // namespace kestrane::cli
