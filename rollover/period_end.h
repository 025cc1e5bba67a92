#pragma once
// PeriodEnd: the period-end date as the operator typed it, parsed once where it is typed
// (the window's date edit, the command line) and handed to the phases as this value.
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::rollover {

// The warning of the date check, for every text that is no period end.
inline constexpr const char* kBadDateMessage = "日期格式錯誤.!";

// kBadDateMessage for `typed`, followed by what was expected: the form yyyy/mm/dd, or for a
// date of that form that names no day (2004/02/30), that the day does not exist, or the range
// of period ends the tool takes.
std::string badDateText(std::string_view typed);

class PeriodEnd {
 public:
  // The text trimmed of characters at or below the blank must be yyyy/mm/dd with every digit
  // position filled, a calendar date whose next day still has that form (0001/01/01 to
  // 9998/12/31). Anything else is nullopt: it never reaches a statement literal.
  static std::optional<PeriodEnd> parse(std::string_view typed);

  // "2004/12/31": spliced into the statements and passed to the follow-up program.
  const std::string& text() const { return text_; }
  // "2005/01/01": the new period start.
  const std::string& dayAfter() const { return dayAfter_; }
  // "200412": names the archive of the closed period.
  std::string yearMonth() const { return text_.substr(0, 4) + text_.substr(5, 2); }

  // True when the period end lies after `today` ("yyyy/mm/dd").
  bool after(const std::string& today) const { return text_ > today; }

  friend bool operator==(const PeriodEnd&, const PeriodEnd&) = default;

 private:
  PeriodEnd(std::string text, std::string dayAfter)
      : text_(std::move(text)), dayAfter_(std::move(dayAfter)) {}
  std::string text_;
  std::string dayAfter_;
};

// A date as a store keeps it in PUB_PARAM.BEGIN_DATE: yyyy/mm/dd, or yyyy-mm-dd as some
// stores hold it, a calendar date of the years 0001 to 9999, trimmed. Answers it as
// yyyy/mm/dd, or nullopt. Every period start the tool writes reads back through this.
std::optional<std::string> readStoredDate(std::string_view stored);

// Today's local date as yyyy/mm/dd.
std::string todayText();

}  // namespace kestrane::rollover
