#pragma once
// The phases of the run. Each sends its statements through the runner on SQLQuery1.
#include <string>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_query.h"

namespace kestrane::rollover {

// Row 0: VIEW_000 and TMP_STORE_QTY. viewLines is the run's list for the view's text.
void StockSnapshot(db::SQLQuery& query, const std::string& periodEnd,
                   std::vector<std::string>& viewLines);
// Row 1: TMP_PRODUCT and both cost passes through CDS_Query.
void CostSnapshot(db::SQLQuery& query, db::ClientDataSet& cds, const std::string& periodEnd);
// Rows 3, 4, 5: TMP_MEMBER, TMP_MEMBER2, TMP_MEMBER3.
void MemberPointsSnapshot(db::SQLQuery& query, const std::string& periodEnd);
void MemberAmountsSnapshot(db::SQLQuery& query, const std::string& periodEnd);
void StoredValueSnapshot(db::SQLQuery& query, const std::string& periodEnd);
// Rows 6 and 8: TMP_PROVIDER, TMP_CUST.
void VendorSnapshot(db::SQLQuery& query, const std::string& periodEnd);
void CustomerSnapshot(db::SQLQuery& query, const std::string& periodEnd);

// Row 10: every user trigger inactive, names kept in `suspended`. Button1Click: back on.
void SuspendTriggers(db::SQLQuery& query, std::vector<std::string>& suspended);
void RestoreTriggers(db::SQLQuery& query, const std::vector<std::string>& suspended);
// For an operator whose window is gone after a run: every user trigger back on. Returns the
// names it switched.
std::vector<std::string> RestoreAllUserTriggers(db::SQLQuery& query);

// Rows 11 to 36: purge group 1..25 (groups 24 and 25 both run in row 36).
void PurgeGroup(db::SQLQuery& query, const std::string& periodEnd, int group);

// Rows 38 to 44: the write-backs and the new period start.
void OpeningStock(db::SQLQuery& query);
void OpeningCost(db::SQLQuery& query);
void OpeningPartners(db::SQLQuery& query);
void OpeningPoints(db::SQLQuery& query);
void OpeningAmounts(db::SQLQuery& query);
void OpeningStoredValue(db::SQLQuery& query);
void NewPeriodStart(db::SQLQuery& query, const std::string& periodEnd);
// The day after periodEnd as yyyy/mm/dd; throws Error "'<periodEnd>' is not a valid date".
std::string DayAfter(const std::string& periodEnd);
// Row 46: the follow-up program, folder + "Pellworth.exe " + periodEnd.
std::string FollowUpCommandLine(const std::string& programFolder, const std::string& periodEnd);

}  // namespace kestrane::rollover
