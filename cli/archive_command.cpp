/*
 * Registers the archive subcommand, whose callback parses the date, makes the archive from the
 * live store or a backup, and maps the result to an exit code.
 */
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "rollover/period_end.h"
#include "store/archive.h"
#include "store/error_text.h"

namespace kestrane::cli {

void registerArchiveCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  // The callback runs when the command line is parsed, after this function has returned, so it
  // shares ownership of these strings. options and exitCode are held by reference and must outlive
  // that parse.
  auto date = std::make_shared<std::string>();
  auto fromBackup = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "archive", "把門市資料庫複製成封存資料夾中的 POSDATA<yyyymm>.FDB，並逐表核對");
  command->add_option("PERIOD_END", *date, "期末日期 yyyy/mm/dd（決定封存檔名）")->required();
  command->add_option("--from-backup", *fromBackup,
                      "這一期已結轉時：從結轉前的備份檔（.gbk）還原成封存檔，並逐表核對");

  command->callback([date, fromBackup, &options, &exitCode] {
    const auto periodEnd = rollover::PeriodEnd::parse(*date);
    if (!periodEnd) {
      std::cerr << rollover::badDateText(*date) << "\n";
      exitCode = kExitUsage;
      return;
    }
    const store::Store store = storeFor(options);
    try {
      const store::ArchiveDone done =
          fromBackup->empty() ? store::archivePeriod(store, *periodEnd)
                              : store::archiveFromBackup(store, *periodEnd, *fromBackup);
      using State = store::ArchiveDone::State;
      (done.state == State::done ? std::cout : std::cerr) << done.text;
      // Only these two states get their line end here; the text of the others is printed as it
      // comes.
      if (done.state == State::periodClosed || done.state == State::refused) std::cerr << "\n";
      if (done.preCloseBackup)
        std::cerr << "要從這份備份建立封存檔，請執行 kestrane-cli archive " << periodEnd->text()
                  << " --from-backup " << store::shellQuoted(done.preCloseBackup->path) << "\n";
      // Both periodClosed and refused fall through to kExitRefused; kExitFailed covers the failed
      // state and, below, a thrown error.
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
