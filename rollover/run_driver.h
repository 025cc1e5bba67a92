#pragma once
// The carry-forward run: the date check and the step table, rows 0 to 46.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_query.h"
#include "rollover/progress.h"

namespace kestrane::rollover {

inline constexpr int kChecklistRows = 46;
extern const std::array<const char*, kChecklistRows> kChecklistItems;  // UTF-8 row texts

inline constexpr const char* kBadDateMessage = "日期格式錯誤.!";

// The date check: the text trimmed of characters at or below the blank must be exactly ten
// characters long, of the form yyyy/mm/dd with every digit position filled (not a calendar
// check: 2023/02/30 passes here and fails when the period start is computed).
bool PeriodEndTextAccepted(std::string_view maskText);

struct RunContext {
  db::SQLQuery& query;                          // SQLQuery1
  db::ClientDataSet& cds;                       // CDS_Query
  std::vector<std::string>& suspendedTriggers;  // SuspendedTriggers
  std::string programFolder;                    // with a closing "/"
  // Starts a program (WinExec): the platform's startProgram unless a test replaces it.
  std::function<void(const std::string& commandLine)> startProgram;
};

// Walks the step table from row 0 to row 46. readPeriodEnd is called once, right after
// row 0's tick, and gives PeriodEnd. Errors propagate; rows 11 to 44 run in one transaction
// that a failure rolls back.
void RunCarryForward(RunContext& context, ProgressObserver& progress,
                     const std::function<std::string()>& readPeriodEnd);

}  // namespace kestrane::rollover
