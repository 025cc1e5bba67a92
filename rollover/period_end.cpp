#include "rollover/period_end.h"

#include <chrono>
#include <cstdio>

#include "platform/text.h"

namespace kestrane::rollover {
namespace {

// yyyy/mm/dd with a digit in every position: the statements compare dates as text with the
// stored yyyy/mm/dd, where a blank ('2004/ 1/31') would sort the month's documents out.
bool hasDateForm(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 4 || i == 7 ? c != '/' : (c < '0' || c > '9')) return false;
  }
  return true;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::optional<PeriodEnd> PeriodEnd::parse(std::string_view typed) {
  const std::string_view text = platform::trimmed(typed);
  if (!hasDateForm(text)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{number(text.substr(0, 4))},
                            month{static_cast<unsigned>(number(text.substr(5, 2)))},
                            day{static_cast<unsigned>(number(text.substr(8, 2)))}};
  if (!date.ok() || date.year() < year{1}) return std::nullopt;
  const year_month_day next{sys_days{date} + days{1}};
  // The next day must still be a four-digit year, and the last period end is the last day of
  // 9998, so that every period start it writes is a period end again.
  if (date.year() > year{9998}) return std::nullopt;
  char dayAfter[16];
  std::snprintf(dayAfter, sizeof dayAfter, "%04d/%02u/%02u", static_cast<int>(next.year()),
                static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
  return PeriodEnd(std::string(text), dayAfter);
}

}  // namespace kestrane::rollover
