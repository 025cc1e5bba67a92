/*
 * Looks up and changes "key=value" lines, and reads such lines from INI text. parseIni does the
 * one pass over the text and keeps line numbers and unclosed headers; the functions after it
 * select from its sections, and readIniSection adds the file access. Keys and section names are
 * compared without regard to case. Lookups by section name pass over unclosed headers and lines
 * that stand before the first header.
 */
#include "db/param_list.h"

#include "db/error.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/text.h"

namespace kestrane::db {

// The first matching line wins, and the value is everything after the first "=": "A=B=C" gives
// "B=C" for A. Lines without "=" are skipped.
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
      // The key keeps the spelling it had in the line; only the value changes.
      line = line.substr(0, eq + 1) + std::string(value);
      return;
    }
  }
  lines_.push_back(std::string(key) + "=" + std::string(value));
}

std::vector<IniSection> parseIni(std::string_view text) {
  // A UTF-8 byte order mark would otherwise stick to the first line and hide a "[" there.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<IniSection> sections;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto end = text.find('\n');
    const auto line = platform::trimmed(text.substr(0, end));
    // The last line may lack a newline; the text is then emptied, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header without "]" still ends the section before it, as it always has.
      const auto close = line.find(']');
      const auto name =
          close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      sections.push_back(
          {std::string(platform::trimmed(name)), number, close != std::string_view::npos, {}});
      continue;
    }
    if (sections.empty()) sections.push_back({});
    sections.back().lines.push_back({std::string(line), number});
  }
  return sections;
}

// Trims both sides of the first "=", so "Key = a b" becomes "Key=a b", the form in which
// ParamList::find matches keys exactly up to case.
std::vector<std::string> iniParamLines(const IniSection& section) {
  std::vector<std::string> lines;
  for (const auto& line : section.lines) {
    const auto eq = line.text.find('=');
    if (eq == std::string::npos) {
      lines.push_back(line.text);
      continue;
    }
    const std::string_view text = line.text;
    lines.push_back(std::string(platform::trimmed(text.substr(0, eq))) + "=" +
                    std::string(platform::trimmed(text.substr(eq + 1))));
  }
  return lines;
}

std::vector<std::string> parseIniSection(std::string_view text, std::string_view section) {
  std::vector<std::string> lines;
  // Sections that repeat a name are joined in the order of the text.
  for (const IniSection& s : parseIni(text))
    if (s.line > 0 && s.closed && platform::equalNoCase(s.name, platform::trimmed(section)))
      for (auto& line : iniParamLines(s)) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> iniSectionNames(std::string_view text) {
  std::vector<std::string> names;
  std::set<std::string> seen;  // lower-cased
  for (const IniSection& s : parseIni(text)) {
    if (s.line == 0 || !s.closed) continue;
    std::string key = s.name;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // [Main] and a later [MAIN] give one name, "Main", as first written.
    if (seen.insert(key).second) names.push_back(s.name);
  }
  return names;
}

std::optional<std::vector<std::string>> readIniSection(const std::string& path,
                                                       std::string_view section) {
  std::error_code ec;
  // Checked before opening, because on some platforms a folder opens as a stream and would read as
  // empty. The error code overload keeps a failed check from throwing.
  if (std::filesystem::is_directory(path, ec))
    throw DbError(ErrorKind::settingsFolder,
                  "Settings file \"" + path + "\" is a folder, not a file.");
  std::ifstream in(path, std::ios::binary);
  // No value means the file could not be opened; a file without the section gives an empty list.
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parseIniSection(text, section);
}

}  // namespace kestrane::db
