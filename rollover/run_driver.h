#pragma once
// The carry-forward run: the date check and the step table, rows 0 to 46.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_query.h"
#include "rollover/period_end.h"
#include "rollover/progress.h"

namespace kestrane::rollover {

inline constexpr int kChecklistRows = 46;
extern const std::array<const char*, kChecklistRows> kChecklistItems;  // UTF-8 row texts

// KESTRANE_INDEX_WAIT_SECONDS, else 120: how long a close waits for a till's open sale before
// it stops with the sale date index kept (switched on by restore-triggers or the next close).
int defaultIndexWaitSeconds();

// Where the closing report listens in; every hook may be empty. The events name what happened,
// so no listener needs to know which row of the step table does what.
struct RunHooks {
  std::function<void(int row)> rowStarted;  // before the row's marks
  std::function<void(int row)> rowDone;     // after the row's work
  // Row 10, before the store's triggers are read and switched off (the last moment nobody
  // else may be attached), and once their switch has committed.
  std::function<void()> beforeTriggersOff;
  std::function<void()> triggersOff;
  std::function<void()> beforePurge;   // in the run transaction, before the first delete
  std::function<void()> beforeCommit;  // in the run transaction, after the last write
  std::function<void()> committed;     // the run transaction has committed
  std::function<void(const std::string& commandLine)> followUpStarted;
};

// What the run itself switched off and has not switched back on, as it committed them: what
// a stopped run says is left off when the database cannot be asked.
struct SwitchedOff {
  std::vector<std::string> triggers;
  std::vector<std::string> indexes;
};

// KESTRANE_LOCK_WAIT_SECONDS, else 60: how long a statement of the run transaction waits for
// a row another program holds before the run stops (and rolls back).
int defaultLockWaitSeconds();

// The checklist text of a step-table row, or "" for a row without one (46).
std::string rowCaption(int row);
// What a line that names a row of the step table calls it: the work that runs at that row (from
// row 10 on the list ticks one ahead of it), or for a row without work what it stands for.
std::string stepLabel(int row);
// What the end of a complete run says of the two items the step table never ticks: their work
// ran all the same.
inline constexpr const char* kUntickedItemsRan =
    "清單上「工令單資料刪除」與「期初帳款開帳」依步驟表不打勾，它們的工作也已完成：工令單在"
    "「領料單資料刪除」一步刪除，期初帳款在「期末點數轉期初點數」一步寫入。";

// A purge group as the checklist names it: the document kind, and the row whose work deletes it.
struct PurgeItem {
  int group = 0;  // 1..25, in the order the run deletes them
  int row = 0;
  std::string label;
};
// Every purge group, from the step table.
const std::vector<PurgeItem>& purgeItems();

struct RunContext {
  db::SQLQuery& query;                          // SQLQuery1
  db::ClientDataSet& cds;                       // CDS_Query
  std::vector<std::string>& suspendedTriggers;  // SuspendedTriggers
  std::string programFolder;                    // with a closing "/"
  // Starts a program (WinExec): the platform's startProgram unless a test replaces it. Empty:
  // the follow-up program is not started here (it is run at the store).
  std::function<void(const std::string& commandLine)> startProgram;
  RunHooks hooks = {};
  // The close's claim attachment (one close at a time), when one is held: the run records in
  // TMP_CLOSE_LOCK that it committed and started the follow-up program, and the sale date
  // index switch does not count the claim as another connection.
  std::optional<std::int64_t> claimAttachment = {};
  // How long switching the sale date index back on may wait for other connections.
  int indexWaitSeconds = defaultIndexWaitSeconds();
  int lockWaitSeconds = defaultLockWaitSeconds();
  // Filled as the run goes.
  SwitchedOff switchedOff = {};
};

// Walks the step table from row 0 to row 46. Errors propagate; rows 11 to 44 run in one
// transaction that a failure rolls back. Inside it, before the first delete, the period is
// checked again (Refusal when a close committed in the meantime), and after row 44's work the
// new period start must read back.
void runCarryForward(RunContext& context, ProgressObserver& progress, const PeriodEnd& periodEnd);

// A preview: rows 0 to 8 (the snapshots, which only rebuild the scratch tables), then the
// beforeCommit hook for the figures. No trigger is switched, nothing deleted or written.
inline constexpr int kLastSnapshotRow = 8;
void runPreview(RunContext& context, ProgressObserver& progress, const PeriodEnd& periodEnd);

}  // namespace kestrane::rollover
