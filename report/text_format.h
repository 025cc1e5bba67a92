#pragma once
// Text helpers shared by the HTML page and its charts.
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::report {

// Text safe inside an HTML or SVG element or a quoted attribute: & < > " ' become entities,
// bytes that are not UTF-8 and control characters become U+FFFD (texts come from the database).
std::string escapeHtml(std::string_view text);

// `text` as a quoted CSS string that nothing can end early: letters, digits and blanks stay,
// every other character becomes a code-point escape ("\\53f0 "); bytes that are not UTF-8
// become U+FFFD.
std::string cssString(std::string_view text);

// Rounded to `decimals` places with thousands separators: 1234567.891 -> "1,234,567.89".
std::string formatNumber(double value, int decimals);
inline std::string formatCount(long value) {
  return formatNumber(static_cast<double>(value), 0);
}

// A clock's reading of a length of time, rounded to the second: 75 s as "1:15" ("01:15" with
// `twoDigitMinutes`), 3725 s as "1:02:05".
std::string clockText(double seconds, bool twoDigitMinutes = false);

// "1 小時 2 分 3 秒", "2 分 0 秒", "15 秒".
std::string formatDuration(long seconds);

// Rounded like formatNumber, with "+" before a positive figure: what a row adds to a difference.
std::string formatEffect(double value, int decimals);

// Why a row of `kind` is not carried one to one, in plain words (`rows`: how many rows hold its
// id, for the causes about two rows); the key itself when unknown.
std::string causeText(const std::string& kind, const std::string& cause, long rows);

// `text` broken into lines of at most `columns` terminal columns (CJK characters take two):
// at a blank, or between two characters of which one is wide, never before a closing mark
// (「，」「。」「）」…) nor after an opening one; a run of other characters (a number, an id, a
// path) is never broken, so a line holding one longer than the room is wider. Lines after the
// first start with `indent`.
std::vector<std::string> wrapWidth(std::string_view text, int columns,
                                   std::string_view indent = {});

}  // namespace kestrane::report
