#include "db/param_list.h"

#include "db/error.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace kestrane::db {

std::optional<std::string> ParamList::find(std::string_view key) const {
  for (const auto& line : lines_) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (platform::equalNoCase(std::string_view(line).substr(0, eq), key))
      return line.substr(eq + 1);
  }
  return std::nullopt;
}

void ParamList::set(std::string_view key, std::string_view value) {
  for (auto& line : lines_) {
    auto eq = line.find('=');
    if (eq != std::string::npos &&
        platform::equalNoCase(std::string_view(line).substr(0, eq), key)) {
      line = line.substr(0, eq + 1) + std::string(value);
      return;
    }
  }
  lines_.push_back(std::string(key) + "=" + std::string(value));
}

std::vector<std::string> parseIniSection(std::string_view text, std::string_view section) {
  std::vector<std::string> lines;
  bool inSection = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto line = platform::trimmed(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      inSection = close != std::string_view::npos &&
                  platform::equalNoCase(line.substr(1, close - 1), section);
      continue;
    }
    if (inSection) lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> iniSectionNames(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = platform::trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() != '[') continue;
    const auto close = line.find(']');
    if (close == std::string_view::npos) continue;
    const std::string name(platform::trimmed(line.substr(1, close - 1)));
    bool seen = false;
    for (const auto& n : names) seen = seen || platform::equalNoCase(n, name);
    if (!seen) names.push_back(name);
  }
  return names;
}

std::optional<std::vector<std::string>> readIniSection(const std::string& path,
                                                       std::string_view section) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw Error("設定檔 " + path + " 是一個資料夾，不是設定檔：請指定資料夾裡的設定檔（例如 " +
                (std::filesystem::path(path) / "dbxconnections.ini").string() + "）。");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parseIniSection(text, section);
}

}  // namespace kestrane::db
