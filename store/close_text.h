#pragma once
// The operator's words for a close and a chain's night that the door says for every front end:
// a run not confirmed, programs still attached, an archive refused after the close, a store's
// readiness and step in the batch, what a batch says of a store it could not reach, a kind
// out of balance, and a follow-up or restore that did not end well. The door and the batch
// decide from facts; these say them, each written here once.
#include <string>
#include <vector>

#include "report/closing_report.h"
#include "rollover/attachments.h"
#include "rollover/period_end.h"
#include "store/batch.h"

namespace kestrane::store {

// A close whose question was answered no.
inline constexpr const char* kNotConfirmed = "未確認：沒有執行結轉，資料庫沒有任何變更。";

// Other programs are attached: the refusal that names them and says what to do.
std::string attachedRefusal(const std::vector<rollover::OtherAttachment>& attached);

// The period ending `periodEnd` is closed (the period now starts `periodStart`): an archive
// made now would hold what is left after the close, under the name `archiveName` of the whole
// period.
std::string archiveAfterCloseText(const rollover::PeriodEnd& periodEnd,
                                  const std::string& periodStart, const std::string& archiveName);

// What the pre-flight found a store to be, and what the batch is doing with it.
std::string readinessText(Readiness state);
std::string batchStepLabel(BatchStep step);  // 備份, 結轉, …

// A stop came before the store began.
inline constexpr const char* kBatchNotStarted =
    "批次已中止（收到 Ctrl-C 或結束訊號），這家門市沒有開始結轉，資料庫沒有任何變更："
    "再執行一次批次即可。";
// After the driver's words for an unreachable store: what was tried and, when the connect ran
// into the batch's bound (`timedOutAfter` seconds, 0: it did not), what to look at.
std::string connectTriedText(const std::string& target, int timedOutAfter);

// A kind the close left out of balance, as the chain's summary lists it.
std::string outOfBalanceText(const report::ClosingReport& report, const report::KindTotals& kind);

// The batch waited for the follow-up program `program` and it ended with `status` (-1: it did
// not run): the triggers stay off.
std::string followUpNotDoneText(const std::string& program, int status);
// The close committed, the restore after it failed with `why`.
std::string restoreAfterCloseFailedText(const std::string& why);

}  // namespace kestrane::store
