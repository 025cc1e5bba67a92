#include "rollover/run_driver.h"

#include <array>
#include <cstdlib>
#include <optional>

#include "db/error.h"
#include "db/transaction.h"
#include "platform/platform.h"
#include "rollover/close_claim.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"

namespace kestrane::rollover {

const std::array<const char*, kChecklistRows> kChecklistItems = {
    "期末庫存彙整",            // 0
    "期末平均成本匯整",        // 1
    "期末標準成本匯整",        // 2
    "會員期末點數匯整",        // 3
    "會員期末金額匯整",        // 4
    "廠商期末預付匯整",        // 5
    "廠商期末應付匯整",        // 6
    "客戶期末預收匯整",        // 7
    "客戶期末應收匯整",        // 8
    "觸發程序關閉中",          // 9
    "採購單資料刪除",          // 10
    "進貨單資料刪除",          // 11
    "退貨單資料刪除",          // 12
    "調撥單資料刪除",          // 13
    "調整單資料刪除",          // 14
    "撥出單資料刪除",          // 15
    "撥入單資料刪除",          // 16
    "報廢單資料刪除",          // 17
    "付款單資料刪除",          // 18
    "收款單資料刪除",          // 19
    "訂購單資料刪除",          // 20
    "銷貨單資料刪除",          // 21
    "銷退單資料刪除",          // 22
    "門市銷售資料刪除",        // 23
    "門市作廢資料刪除",        // 24
    "門市兌換資料刪除",        // 25
    "變價單資料刪除",          // 26
    "部門日常銷售檔資料刪除",  // 27
    "部門日結關帳檔資料刪除",  // 28
    "單品日結關帳檔資料刪除",  // 29
    "批次盤點檔清除",          // 30
    "工令單資料刪除",          // 31
    "領料單資料刪除",          // 32
    "完工入庫單資料刪除",      // 33
    "退料單資料刪除",          // 34
    "組合加工單資料刪除",      // 35
    "拆解加工單資料刪除",      // 36
    "期末庫存轉期初庫存",      // 37
    "期末成本轉期初成本",      // 38
    "期末帳款轉期初帳款",      // 39
    "期末點數轉期初點數",      // 40
    "期末金額轉期初金額",      // 41
    "期末儲值轉期初餘額",      // 42
    "開帳日期設置",            // 43
    "結轉完成",                // 44
    "期初帳款開帳",            // 45
};

namespace {

// What a row's work needs.
struct RunState {
  RunContext& context;
  const PeriodEnd& periodEnd;
  ProgressObserver& progress;
  std::vector<std::string> viewLines;  // the view's text; lives as long as the run

  db::SQLQuery& query() { return context.query; }
  IndexSwitchRules indexRules() {
    IndexSwitchRules rules;
    rules.claimAttachment = context.claimAttachment;
    rules.waitSeconds = context.indexWaitSeconds;
    rules.note = [this](const std::string& text) { progress.note(text); };
    rules.switched = [this](const std::string& name, bool off) {
      auto& indexes = context.switchedOff.indexes;
      std::erase(indexes, name);
      if (off) indexes.push_back(name);
    };
    return rules;
  }
};

using Work = void (*)(RunState&);

constexpr int kNoItem = -1;

struct Step {
  int item;   // checklist item ticked after the position is set, or kNoItem
  Work work;  // nullptr: the next row follows at once
  // The purge groups the work deletes (0: none), named by the previous row's text.
  int firstGroup = 0;
  int lastGroup = 0;
};

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

// Only bookkeeping for a refused re-run's advice: the close itself is done.
void recordFollowUpQuietly(db::SQLQuery& query) {
  try {
    recordFollowUpStarted(query);
  } catch (const Error&) {
    query.Close();
  }
}

template <int Group>
void Purge(RunState& run) {
  purgeGroup(run.query(), run.periodEnd, Group);
}

// Row N of the table is progress position N. From row 10 on, the work after a row is the one
// the previous row's text names.
// clang-format off
const std::array<Step, kChecklistRows + 1> kStepTable = {{
    /*  0 */ {0,  [](RunState& r) { stockSnapshot(r.query(), r.periodEnd, r.viewLines); }},
    /*  1 */ {1,  [](RunState& r) { costSnapshot(r.query(), r.context.cds, r.periodEnd); }},
    /*  2 */ {2,  nullptr},
    /*  3 */ {3,  [](RunState& r) { memberPointsSnapshot(r.query(), r.periodEnd); }},
    /*  4 */ {4,  [](RunState& r) { memberAmountsSnapshot(r.query(), r.periodEnd); }},
    /*  5 */ {5,  [](RunState& r) { storedValueSnapshot(r.query(), r.periodEnd, r.indexRules()); }},
    /*  6 */ {6,  [](RunState& r) { vendorSnapshot(r.query(), r.periodEnd); }},
    /*  7 */ {7,  nullptr},
    /*  8 */ {8,  [](RunState& r) { customerSnapshot(r.query(), r.periodEnd); }},
    /*  9 */ {9,  nullptr},
    /* 10 */ {10, [](RunState& r) {
                    call(r.context.hooks.beforeTriggersOff);
                    suspendTriggers(r.query(), r.context.suspendedTriggers);
                    r.context.switchedOff.triggers = r.context.suspendedTriggers;
                    call(r.context.hooks.triggersOff);
                  }},
    /* 11 */ {11, Purge<1>, 1, 1},   // purchase orders
    /* 12 */ {12, Purge<2>, 2, 2},   // goods receipts
    /* 13 */ {13, Purge<3>, 3, 3},   // purchase returns
    /* 14 */ {14, Purge<4>, 4, 4},   // transfers
    /* 15 */ {15, Purge<5>, 5, 5},   // stock adjustments
    /* 16 */ {16, Purge<6>, 6, 6},   // transfer-out notes
    /* 17 */ {17, Purge<7>, 7, 7},   // transfer-in notes
    /* 18 */ {18, Purge<8>, 8, 8},   // scrap notes
    /* 19 */ {19, Purge<9>, 9, 9},   // payments
    /* 20 */ {20, Purge<10>, 10, 10},  // collections
    /* 21 */ {21, Purge<11>, 11, 11},  // customer orders
    /* 22 */ {22, Purge<12>, 12, 12},  // sales
    /* 23 */ {23, Purge<13>, 13, 13},  // sales returns
    /* 24 */ {24, Purge<14>, 14, 14},  // store sales
    /* 25 */ {25, Purge<15>, 15, 15},  // store voids
    /* 26 */ {26, Purge<16>, 16, 16},  // store redemptions
    /* 27 */ {27, nullptr},    // price changes: nothing to delete
    /* 28 */ {28, Purge<17>, 17, 17},  // department daily sales file
    /* 29 */ {29, Purge<18>, 18, 18},  // department daily closing file
    /* 30 */ {30, Purge<19>, 19, 19},  // item daily closing file
    /* 31 */ {kNoItem, nullptr},  // batch stock-count file: nothing to delete
    /* 32 */ {32, Purge<20>, 20, 20},  // work orders
    /* 33 */ {33, Purge<21>, 21, 21},  // material requisitions
    /* 34 */ {34, Purge<22>, 22, 22},  // completion receipts
    /* 35 */ {35, Purge<23>, 23, 23},  // material returns
    /* 36 */ {36, [](RunState& r) {
                    Purge<24>(r);  // combining and dismantling orders
                    Purge<25>(r);  // stored-value top-ups
                  }, 24, 25},
    /* 37 */ {37, nullptr},
    /* 38 */ {38, [](RunState& r) { openingStock(r.query()); }},
    /* 39 */ {39, [](RunState& r) { openingCost(r.query()); }},
    /* 40 */ {40, [](RunState& r) { openingPartners(r.query()); }},
    /* 41 */ {41, [](RunState& r) { openingPoints(r.query()); }},
    /* 42 */ {42, [](RunState& r) { openingAmounts(r.query()); }},
    /* 43 */ {43, [](RunState& r) { openingStoredValue(r.query()); }},
    /* 44 */ {44, [](RunState& r) { newPeriodStart(r.query(), r.periodEnd); }},
    /* 45 */ {kNoItem, nullptr},
    /* 46 */ {kNoItem, [](RunState& r) {
                    if (!r.context.startProgram) return;  // a store whose follow-up runs at the store
                    const std::string commandLine = followUpCommandLine(r.context.programFolder, r.periodEnd);
                    r.context.startProgram(commandLine);
                    if (r.context.hooks.followUpStarted) r.context.hooks.followUpStarted(commandLine);
                    if (r.context.claimAttachment) recordFollowUpQuietly(r.query());
                  }},
}};
// clang-format on

// Rows whose work runs in the run transaction: a purge that stops half-way must not leave
// documents deleted whose balances were never carried forward.
constexpr int kFirstTransactionRow = 11;
constexpr int kLastTransactionRow = 44;

}  // namespace

namespace {

void call(const std::function<void(int)>& hook, int row) {
  if (hook) hook(row);
}

// Rows 0 to lastRow of the step table; rows 11 to 44 in the run transaction.
void walk(RunContext& context, ProgressObserver& progress, const PeriodEnd& periodEnd,
          int lastRow) {
  progress.setMaximum(kChecklistRows);
  RunState run{context, periodEnd, progress, {}};
  const RunHooks& hooks = context.hooks;
  // Declared before the loop, so a failure rolls it back after the catch below has closed
  // the runner's query.
  std::optional<db::Transaction> runTransaction;

  for (int row = 0; row <= lastRow; ++row) {
    const Step& step = kStepTable[row];
    call(hooks.rowStarted, row);
    progress.setPosition(row);
    if (step.item != kNoItem) progress.tickItem(step.item);

    try {
      if (row == kFirstTransactionRow) {
        // Bounded: a row another program holds stops the run (rolled back) with a line, instead
        // of a close that waits without end.
        runTransaction.emplace(context.query.connection(), context.lockWaitSeconds);
        // A close that committed since the question (or a period record changed by hand) is
        // seen here, before anything is deleted.
        checkPeriodOpen(context.query, periodEnd);
        call(hooks.beforePurge);
      }
      if (step.work) step.work(run);
      if (row == kLastTransactionRow) {
        progress.committing();
        checkPeriodStartWritten(context.query, periodEnd);
        if (context.claimAttachment) recordCommitted(context.query);
        call(hooks.beforeCommit);
        runTransaction->commit();
        // Past the commit a stop asked for no longer undoes anything: the close finishes.
        context.query.connection().setStopCheck({});
        call(hooks.committed);
      }
    } catch (...) {
      context.query.Close();
      throw;
    }
    call(hooks.rowDone, row);
  }
}

}  // namespace

std::string rowCaption(int row) {
  return row >= 0 && row < kChecklistRows ? kChecklistItems[row] : "";
}

std::string stepLabel(int row) {
  if (row < 0 || row >= static_cast<int>(kStepTable.size())) return {};
  if (row == kChecklistRows) return "啟動後續程式 Pellworth.exe";
  // Up to row 9 a row's work is what its own text says; from row 10 on it is what the previous
  // row's text says (the list ticks one ahead of the work).
  if (row < 10) return kChecklistItems[row];
  const Step& step = kStepTable[row];
  if (step.firstGroup > 0) {
    std::string label;
    for (const PurgeItem& item : purgeItems()) {
      if (item.row != row) continue;
      label += (label.empty() ? "" : "、") + item.label;
    }
    return label;
  }
  const std::string named = kChecklistItems[row - 1];
  switch (row) {
    case 27:
    case 31:
      return named + "（沒有要刪除的資料）";
    case 37:
      return named + "（已在上一步與組合加工單一起刪除）";
    default:
      return named;
  }
}

const std::vector<PurgeItem>& purgeItems() {
  static const std::vector<PurgeItem> items = [] {
    std::vector<PurgeItem> found;
    for (int row = 0; row < static_cast<int>(kStepTable.size()); ++row) {
      const Step& step = kStepTable[row];
      for (int group = step.firstGroup; group > 0 && group <= step.lastGroup; ++group) {
        // The work after a row is the one the previous row names; the last row's work covers
        // the two processing-order kinds and, after them, the stored-value top-ups.
        std::string label = kChecklistItems[row - 1];
        if (step.lastGroup > step.firstGroup)
          label = group == step.firstGroup
                      ? std::string(kChecklistItems[row - 1]) + "、" + kChecklistItems[row]
                      : "儲值加值單資料刪除";
        found.push_back({group, row, label});
      }
    }
    return found;
  }();
  return items;
}

int defaultLockWaitSeconds() {
  return platform::secondsSetting("KESTRANE_LOCK_WAIT_SECONDS", 60);
}

int defaultIndexWaitSeconds() {
  return platform::secondsSetting("KESTRANE_INDEX_WAIT_SECONDS", 120);
}

void runCarryForward(RunContext& context, ProgressObserver& progress, const PeriodEnd& periodEnd) {
  walk(context, progress, periodEnd, static_cast<int>(kStepTable.size()) - 1);
}

void runPreview(RunContext& context, ProgressObserver& progress, const PeriodEnd& periodEnd) {
  walk(context, progress, periodEnd, kLastSnapshotRow);
  call(context.hooks.beforeCommit);
  context.query.Close();
}

}  // namespace kestrane::rollover
