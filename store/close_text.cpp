/*
 * Puts the facts of a close or a batch into Traditional Chinese sentences for the operator. Each
 * function builds its text from its arguments and keeps no state, so the calls need no order. The
 * decision that a sentence applies is the caller's: nothing here checks it again.
 */
#include "store/close_text.h"

#include <cstdio>

#include "rollover/summary_text.h"

namespace kestrane::store {

// An empty list still produces the refusal, with a count of 0, so call this only when something is
// attached.
std::string attachedRefusal(const std::vector<rollover::OtherAttachment>& attached) {
  std::string list;
  for (const auto& a : attached) list += "  " + rollover::describeAttachment(a) + "\n";
  return "還有 " + std::to_string(attached.size()) + " 個程式連著這個資料庫：\n" + list +
         "結轉會關閉觸發程序；那段期間其他程式的寫入不經過觸發程序（例如收銀的銷售不會扣庫存），"
         "所以要等它們都離線才能結轉。請讓這些程式結束（收銀結帳後登出），或讓結轉先結束它們"
         "（命令列加上 --end-connections；視窗在詢問時回答「是」），它們未完成的交易會撤銷。"
         "資料庫沒有任何變更。";
}

std::string archiveAfterCloseText(const rollover::PeriodEnd& periodEnd,
                                  const std::string& periodStart, const std::string& archiveName) {
  return periodEnd.text() + " 這一期已經結轉（目前開帳日期 " + periodStart +
         "）：資料庫裡已沒有這一期的單據，現在封存只會得到結轉後剩下的資料，卻以 " + archiveName +
         " 為名，看起來像這一期的完整資料，所以不建立封存檔。這一期的完整資料在結轉前的備份裡。";
}

std::string readinessText(Readiness state) {
  // No default, so a compiler that checks switches can point out a Readiness without a word; a
  // value outside the enum gives "".
  switch (state) {
    case Readiness::ready:
      return "可結轉";
    case Readiness::alreadyClosed:
      return "已結轉過";
    case Readiness::unreachable:
      return "無法連線";
    case Readiness::refused:
      return "拒絕";
  }
  return "";
}

std::string batchStepLabel(BatchStep step) {
  switch (step) {
    case BatchStep::backingUp:
      return "備份";
    case BatchStep::archiving:
      return "封存";
    case BatchStep::closing:
      return "結轉";
    case BatchStep::previewing:
      return "預覽";
    case BatchStep::restoringTriggers:
      return "復原觸發程序";
  }
  return "";
}

std::string connectTriedText(const std::string& target, int timedOutAfter) {
  // With timedOutAfter 0 only the target is named; the closing 。 is added in both cases.
  std::string text = "已嘗試連線 " + target;
  if (timedOutAfter > 0)
    text += "，等候 " + std::to_string(timedOutAfter) +
            " 秒仍沒有回應：請確認那台伺服器開機，Firebird 服務正常且沒有卡住；連線很慢時可用 "
            "--connect-timeout 加長等候秒數";
  return text + "。";
}

std::string outOfBalanceText(const report::ClosingReport& r, const report::KindTotals& k) {
  // snprintf cuts longer text at 127 bytes. The uncomputed kind is sorted out first, before a
  // difference is asked for. A difference of 12.5 with 2.5 unexplained reads 差額 12.50，未說明 2.50.
  char figures[128];
  if (!report::computed(k))
    std::snprintf(figures, sizeof figures, "：無法計算");
  else if (report::explainedInFull(r, k))
    std::snprintf(figures, sizeof figures, "：差額 %.2f（已逐筆說明）", report::difference(k));
  else
    std::snprintf(figures, sizeof figures, "：差額 %.2f，未說明 %.2f", report::difference(k),
                  report::unexplained(r, k));
  return report::kindLabel(k.kind) + (k.scope ? " " + *k.scope : "") + figures;
}

std::string followUpNotDoneText(const std::string& program, int status) {
  // A negative status means there is no exit status to show; 3 reads 結束狀態為 3.
  return "後續程式 " + program +
         (status < 0 ? " 沒有執行" : " 結束狀態為 " + std::to_string(status)) +
         "：觸發程序保持關閉、收銀暫停連線；確認後續程式做完後，執行 kestrane-cli "
         "restore-triggers。";
}

std::string restoreAfterCloseFailedText(const std::string& why) {
  return "結轉已完成，但重新啟用觸發程序失敗：" + why +
         "\n觸發程序保持關閉、收銀暫停連線；處理後執行 kestrane-cli restore-triggers。";
}

}  // namespace kestrane::store
