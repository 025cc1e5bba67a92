#include "rollover/period_end.h"

#include <chrono>
#include <cstdio>

#include "platform/platform.h"
#include "platform/text.h"

namespace kestrane::rollover {
namespace {

// yyyy/mm/dd with a digit in every position: the statements compare dates as text with the
// stored yyyy/mm/dd, where a blank ('2004/ 1/31') would sort the month's documents out.
bool hasDateForm(std::string_view text, char separator = '/') {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 4 || i == 7 ? c != separator : (c < '0' || c > '9')) return false;
  }
  return true;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::chrono::year_month_day dateOf(std::string_view text) {
  using namespace std::chrono;
  return year_month_day{year{number(text.substr(0, 4))},
                        month{static_cast<unsigned>(number(text.substr(5, 2)))},
                        day{static_cast<unsigned>(number(text.substr(8, 2)))}};
}

std::string slashed(const std::chrono::year_month_day& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

}  // namespace

std::optional<std::string> readStoredDate(std::string_view stored) {
  const std::string_view text = platform::trimmed(stored);
  if (!hasDateForm(text, '/') && !hasDateForm(text, '-')) return std::nullopt;
  const auto date = dateOf(text);
  if (!date.ok() || date.year() < std::chrono::year{1}) return std::nullopt;
  return slashed(date);
}

std::string todayText() {
  return platform::localTimeText(std::chrono::system_clock::now(), "%Y/%m/%d");
}

std::string badDateText(std::string_view typed) {
  const std::string_view text = platform::trimmed(typed);
  std::string line = std::string(kBadDateMessage) + "\n";
  if (!hasDateForm(text))
    return line + "期末日期請依 yyyy/mm/dd 的格式輸入：四位數的年、兩位數的月和日，以「/」分隔" +
           "（例如 2004/12/31）。";
  const std::chrono::year_month_day date = dateOf(text);
  if (!date.ok())
    return line + std::string(text) + " 這一天不存在：請輸入月曆上有的日期（yyyy/mm/dd，例如 " +
           "2004/12/31）。";
  return line + "期末日期須在 0001/01/01 到 9998/12/31 之間（新的期初日期是它的下一天）。";
}

std::optional<PeriodEnd> PeriodEnd::parse(std::string_view typed) {
  const std::string_view text = platform::trimmed(typed);
  if (!hasDateForm(text)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date = dateOf(text);
  // The last period end is the last day of 9998: every period start it writes is a period end
  // again.
  if (!date.ok() || date.year() < year{1} || date.year() > year{9998}) return std::nullopt;
  const std::string dayAfter = slashed(year_month_day{sys_days{date} + days{1}});
  // The day after is the next period start: one the tool could not read back would leave a
  // store that looks never carried forward, open to the same close again.
  if (readStoredDate(dayAfter) != dayAfter) return std::nullopt;
  return PeriodEnd(std::string(text), dayAfter);
}

}  // namespace kestrane::rollover
