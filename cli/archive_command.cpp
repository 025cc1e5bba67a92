#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "maintenance/archive.h"
#include "platform/platform.h"
#include "rollover/period_end.h"
#include "store/close.h"
#include "store/error_text.h"

namespace kestrane::cli {

void registerArchiveCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  auto date = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "archive", "把門市資料庫複製成封存資料夾中的 POSDATA<yyyymm>.FDB，並逐表核對");
  command->add_option("PERIOD_END", *date, "期末日期 yyyy/mm/dd（決定封存檔名）")->required();

  command->callback([date, &options, &exitCode] {
    const auto periodEnd = rollover::PeriodEnd::parse(*date);
    if (!periodEnd) {
      std::cerr << rollover::badDateText(*date) << "\n";
      exitCode = kExitUsage;
      return;
    }
    const store::Store store = storeFor(options);
    try {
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
      std::cerr << store::errorText(e, store) << "\n";
      exitCode = kExitFailed;
    }
  });
}

}  // namespace kestrane::cli
