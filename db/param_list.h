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

// The lines of [section] of an ini text, in order, without comments and blank lines; an empty
// list when the section is absent.
std::vector<std::string> parseIniSection(std::string_view text, std::string_view section);

// The section names of an ini text, in order of appearance, each once (compared without case).
std::vector<std::string> iniSectionNames(std::string_view text);

// parseIniSection() on the contents of the file; nullopt when the file cannot be read.
std::optional<std::vector<std::string>> readIniSection(const std::string& path,
                                                       std::string_view section);

}  // namespace kestrane::db
