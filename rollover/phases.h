#pragma once
// The phases of the run. Each sends its statements through the runner on SQLQuery1.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/client_dataset.h"
#include "db/error.h"
#include "db/sql_query.h"
#include "rollover/close_gate.h"
#include "rollover/period_end.h"

namespace kestrane::rollover {

// Row 0: VIEW_000 and TMP_STORE_QTY. viewLines is the run's list for the view's text.
void stockSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd,
                   std::vector<std::string>& viewLines);
// Row 1: TMP_PRODUCT and both cost passes through CDS_Query.
void costSnapshot(db::SQLQuery& query, db::ClientDataSet& cds, const PeriodEnd& periodEnd);
// Rows 3, 4 (and 5 below): TMP_MEMBER, TMP_MEMBER2, TMP_MEMBER3.
void memberPointsSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);
void memberAmountsSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);
// How the card sum of row 5 may switch POS_MASTER's sale date indexes off and back on: only
// while no attachment but this one and `claimAttachment` (the close's claim) is there; each
// switch waits at most lockSeconds for a lock; switching back on tries again for waitSeconds,
// telling `note`, and then stops the close with the index kept in TMP_SUSPENDED_INDEXES.
struct IndexSwitchRules {
  std::optional<std::int64_t> claimAttachment;
  int lockSeconds = 5;
  int waitSeconds = 120;
  std::function<void(const std::string&)> note;
  // After each switch of an index has committed: its name, and whether it is off now.
  std::function<void(const std::string&, bool off)> switched;
};
void storedValueSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd,
                         const IndexSwitchRules& rules = {});
// The kept indexes (a stopped run's) that are off now, and switching them back on (with the
// same bounded waits); restoreIndexes answers how many it switched on.
std::vector<std::string> indexesLeftOff(db::SQLQuery& query);
std::size_t restoreIndexes(db::SQLQuery& query, const IndexSwitchRules& rules);
// Rows 6 and 8: TMP_PROVIDER, TMP_CUST.
void vendorSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);
void customerSnapshot(db::SQLQuery& query, const PeriodEnd& periodEnd);

// Row 10: every user trigger inactive, names kept in `suspended` and, before the first of
// them is switched, in TMP_SUSPENDED_TRIGGERS of the store database.
void suspendTriggers(db::SQLQuery& query, std::vector<std::string>& suspended);
// The restore button and restore-triggers: the triggers of `suspended` back on, or those of the
// kept list when `suspended` is empty (a new process). Returns how many it switched on.
std::size_t restoreTriggers(db::SQLQuery& query, const std::vector<std::string>& suspended);
// The restore button and restore-triggers: the triggers as restoreTriggers does, then the sale date
// indexes a stopped run left off (an index waits, bounded, for other connections'
// transactions on POS_MASTER); and when nothing the close switched off is off any more, the
// gate that kept the tills out is lowered, after reading what other programs wrote while it
// was up. describeRestore says it.
struct RestoreOutcome {
  std::size_t triggersOn = 0;  // switched on by this call
  std::size_t indexesOn = 0;
  std::string indexProblem;  // why an index is still off
  bool gateWasUp = false;
  bool gateLowered = false;
  std::vector<GatedWrite> writes;
  std::string offSince;  // when the close switched the triggers off (server time), if known
  std::string onAt;      // when this restore had them all on again
};
RestoreOutcome restoreWhatWasLeftOff(db::SQLQuery& query, const std::vector<std::string>& suspended,
                                     const IndexSwitchRules& rules);
// The kept list, in the order the run switched them (empty when no run kept one).
std::vector<std::string> keptSuspendedTriggers(db::SQLQuery& query);
// How many triggers of the kept list are inactive now.
std::size_t triggersLeftOff(db::SQLQuery& query);
// How many of `names` (catalog names, trailing blanks or not) name an inactive trigger now.
std::size_t inactiveTriggers(db::SQLQuery& query, const std::vector<std::string>& names);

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
// A statement on `table` failed: the same error with the table named and what it means for
// the store (`inRun`: the run transaction rolls back; otherwise nothing changed yet).
[[noreturn]] void rethrowNamingTable(const db::DbError& e, const std::string& table, bool inRun);
inline constexpr int kPurgeGroups = 25;

// The closing stock per row of the stock view's branches, as one SELECT of the columns
// PROD_ID, STOCK_ID, QTY, FLAG (the view's own text without CREATE VIEW): a read that needs
// no view.
std::vector<std::string> closingStockSelectLines(const PeriodEnd& periodEnd);
// What each branch of the stock view reads: the table, its product and warehouse id columns
// and the column that dates its rows (empty for the opening quantities, which are not dated).
struct StockSource {
  std::string table;
  std::string idColumn;
  std::string warehouseColumn;
  std::string dateColumn;
};
std::vector<StockSource> closingStockSources();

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
