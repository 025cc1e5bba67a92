#include "platform/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace kestrane::platform {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The next character of `text` from `at`: its bytes and its columns (a byte that starts no
// valid UTF-8 character is one column).
std::pair<std::size_t, int> nextCharacter(std::string_view text, std::size_t at) {
  utf8proc_int32_t code = 0;
  const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &code);
  if (length <= 0) return {1, 1};
  return {static_cast<std::size_t>(length), std::max(0, utf8proc_charwidth(code))};
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string errorBoxText(const std::string& message) {
  // Compared as a byte: every byte of a multi-byte UTF-8 character comes after ".".
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

int displayWidth(std::string_view text) {
  int columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [bytes, width] = nextCharacter(text, at);
    at += bytes;
    columns += width;
  }
  return columns;
}

std::string fitToWidth(std::string_view text, int columns) {
  if (displayWidth(text) <= columns) return std::string(text);
  constexpr std::string_view kEllipsis = "…";
  const int room = columns - displayWidth(kEllipsis);
  if (room < 0) return {};
  std::size_t at = 0;
  int used = 0;
  while (at < text.size()) {
    const auto [bytes, width] = nextCharacter(text, at);
    if (used + width > room) break;
    at += bytes;
    used += width;
  }
  return std::string(text.substr(0, at)) + std::string(kEllipsis);
}

std::string padRight(std::string_view text, int columns) {
  return std::string(text) + std::string(std::max(0, columns - displayWidth(text)), ' ');
}

std::string padLeft(std::string_view text, int columns) {
  return std::string(std::max(0, columns - displayWidth(text)), ' ') + std::string(text);
}

}  // namespace kestrane::platform
