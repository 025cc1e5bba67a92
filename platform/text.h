#pragma once
// The text helpers every layer shares: one meaning of "blank" and of "same key".
#include <string>
#include <string_view>

namespace kestrane::platform {

// A character at or below the blank: controls, line ends, tabs and the blank itself.
inline bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Without the characters at or below the blank (controls, line ends, tabs, blanks) at both
// ends: how typed dates, settings values and script statements are trimmed.
std::string_view trimmed(std::string_view text);

// Without the blanks that pad a fixed-width catalog name (CHAR columns) on the right.
std::string_view withoutTrailingBlanks(std::string_view text);

// Equal but for the case of ASCII letters: settings keys, parameter and field names.
bool equalNoCase(std::string_view a, std::string_view b);

// Columns a UTF-8 text takes on a terminal: East Asian wide characters (CJK, full-width forms)
// take two, combining marks none, everything else one.
int displayWidth(std::string_view utf8);
// The longest start of `utf8` that takes at most `columns` columns, cut between characters.
std::string_view fitWidth(std::string_view utf8, int columns);
// `utf8` padded with blanks to `columns` columns (left-aligned), or right-aligned.
std::string padRight(std::string_view utf8, int columns);
std::string padLeft(std::string_view utf8, int columns);

// The error box's text: "." appended when the last character comes after "." in character
// order (so a message ending in ".", "!" or a blank gets nothing).
std::string errorBoxText(const std::string& message);

}  // namespace kestrane::platform
