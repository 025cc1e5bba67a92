// kestrane-cli: the carry-forward run and the maintenance actions without a window.
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "db/sql_connection.h"

namespace kestrane::cli {

db::SettingsFiles settingsFilesFor(const CliOptions& options) {
  db::SettingsFiles files = db::defaultSettingsFiles();
  if (!options.connectionsFile.empty()) files.connections = options.connectionsFile;
  return files;
}

store::Store storeFor(const CliOptions& options) {
  return store::singleStore(settingsFilesFor(options));
}

}  // namespace kestrane::cli

int main(int argc, char** argv) {
  using namespace kestrane::cli;
  CLI::App app{"Kestrane 門市資料庫年度結轉", "kestrane-cli"};
  app.require_subcommand(1);
  // The help in Chinese: CLI11's own words, then the groups every command inherits. Value
  // placeholders stay ASCII: CLI11 pads its columns by bytes.
  const auto formatter = app.get_formatter();
  for (const auto& [word, chinese] : {std::pair{"Usage", "用法"},
                                      {"OPTIONS", "選項"},
                                      {"SUBCOMMAND", "命令"},
                                      {"SUBCOMMANDS", "命令"},
                                      {"Positionals", "參數"}})
    formatter->label(word, chinese);
  app.option_defaults()->group("選項");
  app.group("命令");
  app.set_help_flag("-h,--help", "顯示這份說明後結束");
  app.set_version_flag("--version", std::string("kestrane-cli ") + KESTRANE_VERSION,
                       "顯示版本後結束");
  app.footer(
      "結束碼：0 完成；1 失敗，沒有遺失任何資料；2 日期或用法錯誤；3 被保護條件拒絕或未確認。");

  CliOptions options;
  app.add_option("--connections", options.connectionsFile,
                 "連線設定檔（優先於 KESTRANE_CONNECTIONS_FILE）")
      ->type_name("FILE");
  app.add_option("--trace", options.traceFile, "把送出的每一道 SQL 以 JSON Lines 寫入 FILE")
      ->type_name("FILE");
  app.add_option("--stats", options.statsFile,
                 "結轉後把這次的頁面讀寫次數（Firebird 的計數）附加到 FILE")
      ->type_name("FILE");

  int exitCode = 0;
  registerRunCommand(app, options, exitCode);
  registerPreviewCommand(app, options, exitCode);
  registerDemoDbCommand(app, options, exitCode);
  registerRestoreTriggersCommand(app, options, exitCode);
  registerBackupCommand(app, options, exitCode);
  registerArchiveCommand(app, options, exitCode);
  registerBatchCommand(app, options, exitCode);

  // A command's own help flag was made before the group above reached it.
  for (CLI::App* command : app.get_subcommands({}))
    if (CLI::Option* help = command->get_help_ptr()) help->group("選項");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);  // prints what is wrong
    return kExitUsage;
  }
  return exitCode;
}
