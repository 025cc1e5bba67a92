#pragma once
// What a close says to people (Traditional Chinese): the pre-flight summary, the documents a
// period end after today would delete, what is left switched off, the totals and the quantity
// check. Text only: the figures come from the values given.
#include <string>
#include <vector>

#include "report/closing_report.h"
#include "rollover/preflight.h"
#include "rollover/quantity_check.h"

namespace kestrane::rollover {

// How the operator of a front end does what a sentence asks of them, as a verb phrase: a button
// of the window (按「1.資料備份」), a command of the CLI (執行 kestrane-cli backup). Each front
// end keeps its own; the sentences here only put them in.
struct HowTo {
  std::string backUp;
  std::string archive;
  std::string restore;  // the triggers, the index and the tills' gate
};

// The summary as the operator reads it (several lines). A refused run gets only its first
// lines: the refusal is shown on its own.
std::string describePreFlight(const PreFlight& preFlight, const HowTo& how);
// The pre-flight's lines on the newest backup and on this period's archive.
std::string describeBackup(const BackupSeen& backup, const std::string& database, const HowTo& how);
std::string describeArchive(const ArchiveSeen& archive, const HowTo& how);

// For a period end after today: the question (window) or the refusal (CLI without --future)
// naming the documents dated after today that the close would delete.
// After a close (or a stopped one) that left the gate up: the store stays closed to its tills
// until the restore.
std::string tillsKeptOutAdvice(const HowTo& how);

std::string futureDocumentsText(const PreFlight& preFlight);
// After it, where the operator was not asked (the CLI, the chain): why nothing happened.
inline constexpr const char* kFutureRefusal =
    "要結轉到今天以後的日期，請確認後加上 --future 再執行；資料庫沒有任何變更。";

// What is still switched off, and what to run: empty when nothing is.
std::string leftOffAdvice(const std::vector<std::string>& triggers,
                          const std::vector<std::string>& indexes, const HowTo& how);
// For a sentence made before anyone knows who reads it (a refusal kept in the database's
// answer): both ways.
HowTo eitherFrontEnd();

std::string describeQuantityCheck(const QuantityCheck& check);

// 1234567 as "1,234,567".
std::string withSeparators(long n);

// Other programs' writes while the triggers were off, as lines for the operator; empty when
// there were none.
std::string describeGatedWrites(const std::vector<report::WriteWhileOff>& writes);

}  // namespace kestrane::rollover
