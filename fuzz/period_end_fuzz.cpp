// The period-end parser: whatever is typed, an accepted value is a ten-character yyyy/mm/dd
// calendar date, and its day after is the next calendar date in the same form.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/text.h"
#include "rollover/period_end.h"

using kestrane::fuzz::check;
using kestrane::rollover::PeriodEnd;

namespace {

bool hasDateForm(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool slash = i == 4 || i == 7;
    if (slash ? s[i] != '/' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

std::chrono::year_month_day dateOf(std::string_view s) {
  const auto n = [&](std::size_t at, std::size_t len) {
    return std::stoi(std::string(s.substr(at, len)));
  };
  return std::chrono::year_month_day{std::chrono::year{n(0, 4)},
                                     std::chrono::month{static_cast<unsigned>(n(5, 2))},
                                     std::chrono::day{static_cast<unsigned>(n(8, 2))}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const auto end = PeriodEnd::parse(typed);
  if (!end) return 0;
  const std::string& text = end->text();
  check(hasDateForm(text), "the text is yyyy/mm/dd", text);
  check(text == kestrane::platform::trimmed(typed), "the text is what was typed, trimmed", text);
  const auto date = dateOf(text);
  check(date.ok() && date.year() >= std::chrono::year{1}, "the text is a calendar date", text);
  check(end->yearMonth() == text.substr(0, 4) + text.substr(5, 2), "yearMonth", text);

  const std::string& after = end->dayAfter();
  check(hasDateForm(after), "the day after is yyyy/mm/dd", after);
  check(after > text, "the day after sorts after the text", after);
  const auto next = dateOf(after);
  check(next.ok() &&
            std::chrono::sys_days{next} == std::chrono::sys_days{date} + std::chrono::days{1},
        "the day after is the next calendar day", after);
  // The new period start is itself a period end a later run accepts (but for the very last).
  const auto again = PeriodEnd::parse(after);
  check(again.has_value() || after == "9999/01/01", "the day after parses", after);
  if (again) check(again->text() == after, "the day after parses to itself", after);
  return 0;
}
