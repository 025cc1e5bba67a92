#pragma once
// What a close says to people (Traditional Chinese): the pre-flight summary, the guards'
// refusals, the documents a period end after today would delete, what is left switched off,
// the totals, the quantity check and the restore. Text only: the figures come from the values
// given. The guards, the figures and the restore return facts and take their words from here.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/server_version.h"
#include "report/closing_report.h"
#include "rollover/attachments.h"
#include "rollover/data_check.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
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
// What the restore switched on, what is still off and why, and who wrote meanwhile.
std::string describeRestore(const RestoreOutcome& outcome);

// The server as the summaries name it, e.g. "Firebird 4.0.5 (ODS 13.0)"; for 5.0 with a note
// that it was not run here.
std::string serverLine(const db::ServerVersion& server);
// What the operator reads when the server is refused: the version found, that nothing changed,
// and how to move the store database to a supported server. nullopt for a supported one.
std::optional<std::string> serverRefusal(const db::ServerVersion& server);

// Why the pre-flight refused (its `refusal`), from its facts; "" when it did not.
// `programFolder` names the follow-up program in the advice of a refused re-run.
std::string refusalText(const PreFlight& preFlight, const std::string& programFolder = {});

// A period record the close cannot trust (see periodRecordFault): the rows and what to do;
// nullopt when the record is sound.
std::optional<std::string> periodRecordRefusal(const PeriodRecord& record);
// The closed-period guard: the refusal text, or nullopt when the run may go on.
std::optional<std::string> closedPeriodRefusal(const std::optional<std::string>& periodStart,
                                               const PeriodEnd& periodEnd);
// The new period start did not read back after it was written.
std::string periodStartNotWritten(const std::string& written,
                                  const std::optional<std::string>& readBack);

// Data the close cannot carry: every finding with its table, column and rows, and what to do;
// nullopt when there is none.
std::optional<std::string> badDataRefusal(const BadData& found);

// "POS.exe（SYSDBA，192.168.1.20，PID 4242，自 2026/12/17 09:12:03 起）"
std::string describeAttachment(const OtherAttachment& a);
// What waitUntilGone says while it waits for `what`.
std::string waitingNote(const std::string& what, long waitedSeconds, int seconds);
// What endAttachments waits for, and what it says when some stayed.
inline constexpr const char* kEndedLeaving = "被結束的連線離開資料庫";
std::string attachmentsStayed(std::size_t asked, std::size_t left, int seconds);

// A statement on `table` failed with the server's message: the table named and what it means
// for the store (`inRun`: the run transaction rolls back; otherwise nothing changed yet).
std::string tableFailure(const std::string& serverMessage, const std::string& table, bool inRun);

// The id of a carried row whose id is empty, in the report's unmatched rows; for a card, with
// the member that holds it.
inline constexpr const char* kEmptyId = "(空白)";
std::string emptyIdOfMember(const std::string& member);
// Why a read of the figures failed, when it failed on the data (a data exception: a sum or
// product beyond range, a division by zero); nullopt for any other failure, which stands.
std::optional<std::string> notComputable(const db::DbError& e);
inline constexpr const char* kBeyondRange =
    "數值超出資料庫能計算的範圍（DOUBLE PRECISION），請檢查是否有金額或成本輸入錯誤";

// The close that holds a claim, or the last one: "2026/12/16 18:02:11 由 hq-pc（192.168.1.5，
// kestrane-cli，PID 4242）開始結轉到 2004/12/31".
std::string describeClose(const CloseRecord& record);
// Another close holds the claim: whose it is, and what to do.
std::string runningRefusal(const std::optional<CloseRecord>& holder);
// For a refused re-run of the period the last close carried forward: what is still to do
// when that close stopped after its commit (the follow-up program never started). Empty
// when nothing is left.
std::string unfinishedCloseNote(const CloseRecord& record, const std::string& programFolder);
// Waiting for the server to clean up after an earlier close: what is waited for, the note while
// a stopped close's attachment goes, and the refusal when it stays.
std::string earlierCloseCleanUp(const CloseRecord& record);
std::string stoppedCloseWaitNote(const CloseRecord& record, long waited, int maximum);
std::string earlierCloseStayed(const CloseRecord& record, int waitSeconds);
// --release-claim: no close holds the claim; its attachment is not found; what is waited for;
// it stayed.
inline constexpr const char* kNoClaimToRelease = "沒有結轉持有這個資料庫的鎖，不需要放開。";
std::string claimHolderNotFound(const CloseRecord& record);
inline constexpr const char* kEndingEarlierClose = "伺服器結束上一次結轉的連線";
std::string releaseTimedOut(int waitSeconds);

// The sale date index waits for the tills' transactions on POS_MASTER: the note while it
// waits, a stop asked for meanwhile, the wait run out, and the close ended by either.
std::string indexWaitNote(const std::string& index, long waited, int maximum);
std::string indexWaitStopped(const std::string& index);
std::string indexWaitTimedOut(const std::string& index, long waited);
std::string indexWaitEndedTheClose(const std::string& why);

}  // namespace kestrane::rollover
