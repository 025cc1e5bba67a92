#include "rollover/run_driver.h"

#include <array>
#include <cstdint>

#include "db/cp950.h"
#include "db/error.h"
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

// Length as the operator's code page counts it: one byte per ASCII character, two per
// Chinese one. A text that has no CP950 form is counted in characters.
std::size_t Cp950Length(std::string_view text) {
  try {
    return db::utf8ToCp950(text).size();
  } catch (const Error&) {
    std::size_t characters = 0;
    for (unsigned char c : text) {
      if ((c & 0xC0) != 0x80) ++characters;
    }
    return characters;
  }
}

// What a row's work needs.
struct RunState {
  RunContext& context;
  std::string periodEnd;
  std::vector<std::string> viewLines;  // the view's text; lives as long as the run

  db::SQLQuery& query() { return context.query; }
};

using Work = void (*)(RunState&);

constexpr int kNoItem = -1;

struct Step {
  int item;   // checklist item ticked after the position is set, or kNoItem
  Work work;  // nullptr: the next row follows at once
};

template <int Group>
void Purge(RunState& run) {
  PurgeGroup(run.query(), run.periodEnd, Group);
}

// Row N of the table is progress position N. From row 10 on, the work after a row is the one
// the previous row's text names.
// clang-format off
const std::array<Step, kChecklistRows + 1> kStepTable = {{
    /*  0 */ {0,  [](RunState& r) { StockSnapshot(r.query(), r.periodEnd, r.viewLines); }},
    /*  1 */ {1,  [](RunState& r) { CostSnapshot(r.query(), r.context.cds, r.periodEnd); }},
    /*  2 */ {2,  nullptr},
    /*  3 */ {3,  [](RunState& r) { MemberPointsSnapshot(r.query(), r.periodEnd); }},
    /*  4 */ {4,  [](RunState& r) { MemberAmountsSnapshot(r.query(), r.periodEnd); }},
    /*  5 */ {5,  [](RunState& r) { StoredValueSnapshot(r.query(), r.periodEnd); }},
    /*  6 */ {6,  [](RunState& r) { VendorSnapshot(r.query(), r.periodEnd); }},
    /*  7 */ {7,  nullptr},
    /*  8 */ {8,  [](RunState& r) { CustomerSnapshot(r.query(), r.periodEnd); }},
    /*  9 */ {9,  nullptr},
    /* 10 */ {10, [](RunState& r) { SuspendTriggers(r.query(), r.context.suspendedTriggers); }},
    /* 11 */ {11, Purge<1>},   // purchase orders
    /* 12 */ {12, Purge<2>},   // goods receipts
    /* 13 */ {13, Purge<3>},   // purchase returns
    /* 14 */ {14, Purge<4>},   // transfers
    /* 15 */ {15, Purge<5>},   // stock adjustments
    /* 16 */ {16, Purge<6>},   // transfer-out notes
    /* 17 */ {17, Purge<7>},   // transfer-in notes
    /* 18 */ {18, Purge<8>},   // scrap notes
    /* 19 */ {19, Purge<9>},   // payments
    /* 20 */ {20, Purge<10>},  // collections
    /* 21 */ {21, Purge<11>},  // customer orders
    /* 22 */ {22, Purge<12>},  // sales
    /* 23 */ {23, Purge<13>},  // sales returns
    /* 24 */ {24, Purge<14>},  // store sales
    /* 25 */ {25, Purge<15>},  // store voids
    /* 26 */ {26, Purge<16>},  // store redemptions
    /* 27 */ {27, nullptr},    // price changes: nothing to delete
    /* 28 */ {28, Purge<17>},  // department daily sales file
    /* 29 */ {29, Purge<18>},  // department daily closing file
    /* 30 */ {30, Purge<19>},  // item daily closing file
    /* 31 */ {kNoItem, nullptr},  // batch stock-count file: nothing to delete
    /* 32 */ {32, Purge<20>},  // work orders
    /* 33 */ {33, Purge<21>},  // material requisitions
    /* 34 */ {34, Purge<22>},  // completion receipts
    /* 35 */ {35, Purge<23>},  // material returns
    /* 36 */ {36, [](RunState& r) {
                    Purge<24>(r);  // combining and dismantling orders
                    Purge<25>(r);  // stored-value top-ups
                  }},
    /* 37 */ {37, nullptr},
    /* 38 */ {38, [](RunState& r) { OpeningStock(r.query()); }},
    /* 39 */ {39, [](RunState& r) { OpeningCost(r.query()); }},
    /* 40 */ {40, [](RunState& r) { OpeningPartners(r.query()); }},
    /* 41 */ {41, [](RunState& r) { OpeningPoints(r.query()); }},
    /* 42 */ {42, [](RunState& r) { OpeningAmounts(r.query()); }},
    /* 43 */ {43, [](RunState& r) { OpeningStoredValue(r.query()); }},
    /* 44 */ {44, [](RunState& r) { NewPeriodStart(r.query(), r.periodEnd); }},
    /* 45 */ {kNoItem, nullptr},
    /* 46 */ {kNoItem, [](RunState& r) {
                    r.context.startProgram(FollowUpCommandLine(r.context.programFolder, r.periodEnd));
                  }},
}};
// clang-format on

// Rows whose work runs in the run transaction: a purge that stops half-way must not leave
// documents deleted whose balances were never carried forward.
constexpr int kFirstTransactionRow = 11;
constexpr int kLastTransactionRow = 44;

}  // namespace

bool PeriodEndTextAccepted(std::string_view maskText) {
  auto atOrBelowBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!maskText.empty() && atOrBelowBlank(maskText.front())) maskText.remove_prefix(1);
  while (!maskText.empty() && atOrBelowBlank(maskText.back())) maskText.remove_suffix(1);
  if (Cp950Length(maskText) != 10) return false;
  // Every digit position filled: the statements compare the date as text with stored
  // yyyy/mm/dd dates, where an empty month or day position ('2004/ 1/31') would leave the
  // month's documents out of the snapshots and the purge while the period start moved past
  // them; and nothing but digits and "/" ever reaches a statement literal.
  for (size_t i = 0; i < maskText.size(); ++i) {
    const char c = maskText[i];
    if (i == 4 || i == 7 ? c != '/' : (c < '0' || c > '9')) return false;
  }
  return true;
}

void RunCarryForward(RunContext& context, ProgressObserver& progress,
                     const std::function<std::string()>& readPeriodEnd) {
  progress.setMaximum(kChecklistRows);
  RunState run{context, {}, {}};
  db::SQLConnection& connection = context.query.connection();

  for (int row = 0; row < static_cast<int>(kStepTable.size()); ++row) {
    const Step& step = kStepTable[row];
    progress.setPosition(row);
    if (step.item != kNoItem) progress.tickItem(step.item);
    if (row == 0) run.periodEnd = readPeriodEnd();

    const bool inRunTransaction = row >= kFirstTransactionRow && row <= kLastTransactionRow;
    if (!inRunTransaction) {
      if (step.work) step.work(run);
      continue;
    }
    try {
      if (row == kFirstTransactionRow) connection.startTransaction();
      if (step.work) step.work(run);
      if (row == kLastTransactionRow) connection.commit();
    } catch (...) {
      context.query.Close();
      connection.rollback();
      throw;
    }
  }
}

}  // namespace kestrane::rollover
