// The period end: one parser for the window's edit and the command line.
#include "rollover/period_end.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrane::rollover {
namespace {

TEST(PeriodEnd, AcceptsCalendarDatesAndKnowsTheNextDay) {
  struct Case {
    const char* typed;
    const char* text;
    const char* dayAfter;
  };
  const Case cases[] = {
      {"2004/12/31", "2004/12/31", "2005/01/01"},
      {" 2004/12/31", "2004/12/31", "2005/01/01"},  // eleven characters, ten after the trim
      {"\t2004/12/31\r\n", "2004/12/31", "2005/01/01"},
      {"2024/02/28", "2024/02/28", "2024/02/29"},
      {"2024/02/29", "2024/02/29", "2024/03/01"},
      {"2023/02/28", "2023/02/28", "2023/03/01"},
      {"1900/02/28", "1900/02/28", "1900/03/01"},
      {"2000/02/29", "2000/02/29", "2000/03/01"},
      {"0001/01/01", "0001/01/01", "0001/01/02"},
      {"9998/12/31", "9998/12/31", "9999/01/01"},
  };
  for (const Case& c : cases) {
    const auto end = PeriodEnd::parse(c.typed);
    ASSERT_TRUE(end) << '"' << c.typed << '"';
    EXPECT_EQ(end->text(), c.text);
    EXPECT_EQ(end->dayAfter(), c.dayAfter);
  }
  EXPECT_EQ(PeriodEnd::parse("2004/12/31")->yearMonth(), "200412");
}

TEST(PeriodEnd, RefusesEverythingElse) {
  for (const char* typed : {
           "    /  /  ",  // the untouched edit
           "2004/  /  ",  // year only
           "2004      ",
           "2004/ 1/31",  // an empty month position would sort '2004/01/15' after it
           "2004/12/ 1",  "2004/12/3 ", "2004/12/311", "",
           "2004'12/31",  // nothing but digits and "/" reaches a statement
           "2004/12/3'",  "2004-12-31", "年度結轉/1",
           "2004/02/30",  // no calendar date
           "2023/02/29",  "1900/02/29", "2004/13/01",  "2004/00/10", "2004/04/31", "2004/12/00",
           "0000/12/31",  // no year 0
           "9999/12/31",  // its next day has no four-digit year
           "9999/06/30",  // past the last period end
           "2004/12/31/",
       }) {
    EXPECT_EQ(PeriodEnd::parse(typed), std::nullopt) << '"' << typed << '"';
  }
}

// The warning keeps its own words first, then says what was expected: the form, or that the
// day of a well-formed date does not exist, or the range of period ends.
TEST(PeriodEnd, BadDateTextSaysWhatWasExpected) {
  struct Case {
    const char* typed;
    const char* says;
  };
  const Case cases[] = {
      {"    /  /  ", "請依 yyyy/mm/dd 的格式輸入"},
      {"2004/ 1/31", "請依 yyyy/mm/dd 的格式輸入"},
      {"2004-12-31", "請依 yyyy/mm/dd 的格式輸入"},
      {"31/12/2004", "請依 yyyy/mm/dd 的格式輸入"},
      {"2004/02/30", "2004/02/30 這一天不存在"},
      {" 2023/02/29 ", "2023/02/29 這一天不存在"},
      {"2004/13/01", "2004/13/01 這一天不存在"},
      {"2004/12/00", "2004/12/00 這一天不存在"},
      {"0000/12/31", "0001/01/01 到 9998/12/31 之間"},
      {"9999/12/31", "0001/01/01 到 9998/12/31 之間"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PeriodEnd::parse(c.typed), std::nullopt) << c.typed;
    const std::string text = badDateText(c.typed);
    EXPECT_TRUE(text.starts_with(std::string(kBadDateMessage) + "\n")) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.typed << "\n" << text;
  }
}

}  // namespace
}  // namespace kestrane::rollover
