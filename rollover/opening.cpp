// Rows 38 to 44: the closing figures of the scratch tables written back as opening balances,
// one column per statement, then the new period start; row 46's follow-up program.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "db/error.h"
#include "rollover/phases.h"

namespace kestrane::rollover {

void OpeningStock(db::SQLQuery& query) {
  db::ExecStatement(query,
                    {"UPDATE STORE_QTY SET BEFORE_QTY = (SELECT NOW_QTY FROM TMP_STORE_QTY "
                     "WHERE STOCK_ID = STORE_QTY.STOCK_ID AND PROD_ID = STORE_QTY.PROD_ID) "});
}

void OpeningCost(db::SQLQuery& query) {
  db::ExecStatement(query, {"UPDATE PRODUCT SET FIRST_COST = (SELECT NEAR_AVGCOST FROM TMP_PRODUCT "
                            "WHERE PROD_ID = PRODUCT.PROD_ID) "});
}

void OpeningPartners(db::SQLQuery& query) {
  db::ExecStatement(query, {"UPDATE PROVIDER SET BEFORE_NOTPAY = (SELECT NOTPAY FROM TMP_PROVIDER "
                            "WHERE PROVIDER_ID = PROVIDER.PROVIDER_ID) "});
  db::ExecStatement(query, {"UPDATE PROVIDER SET BEFORE_ADVPAY = (SELECT ADVPAY FROM TMP_PROVIDER "
                            "WHERE PROVIDER_ID = PROVIDER.PROVIDER_ID) "});
  db::ExecStatement(query, {"UPDATE CUSTOMER SET BEFORE_NOTREC = (SELECT NOTREC FROM TMP_CUST "
                            "WHERE CUST_ID = CUSTOMER.CUST_ID) "});
  db::ExecStatement(query, {"UPDATE CUSTOMER SET BEFORE_ADVREC = (SELECT ADVREC FROM TMP_CUST "
                            "WHERE CUST_ID = CUSTOMER.CUST_ID) "});
}

void OpeningPoints(db::SQLQuery& query) {
  db::ExecStatement(query, {"UPDATE MEMBER SET BEFORE_POINT = (SELECT END_POINT FROM TMP_MEMBER "
                            "WHERE MEMBER_ID = MEMBER.MEMBER_ID) "});
}

void OpeningAmounts(db::SQLQuery& query) {
  db::ExecStatement(query, {"UPDATE MEMBER SET BEFORE_AMT = (SELECT END_AMT FROM TMP_MEMBER2 "
                            "WHERE MEMBER_ID = MEMBER.MEMBER_ID) "});
}

// Only cards the stored-value snapshot knows are written; a member without a card keeps its
// value.
void OpeningStoredValue(db::SQLQuery& query) {
  db::ExecStatement(query, {
                               "UPDATE MEMBER SET BEFORE_CASH = (SELECT END_CASH FROM TMP_MEMBER3 "
                               "WHERE SUBCARD_ID = MEMBER.CARD_ID) ",
                               " WHERE CARD_ID IN (SELECT SUBCARD_ID FROM TMP_MEMBER3) ",
                           });
  db::ExecStatement(query, {
                               "UPDATE VIPCARD_SUB SET BEFORE_CASH = (SELECT END_CASH FROM "
                               "TMP_MEMBER3 WHERE SUBCARD_ID = VIPCARD_SUB.SUBCARD_ID) ",
                               " WHERE SUBCARD_ID IN (SELECT SUBCARD_ID FROM TMP_MEMBER3) ",
                           });
}

// The date is worked out before anything is sent, so a period end that is no calendar date
// leaves BEGIN_DATE untouched.
void NewPeriodStart(db::SQLQuery& query, const std::string& periodEnd) {
  const std::string beginDate = DayAfter(periodEnd);
  db::ExecWithParam(query, {"UPDATE PUB_PARAM SET BEGIN_DATE = :BEGIN_DATE "}, "BEGIN_DATE",
                    db::Value(beginDate));
}

namespace {

// The period end is read year/month/day: blanks may stand before a number or a separator,
// and after the day one more "/" and blanks; nothing else.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool number(int& value) {
    skipBlanks();
    const std::size_t start = pos_;
    long n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (n < 100000) n = n * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    value = static_cast<int>(n);
    return pos_ > start;
  }
  bool separator() {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '/') {
      ++pos_;
      return true;
    }
    return false;
  }
  bool atEnd() {
    skipBlanks();
    return pos_ == text_.size();
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string DayAfter(const std::string& periodEnd) {
  DateScanner scan(periodEnd);
  int y = 0, m = 0, d = 0;
  bool read =
      scan.number(y) && scan.separator() && scan.number(m) && scan.separator() && scan.number(d);
  if (read) {
    scan.separator();  // one closing "/" is allowed
    read = scan.atEnd();
  }
  using namespace std::chrono;
  if (!read || y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31 ||
      !year_month_day{year{y}, month{unsigned(m)}, day{unsigned(d)}}.ok())
    throw Error("'" + periodEnd + "' is not a valid date");
  const year_month_day next{sys_days{year{y} / m / d} + days{1}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(next.year()),
                static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
  return text;
}

std::string FollowUpCommandLine(const std::string& programFolder, const std::string& periodEnd) {
  return programFolder + "Pellworth.exe " + periodEnd;
}

}  // namespace kestrane::rollover
