#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "platform/platform.h"
#include "rollover/period_end.h"
#include "store/archive.h"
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
      const store::ArchiveDone done = store::archivePeriod(store, *periodEnd);
      using State = store::ArchiveDone::State;
      (done.state == State::done ? std::cout : std::cerr) << done.text;
      if (done.state == State::periodClosed) std::cerr << "\n";
      exitCode = done.state == State::done     ? kExitDone
                 : done.state == State::failed ? kExitFailed
                                               : kExitRefused;
    } catch (const std::exception& e) {
      std::cerr << store::errorText(e, store) << "\n";
      exitCode = kExitFailed;
    }
  });
}

}  // namespace kestrane::cli
