#pragma once
// Text helpers shared by the HTML page and its charts.
#include <string>
#include <string_view>

namespace kestrane::report {

// Text safe inside an HTML or SVG element or a quoted attribute: & < > " ' become entities,
// bytes that are not UTF-8 and control characters become U+FFFD (texts come from the database).
std::string escapeHtml(std::string_view text);

// Rounded to `decimals` places with thousands separators: 1234567.891 -> "1,234,567.89".
std::string formatNumber(double value, int decimals);
inline std::string formatCount(long value) {
  return formatNumber(static_cast<double>(value), 0);
}

// "1 小時 2 分 3 秒", "2 分 0 秒", "15 秒".
std::string formatDuration(long seconds);

// The cause of an unmatched row in plain words; the key itself when unknown.
std::string causeText(const std::string& cause);

}  // namespace kestrane::report
