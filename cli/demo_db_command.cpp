// `demo-db PATH [--scale N] [--divisor N]`: a new store database filled with demo documents.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "schema/store_schema.h"

namespace kestrane::cli {
namespace {

// "寫入示範資料 42%（52,000/125,000 筆）": the total is an estimate until the end.
std::string progressLine(long percent, long done, long total) {
  return "寫入示範資料 " + std::to_string(percent) + "%（" + std::to_string(done) + "/" +
         std::to_string(total) + " 筆）";
}

// Refuses a path that already exists; otherwise the schema module fills a new database and reports
// back through the progress lambda. A refusal and a thrown error both give exit status 1, with the
// reason on stderr.
int createDemo(const CliOptions& options, const std::string& path, int scale, int divisor) {
  std::error_code ec;
  // Given an error code this check doesn't throw: a path that can't be examined counts as absent
  // and goes on to the creation.
  if (std::filesystem::exists(path, ec)) {
    std::cerr << "示範資料庫 " << path << " 已存在，不會覆寫：請換一個檔名，或先把這個檔案移走。\n";
    return 1;
  }
  const bool terminal = isatty(STDERR_FILENO) == 1;
  long lastPercent = -1;
  auto progress = [&](long done, long total) {
    // Integer division rounds down, so 999 of 1,000 shows 99; a total of 0 counts as complete
    // instead of dividing by zero.
    const long percent = total > 0 ? done * 100 / total : 100;
    if (percent == lastPercent) return;
    // Off a terminal, one line per tenth is enough.
    const bool newTenth = lastPercent < 0 || percent / 10 != lastPercent / 10;
    // Must come after newTenth, which needs the old value: 19 to 20 starts a new tenth, 20 to 21
    // doesn't.
    lastPercent = percent;
    if (terminal) {
      std::cerr << "\r" << progressLine(percent, done, total) << "\x1b[K" << std::flush;
    } else if (newTenth) {
      std::cerr << progressLine(percent, done, total) << "\n";
    }
  };
  try {
    schema::DemoOptions demo;
    demo.scale = scale;
    demo.divisor = divisor;
    schema::createDemoDatabase(path, demo, settingsFilesFor(options), progress);
    // The redrawn line has no line end of its own; -1 means none was drawn.
    if (terminal && lastPercent >= 0) std::cerr << '\n';
    std::cerr << "已建立示範資料庫 " << path << '\n';
    return 0;
  } catch (const std::exception& e) {
    if (terminal && lastPercent >= 0) std::cerr << '\n';
    std::cerr << "無法建立示範資料庫 " << path
              << "：請確認資料夾存在、可以寫入，且有足夠的磁碟空間，再試一次。\n技術細節："
              << e.what() << '\n';
    return 1;
  }
}

}  // namespace

void registerDemoDbCommand(CLI::App& app, const CliOptions& options, int& exitCode) {
  struct Arguments {
    std::string path;
    int scale = 1;
    int divisor = 1;
  };
  auto arguments = std::make_shared<Arguments>();
  auto* command = app.add_subcommand("demo-db", "建立一個含示範資料的門市資料庫");
  command->add_option("PATH", arguments->path, "要建立的資料庫檔案")->required();
  command->add_option("--scale", arguments->scale, "示範資料的每項筆數乘以此數")
      ->check(CLI::PositiveNumber);
  command
      ->add_option("--divisor", arguments->divisor, "除倉庫外每項筆數除以此數（測試用的小資料庫）")
      ->check(CLI::PositiveNumber);
  // Runs during parsing, after this function has returned, so it shares ownership of the
  // arguments; options and exitCode are references and must outlive the parse.
  command->callback([&options, &exitCode, arguments] {
    exitCode = createDemo(options, arguments->path, arguments->scale, arguments->divisor);
  });
}

}  // namespace kestrane::cli
