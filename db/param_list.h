#pragma once
// The connection's parameter list: ordered "key=value" lines, keys compared without case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::db {

class ParamList {
 public:
  ParamList() = default;
  explicit ParamList(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  const std::vector<std::string>& lines() const { return lines_; }
  void setLines(std::vector<std::string> lines) { lines_ = std::move(lines); }

  // The value after the first "=" of the first line whose key matches; nullopt if none.
  std::optional<std::string> find(std::string_view key) const;
  // find(), with "" for a missing key.
  std::string value(std::string_view key) const { return find(key).value_or(std::string()); }
  // Replaces the value of an existing key, or appends "key=value".
  void set(std::string_view key, std::string_view value);

 private:
  std::vector<std::string> lines_;
};

// An ini text read as a Windows editor may write it: a UTF-8 byte-order mark before the first
// line is not part of it, lines end in LF or CR LF, and blanks around a line, a section name,
// a key and a value are not part of them.

// One section of an ini text, where it stands in the text.
struct IniSection {
  std::string name;      // between the brackets, without the blanks around it
  std::size_t line = 0;  // 1-based line of "[name]"; 0 for the lines before any section
  bool closed = true;    // false: its line has no "]" (the name is the rest of the line)
  struct Line {
    std::string text;  // without the blanks around it
    std::size_t number = 0;
  };
  std::vector<Line> lines;  // the lines that are neither blank nor comments (";", "#")
};

// Every section in order of appearance, one pass over the text; a name that appears twice
// gives two sections. Lines before the first section, when there are any, come first as a
// section with line 0 and no name.
std::vector<IniSection> parseIni(std::string_view text);

// A section's "key=value" lines as a parameter list reads them: the blanks around the key and
// around the value are not part of them (as Windows reads an ini file).
std::vector<std::string> iniParamLines(const IniSection& section);

// The lines of [section] of an ini text, in order, without comments and blank lines; an empty
// list when the section is absent. The name is compared without case; the lines of every
// section of that name are given.
std::vector<std::string> parseIniSection(std::string_view text, std::string_view section);

// The section names of an ini text, in order of appearance, each once (compared without case).
std::vector<std::string> iniSectionNames(std::string_view text);

// parseIniSection() on the contents of the file; nullopt when the file cannot be read.
std::optional<std::vector<std::string>> readIniSection(const std::string& path,
                                                       std::string_view section);

}  // namespace kestrane::db
