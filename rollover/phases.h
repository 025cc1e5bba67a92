#pragma once
// The phases of the run. Each sends its statements through the runner on SQLQuery1.
#include <string>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_query.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

// Row 0: VIEW_000 and TMP_STORE_QTY. viewLines is the run's list for the view's text.
void stockSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd,
                   std::vector<std::string>& viewLines);
// Row 1: TMP_PRODUCT and both cost passes through CDS_Query.
void costSnapshot(db::SQLQuery& query, db::ClientDataSet& cds, const PeriodEnd& periodEnd);
// Rows 3, 4, 5: TMP_MEMBER, TMP_MEMBER2, TMP_MEMBER3.
void memberPointsSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);
void memberAmountsSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);
void storedValueSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);
// Rows 6 and 8: TMP_PROVIDER, TMP_CUST.
void vendorSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);
void customerSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);

// Row 10: every user trigger inactive, names kept in `suspended`. Button1Click: back on.
void suspendTriggers(db::SQLQuery& query, std::vector<std::string>& suspended);
void restoreTriggers(db::SQLQuery& query, const std::vector<std::string>& suspended);
// For an operator whose window is gone after a run: every user trigger back on. Returns the
// names it switched.
std::vector<std::string> restoreAllUserTriggers(db::SQLQuery& query);

// Rows 11 to 36: purge group 1..25 (groups 24 and 25 both run in row 36).
void purgeGroup(db::SQLQuery& query, const PeriodEnd& periodEnd, int group);

// Rows 38 to 44: the write-backs and the new period start.
void openingStock(db::SQLQuery& query);
void openingCost(db::SQLQuery& query);
void openingPartners(db::SQLQuery& query);
void openingPoints(db::SQLQuery& query);
void openingAmounts(db::SQLQuery& query);
void openingStoredValue(db::SQLQuery& query);
// The new period start: PUB_PARAM.BEGIN_DATE becomes the day after the period end.
void newPeriodStart(db::SQLQuery& query, const PeriodEnd& periodEnd);
// Row 46: the follow-up program, folder + "Pellworth.exe " + the period end.
std::string followUpCommandLine(const std::string& programFolder, const PeriodEnd& periodEnd);

}  // namespace kestrane::rollover
