/*
 * Trims and compares text byte by byte, and measures UTF-8 text in terminal columns. The width
 * helpers share one path: a code point is decoded at a byte offset, given its column count, and
 * the offset moves on by the decoded length; padding builds on the same measure. No state is kept.
 * A returned string_view is a part of the caller's text, which must outlive it.
 */
#include "platform/text.h"

#include <utility>

#include <algorithm>

namespace kestrane::platform {
namespace {

// ASCII letters only, whatever the locale, so the bytes of multi-byte characters are compared
// unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

namespace {

// The code point at `i` and its length in bytes (a broken sequence counts as one byte).
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t length = c < 0x80           ? 1
                       : (c >> 5) == 0x6  ? 2
                       : (c >> 4) == 0xE  ? 3
                       : (c >> 3) == 0x1E ? 4
                                          : 1;
  // A sequence cut off by the end of the text falls back to one byte, which keeps the loop below
  // inside the text.
  if (i + length > s.size()) return {c, 1};
  // Keeps the lead byte's payload bits: for E4 B8 AD the mask is 0x7F >> 3 = 0x0F, so the point
  // starts as 4 and ends as 0x4E2D.
  char32_t point = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return {c, 1};
    point = (point << 6) | (next & 0x3F);
  }
  return {point, length};
}

int columnsOf(char32_t c) {
  if (c == 0 || (c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F)) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

int displayWidth(std::string_view utf8) {
  int width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto [point, length] = decode(utf8, i);
    width += columnsOf(point);
    i += length;
  }
  return width;
}

std::string_view fitWidth(std::string_view utf8, int columns) {
  int width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto [point, length] = decode(utf8, i);
    // A wide character is never split: in 3 columns, two wide characters leave only the first, 2
    // columns wide.
    if (width + columnsOf(point) > columns) return utf8.substr(0, i);
    width += columnsOf(point);
    i += length;
  }
  return utf8;
}

std::string padRight(std::string_view utf8, int columns) {
  const int width = displayWidth(utf8);
  // Text already wider than `columns` comes back whole, not cut.
  return std::string(utf8) + std::string(width < columns ? columns - width : 0, ' ');
}

std::string padLeft(std::string_view utf8, int columns) {
  const int width = displayWidth(utf8);
  return std::string(width < columns ? columns - width : 0, ' ') + std::string(utf8);
}

}  // namespace kestrane::platform
