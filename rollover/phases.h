#pragma once
// The phases of the run. Each sends its statements through the runner on SQLQuery1.
#include <optional>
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

// Row 10: every user trigger inactive, names kept in `suspended` and, before the first of
// them is switched, in TMP_SUSPENDED_TRIGGERS of the store database.
void suspendTriggers(db::SQLQuery& query, std::vector<std::string>& suspended);
// Button1Click and restore-triggers: the triggers of `suspended` back on, or those of the kept
// list when `suspended` is empty (a new process). Returns how many it switched on.
std::size_t restoreTriggers(db::SQLQuery& query, const std::vector<std::string>& suspended);
// The kept list, in the order the run switched them (empty when no run kept one).
std::vector<std::string> keptSuspendedTriggers(db::SQLQuery& query);
// How many triggers of the kept list are inactive now.
std::size_t triggersLeftOff(db::SQLQuery& query);

// Rows 11 to 36: purge group 1..25 (groups 24 and 25 both run in row 36).
void purgeGroup(db::SQLQuery& query, const PeriodEnd& periodEnd, int group);

// What a purge group deletes, as reads: per table of the group, in the order of its deletes,
// a count of the rows the delete will take when it runs (sent before the group runs), and
// for tables emptied by date alone a count of the rows dated up to the period end (zero
// after the group has run).
struct PurgeTarget {
  std::string table;
  bool header;  // a document's header (…_MASTER, END_WORK); otherwise its lines
  std::string countSql;
  std::optional<std::string> remainingSql;
};
std::vector<PurgeTarget> purgeTargets(const PeriodEnd& periodEnd, int group);
inline constexpr int kPurgeGroups = 25;

// The closing stock per row of the stock view's branches, as one SELECT of the columns
// PROD_ID, STOCK_ID, QTY, FLAG (the view's own text without CREATE VIEW): a read that needs
// no view.
std::vector<std::string> closingStockSelectLines(const PeriodEnd& periodEnd);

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
