// kestrane-cli: the carry-forward run and the maintenance actions without a window.
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "platform/text.h"

namespace kestrane::cli {
namespace {

// The help's placeholders in Chinese, its columns padded by display width: CLI11 pads by
// bytes, which would push every line with a Chinese name out of its column.
class ChineseHelp : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool isPositional) const override {
    const std::string name = "  " + make_option_name(opt, isPositional) + make_option_opts(opt);
    const int width = static_cast<int>(get_column_width());
    std::string out = platform::padRight(name, width);
    const std::string description = make_option_desc(opt);
    if (!description.empty()) {
      if (platform::displayWidth(name) >= width) out += "\n" + std::string(width, ' ');
      for (const char c : description) {
        out += c;
        if (c == '\n') out += std::string(width, ' ');
      }
    }
    return out + "\n";
  }

  // A command's arguments by what they are (期末日期, not PERIOD_END), in the help and its
  // usage line alike.
  std::string make_option_name(const CLI::Option* opt, bool isPositional) const override {
    if (!isPositional) return CLI::Formatter::make_option_name(opt, isPositional);
    const std::string name = opt->get_name(true, false);
    for (const auto& [english, chinese] :
         {std::pair{"PERIOD_END", "期末日期"}, {"STORES", "門市清單檔"}, {"PATH", "資料庫檔案"}})
      if (name == english) return chinese;
    return name;
  }

  // What an option takes, and whether it must be given: 「--jobs 整數」, 「期末日期（必填）」.
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    if (opt->get_type_size() == 0) return out;  // a flag takes nothing
    if (!opt->get_positional() && !opt->get_type_name().empty())
      out += " " + valueWord(opt->get_name(false, true), opt->get_type_name());
    if (!opt->get_default_str().empty()) out += "=" + opt->get_default_str();
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " …";
    if (opt->get_required()) out += "（必填）";
    return out;
  }

 private:
  // What an option's value is: by the option where its type says little ("TEXT"), else by
  // CLI11's type name ("INT:POSITIVE").
  static std::string valueWord(const std::string& option, const std::string& type) {
    for (const auto& [name, chinese] : {std::pair{"--stores", "檔案"},
                                        {"--only", "門市"},
                                        {"--notify", "指令"},
                                        {"--drive", "磁碟代號"},
                                        {"--connect-timeout", "秒數"}})
      if (option == name) return chinese;
    if (type == "INT:POSITIVE" || type == "UINT:POSITIVE") return "正整數";
    for (const auto& [english, chinese] : {std::pair{"TEXT", "文字"},
                                           {"INT", "整數"},
                                           {"UINT", "整數"},
                                           {"FLOAT", "數字"},
                                           {"FILE", "檔案"},
                                           {"CMD", "指令"}})
      if (type == english) return chinese;
    return type;
  }
};

}  // namespace

store::SettingsFiles settingsFilesFor(const CliOptions& options) {
  store::SettingsFiles files = store::defaultSettingsFiles();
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
  // The help in Chinese: CLI11's own words, then the groups every command inherits.
  app.formatter(std::make_shared<ChineseHelp>());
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
  app.add_option("--trace", options.traceFile, "把送出的每一道 SQL 以 JSON Lines 寫入這個檔案")
      ->type_name("FILE");
  app.add_option("--stats", options.statsFile,
                 "結轉後把這次的頁面讀寫次數（Firebird 的計數）附加到這個檔案")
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
