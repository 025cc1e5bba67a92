// Rows 38 to 44: the closing figures of the scratch tables written back as opening balances,
// one column per statement, then the new period start; row 46's follow-up program.
#include <string>

#include "db/statement_block.h"
#include "rollover/phases.h"

namespace kestrane::rollover {

void openingStock(db::SQLQuery& query) {
  db::ExecStatement(query,
                    {"UPDATE STORE_QTY SET BEFORE_QTY = (SELECT NOW_QTY FROM TMP_STORE_QTY "
                     "WHERE STOCK_ID = STORE_QTY.STOCK_ID AND PROD_ID = STORE_QTY.PROD_ID) "});
}

void openingCost(db::SQLQuery& query) {
  db::ExecStatement(query, {"UPDATE PRODUCT SET FIRST_COST = (SELECT NEAR_AVGCOST FROM TMP_PRODUCT "
                            "WHERE PROD_ID = PRODUCT.PROD_ID) "});
}

// The four balances in one round trip, each statement's text unchanged.
void openingPartners(db::SQLQuery& query) {
  db::ExecTogether(query, {{"UPDATE PROVIDER SET BEFORE_NOTPAY = (SELECT NOTPAY FROM TMP_PROVIDER "
                            "WHERE PROVIDER_ID = PROVIDER.PROVIDER_ID) "},
                           {"UPDATE PROVIDER SET BEFORE_ADVPAY = (SELECT ADVPAY FROM TMP_PROVIDER "
                            "WHERE PROVIDER_ID = PROVIDER.PROVIDER_ID) "},
                           {"UPDATE CUSTOMER SET BEFORE_NOTREC = (SELECT NOTREC FROM TMP_CUST "
                            "WHERE CUST_ID = CUSTOMER.CUST_ID) "},
                           {"UPDATE CUSTOMER SET BEFORE_ADVREC = (SELECT ADVREC FROM TMP_CUST "
                            "WHERE CUST_ID = CUSTOMER.CUST_ID) "}});
}

void openingPoints(db::SQLQuery& query) {
  db::ExecStatement(query, {"UPDATE MEMBER SET BEFORE_POINT = (SELECT END_POINT FROM TMP_MEMBER "
                            "WHERE MEMBER_ID = MEMBER.MEMBER_ID) "});
}

void openingAmounts(db::SQLQuery& query) {
  db::ExecStatement(query, {"UPDATE MEMBER SET BEFORE_AMT = (SELECT END_AMT FROM TMP_MEMBER2 "
                            "WHERE MEMBER_ID = MEMBER.MEMBER_ID) "});
}

// Only cards the stored-value snapshot knows are written; a member without a card keeps its
// value.
void openingStoredValue(db::SQLQuery& query) {
  db::ExecTogether(query, {{
                               "UPDATE MEMBER SET BEFORE_CASH = (SELECT END_CASH FROM TMP_MEMBER3 "
                               "WHERE SUBCARD_ID = MEMBER.CARD_ID) ",
                               " WHERE CARD_ID IN (SELECT SUBCARD_ID FROM TMP_MEMBER3) ",
                           },
                           {
                               "UPDATE VIPCARD_SUB SET BEFORE_CASH = (SELECT END_CASH FROM "
                               "TMP_MEMBER3 WHERE SUBCARD_ID = VIPCARD_SUB.SUBCARD_ID) ",
                               " WHERE SUBCARD_ID IN (SELECT SUBCARD_ID FROM TMP_MEMBER3) ",
                           }});
}

// The new period start is the period end's next day, worked out when the date was typed.
void newPeriodStart(db::SQLQuery& query, const PeriodEnd& end) {
  db::ExecWithParam(query, {"UPDATE PUB_PARAM SET BEGIN_DATE = :BEGIN_DATE "}, "BEGIN_DATE",
                    db::Value(end.dayAfter()));
}

std::string followUpCommandLine(const std::string& programFolder, const PeriodEnd& end) {
  return programFolder + "Pellworth.exe " + end.text();
}

}  // namespace kestrane::rollover
