/*
 * Turns facts gathered by the pre-flight, the guards and the restore into the Traditional Chinese
 * sentences shown to the operator; no function here opens a database or changes its input. Small
 * builders make one clause or line each, and describePreFlight, refusalText and describeRestore
 * join those into whole messages. An empty string or nullopt means there is nothing to say, so
 * callers test for it before adding a separator. Sentences that ask for an action take its wording
 * from a HowTo, or from eitherFrontEnd where no front end is passed in.
 */
#include "rollover/summary_text.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/text.h"
#include "report/captions.h"
#include "report/text_format.h"
#include "rollover/run_driver.h"
#include "rollover/server_support.h"

namespace kestrane::rollover {
namespace {

constexpr const char* kUnknownProgram = "（程式名稱不明）";

// Stands in for an empty label, so serverLine and serverRefusal have something to print where the
// server's name belongs.
std::string named(const db::ServerVersion& server) {
  const std::string label = db::serverLabel(server);
  return label.empty() ? "（版本不明）" : label;
}

}  // namespace

std::string withSeparators(long n) {
  return report::formatCount(n);
}

// Triggers are given as a count and indexes by name, since an index is looked for by its name. Two
// triggers and the index IX_A give "有 2 個觸發程序和索引 IX_A 仍為關閉。", followed by what to run.
std::string leftOffAdvice(const std::vector<std::string>& triggers,
                          const std::vector<std::string>& indexes, const HowTo& how) {
  if (triggers.empty() && indexes.empty()) return {};
  std::string text = "有 ";
  if (!triggers.empty()) text += std::to_string(triggers.size()) + " 個觸發程序";
  if (!indexes.empty()) {
    if (!triggers.empty()) text += "和";
    text += "索引";
    // The first name is set off by a space and later ones by "、"; the return adds the matching
    // space after the last name.
    for (std::size_t i = 0; i < indexes.size(); ++i) text += (i ? "、" : " ") + indexes[i];
  }
  return text + (indexes.empty() ? "" : " ") + "仍為關閉。確認結果後請" + how.restore +
         "重新啟用。";
}

std::string tillsKeptOutAdvice(const HowTo& how) {
  return "門市仍暫停連線：觸發程序重新開啟前，收銀與後台程式連不上這個資料庫（以免銷售沒有扣"
         "庫存）。後續與沖銷程式做完後，請" +
         std::string(platform::trimmed(how.restore)) + "，門市才能重新營業。";
}

// Builds each phrase as the CLI command followed by the window's button in brackets. The captions
// come from the report constants, so the advice follows a renamed button.
HowTo eitherFrontEnd() {
  const auto orPress = [](const char* caption) {
    return std::string("（或在視窗按「") + caption + "」）";
  };
  // Filled by position: the order must stay backUp, archive, restore as declared in HowTo. All
  // three are strings, so a swap would compile and send the operator to the wrong action.
  return {"執行 kestrane-cli backup" + orPress(report::kBackupCaption),
          "執行 kestrane-cli archive" + orPress(report::kArchiveButton),
          "執行 kestrane-cli restore-triggers" + orPress(report::kRestoreCaption)};
}

// Starts with the totals, then gives one line for each group. Both returns end with a line break,
// which describePreFlight relies on when it puts the next block straight after. Unlike the list of
// deleted documents there, groups with zero counts are not skipped.
std::string futureDocumentsText(const PreFlight& p) {
  std::string text = "期末日期 " + p.periodEnd.text() + " 在今天（" + p.today +
                     "）之後：結轉會一併刪除今天以後的單據 " + withSeparators(p.futureHeaders) +
                     " 張，明細 " + withSeparators(p.futureLines) + " 筆";
  if (p.futureGroups.empty()) return text + "（目前沒有這樣的單據）。\n";
  text += "：\n";
  for (const GroupCount& g : p.futureGroups)
    text += "  " + g.label + "：" + withSeparators(g.headers) + " 張，明細 " +
            withSeparators(g.lines) + " 筆\n";
  return text;
}

// With no backup found, the opening date is added to the sentence if known, to tell the operator
// from when on a backup was looked for.
std::string describeBackup(const BackupSeen& b, const std::string& database, const HowTo& how) {
  if (!b.found)
    return "找不到這個資料庫的備份（" + database +
           (b.periodStart.empty() ? "" : "，開帳日期 " + b.periodStart + " 之後") + "）：建議先" +
           how.backUp + "備份這個資料庫，再開始結轉。";
  // A negative age, such as a backup stamped ahead of the clock, reads as 0 minutes.
  const long m = b.minutesAgo < 0 ? 0 : b.minutesAgo;
  // Hours are kept up to 48 so that a backup from yesterday is not rounded to a vague "1 day". The
  // divisions drop the remainder: 59 stays 59 minutes, 119 gives 1 hour, 2879 gives 47 hours and
  // 2880 gives 2 days.
  const std::string age = m >= 48 * 60 ? std::to_string(m / (24 * 60)) + " 天前"
                          : m >= 60    ? std::to_string(m / 60) + " 小時前"
                                       : std::to_string(m) + " 分鐘前";
  return "最新備份：" + b.path + "（" + age + "，" +
         (b.verified ? "已驗證可還原" : "未通過驗證：建議重新備份") + "）";
}

std::string describeArchive(const ArchiveSeen& a, const HowTo& how) {
  using State = ArchiveSeen::State;
  switch (a.state) {
    case State::made:
      return "本期封存檔已建立：" + a.file +
             "（這個檔案沒有封存紀錄，是舊版做的；請確認它是這個資料庫的封存檔）";
    // The expected file is there but belongs to another database. Archiving again into the same
    // folder would meet that file, so the advice is to change the folder first and archive after.
    case State::foreign:
      return "本期封存檔尚未建立：" + a.file + " 是另一個資料庫（" + a.owner +
             "）的封存檔，不是這個資料庫的。結轉會刪除這一期的單據，建議先把 KESTRANE_ARCHIVE_DIR "
             "指向這個門市自己的資料夾，再" +
             how.archive + "封存完整資料。";
    case State::verified:
      return "本期封存檔已建立並驗證：" + a.file + "（" + a.when + "）";
    case State::unverified:
      return "本期封存檔 " + a.file + " 未通過驗證（" + a.when +
             " 開始的封存沒有完成）：它不能當作這一期的資料；請" + how.archive +
             "再做一次，新的封存會取代它。";
    case State::unrecorded:
      return "這台電腦沒有本期封存檔（" + a.file +
             "）通過驗證的紀錄：結轉會刪除這一期的單據，建議先" + how.archive +
             "封存完整資料，再開始結轉。";
    // Leaves the switch for the shared return below, which also gives the function a result should
    // the state hold a value outside the enumerators.
    case State::missing:
      break;
  }
  return "本期封存檔尚未建立（" + a.file + "）：結轉會刪除這一期的單據，建議先" + how.archive +
         "封存完整資料，再開始結轉。";
}

// Builds the summary from top to bottom and stops early on a refusal, because the later figures
// belong to a run that may go on. The server refusal is tested before the dates and any other
// refusal after them, so the order of these returns decides how much a refused operator sees.
std::string describePreFlight(const PreFlight& p, const HowTo& how) {
  std::string text;
  text += "資料庫：" + p.database + "\n";
  if (!db::serverLabel(p.server).empty()) text += "資料庫伺服器：" + serverLine(p.server) + "\n";
  // Refused for its server: nothing of the store was read.
  if (p.refusal == RefusalKind::server) return text;
  text += "目前期初日期：" + p.periodStart.value_or("（尚未結轉過）") + "\n";
  text += "期末日期：" + p.periodEnd.text() + "（新的期初日期 " + p.periodEnd.dayAfter() + "）\n";
  if (p.refusal) return text;
  text += "\n將刪除 " + p.periodEnd.text() + " 以前的單據：" + withSeparators(p.totalHeaders) +
          " 張，明細 " + withSeparators(p.totalLines) + " 筆\n";
  for (const GroupCount& g : p.groups) {
    // A group is dropped when both counts are zero; lines without a header are still listed, so
    // the groups can account for the totals above.
    if (g.headers == 0 && g.lines == 0) continue;
    text += "  " + g.label + "：" + withSeparators(g.headers) + " 張，明細 " +
            withSeparators(g.lines) + " 筆\n";
  }
  std::string attached;
  std::size_t others = 0;
  std::string tools;
  // One pass sorts the attachments into those that may stay and those that hold up the close. One
  // that passes neither test is left out of both lists.
  for (const OtherAttachment& a : p.otherAttachments) {
    // An admitted attachment left by an earlier close is kept out of the harmless list; the note
    // on the stopped close further down speaks of it.
    if (a.admitted && !a.earlierClose) tools += "  " + describeAttachment(a) + "\n";
    if (!a.blocksClose()) continue;
    attached += "  " + describeAttachment(a) + "\n";
    ++others;
  }
  if (!tools.empty())
    text += "\n另有本工具、交接程式或備份程式連著這個資料庫（不影響結轉）：\n" + tools;
  if (others > 0)
    text += "\n警告：還有 " + std::to_string(others) +
            " 個程式連著這個資料庫。結轉會關閉觸發程序，收銀與後台程式要先離線（或由結轉先"
            "結束它們的連線），結轉才會開始；結轉期間到" +
            how.restore + "為止，它們連不上：\n" + attached;
  // The flag alone is not enough: the sentence names the earlier close, so its record must be
  // present before it is dereferenced.
  if (p.earlierCloseRemains && p.lastClose)
    text += "\n注意：上一次結轉（" + describeClose(*p.lastClose) +
            "）已經中止，伺服器還在清除它留下的連線；開始後會先等它清除完畢。\n";
  // Said only when the gate is all that remains. With triggers or indexes still off, the
  // leftOffAdvice line below already asks for the restore.
  if (p.gateUp && p.triggersLeftOff.empty() && p.indexesLeftOff.empty())
    text +=
        "\n注意：上一次結轉留下的門市連線暫停仍在（收銀連不上）；" + how.restore + "後會解除。\n";
  if (p.forcedWritesOff) {
    text +=
        "\n警告：這個資料庫的強制寫入（Forced Writes）是關閉的。結轉途中若停電或伺服器被中止，"
        "資料庫可能損毀，重跑也無法補救。\n"
        "請先取消這次結轉，由資訊人員以 gfix -write sync "
        "開啟強制寫入，或確認已有可還原的備份後再結轉。\n";
  }
  if (p.stockPairsNotCarried > 0) {
    char qty[64];
    // Bounded by the buffer: a quantity with more digits than fit is cut short instead of running
    // past the end.
    std::snprintf(qty, sizeof qty, "%.2f", p.stockQtyNotCarried);
    text += "\n注意：有 " + withSeparators(p.stockPairsNotCarried) +
            " 組倉庫／商品有期末庫存（合計數量 " + qty +
            "）但沒有 STORE_QTY 資料，這些庫存不會結轉為期初庫存。\n";
  }
  const std::string off = leftOffAdvice(p.triggersLeftOff, p.indexesLeftOff, how);
  if (!off.empty()) text += "\n注意：" + off + "\n";
  // No line break is added here because futureDocumentsText ends with its own.
  if (p.afterToday) text += "\n警告：" + futureDocumentsText(p);
  if (p.newestBackup) text += "\n" + describeBackup(*p.newestBackup, p.database, how) + "\n";
  if (p.archive) text += describeArchive(*p.archive, how) + "\n";
  return text;
}

// Three outcomes: no snapshot to compare with, a snapshot with no differences, or counts by cause
// followed by the single rows. Just the last one asks for corrections.
std::string describeQuantityCheck(const QuantityCheck& check) {
  if (!check.snapshotPresent)
    return "找不到結轉的庫存快照 (TMP_STORE_QTY)：這個資料庫還沒有結轉過，沒有可以核對的數量。";
  std::string text = "期初庫存核對（目前期初日期 " +
                     (check.periodStart.empty() ? std::string("未設定") : check.periodStart) +
                     "）：\n";
  if (check.problems.empty())
    return text + "每一組倉庫／商品的期初數量都等於結轉時的期末數量，沒有需要較正的資料。";
  // The map sorts by the cause's code, so the counts come out in the same order whatever the order
  // of the findings.
  std::map<std::string, int> counts;
  for (const auto& p : check.problems) ++counts[p.cause];
  // Each cause that the check can report needs an entry here: both lookups use at(), which throws
  // std::out_of_range for an unknown one.
  const std::map<std::string, std::string> words = {
      {"opening_differs", "期初數量與結轉快照不同"},
      {"stock_without_store_qty_row", "有期末庫存但沒有 STORE_QTY 資料（未結轉）"},
      {"two_store_qty_rows", "同一組倉庫／商品有兩筆 STORE_QTY"}};
  for (const auto& [cause, n] : counts)
    text += "  " + words.at(cause) + "：" + std::to_string(n) + " 組\n";
  std::size_t shown = 0;
  for (const auto& p : check.problems) {
    // Twenty rows are printed and the 21st is replaced by the pointer to the report. Exactly 20
    // findings show no such line, while 25 show 20 rows and the line; the counts above cover all
    // 25 either way.
    if (++shown > 20) {
      text += "  …其餘請見結轉報表\n";
      break;
    }
    // Starts empty and the format brings its own leading space, so a finding without a value
    // leaves no gap after its id.
    char value[64] = "";
    if (p.value) std::snprintf(value, sizeof value, " %.2f", *p.value);
    text += "  " + p.id + value + "（" + words.at(p.cause) + "）\n";
  }
  return text + "請依上列資料在後台程式中較正庫存數量。";
}

// Reports in the order the operator needs: what came back on, what did not, whether the tills may
// connect, then who wrote meanwhile.
std::string describeRestore(const RestoreOutcome& outcome) {
  std::string text = outcome.triggersOn > 0
                         ? "已重新啟用 " + std::to_string(outcome.triggersOn) + " 個觸發程序。"
                         : "沒有需要重新啟用的觸發程序。";
  if (outcome.indexesOn > 0)
    text += "\n已重新啟用上一次結轉停止時關閉的 " + std::to_string(outcome.indexesOn) + " 個索引。";
  if (!outcome.indexProblem.empty()) text += "\n" + outcome.indexProblem;
  // The tills' state has three cases: gate lowered now, gate still up, or no gate to begin with,
  // which adds no sentence.
  if (outcome.gateLowered)
    text += "\n門市的收銀與後台程式現在可以重新連線" +
            (outcome.offSince.empty()
                 ? std::string("。")
                 : "（觸發程序自 " + outcome.offSince + " 關閉，" + outcome.onAt + " 重新開啟）。");
  else if (outcome.gateWasUp)
    text += "\n門市仍暫停連線：還有關閉中的觸發程序或索引。處理上面的問題後，請再執行一次。";
  const std::string writes = describeGatedWrites(outcome.writes);
  if (!writes.empty()) text += "\n" + writes;
  return text;
}

// Sorts the writes into two blocks, keeping their order within each. Other programs' writes come
// first as a warning with work to do; the hand-off program's are listed as expected.
std::string describeGatedWrites(const std::vector<GatedWrite>& writes) {
  std::string others;
  std::string handOff;
  for (const GatedWrite& w : writes) {
    std::string line = "  " + (w.program.empty() ? std::string(kUnknownProgram) : w.program) +
                       "（" + w.user + (w.address.empty() ? "" : "，" + w.address) + "）" +
                       w.table + "：新增 " + std::to_string(w.inserts) + "、修改 " +
                       std::to_string(w.updates) + "、刪除 " + std::to_string(w.deletes) + " 筆" +
                       (w.stillAttached ? "（仍連著）" : "") + "\n";
    (w.handOff ? handOff : others) += line;
  }
  std::string text;
  if (!others.empty())
    text +=
        "警告：觸發程序關閉期間，有其他程式寫入了資料庫，這些寫入沒有經過觸發程序"
        "（例如銷售沒有扣庫存）：\n" +
        others + "請核對這些資料表（庫存 STORE_QTY 的現有量等）並更正，必要時請洽總部資訊人員。\n";
  if (!handOff.empty()) text += "交接程式在觸發程序關閉期間的寫入（依設計）：\n" + handOff;
  // Both blocks end with a line break; the last is removed so that the caller decides what
  // follows.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string serverLine(const db::ServerVersion& server) {
  std::string line = named(server);
  // An untested server is let through with a request for a restorable backup; the refused ones are
  // handled by serverRefusal.
  if (serverSupport(server) == ServerSupport::untested)
    line += "（以與 Firebird 4.0 相同的方式支援，但尚未在 Firebird " +
            std::to_string(majorVersion(server)) + " 上實際測試過：結轉前請確認已有可還原的備份）";
  return line;
}

std::optional<std::string> serverRefusal(const db::ServerVersion& server) {
  if (serverSupport(server) != ServerSupport::refused) return std::nullopt;
  const int major = majorVersion(server);
  const std::string onlyThese =
      "本程式只在 Firebird 3.0、4.0 與 5.0 上結轉，不會在這個伺服器上結轉；資料庫沒有任何變更。\n";
  // Must come before the test for versions below 3: an unreported version is 0 and would otherwise
  // get the advice to upgrade.
  if (major == 0)
    return "無法得知這個資料庫伺服器的版本（伺服器沒有回報）：" + onlyThese +
           "請確認設定檔的 Database 指向 Firebird 伺服器上的門市資料庫，再試一次。";
  const std::string head = "這個資料庫的伺服器是 " + named(server) + "：" + onlyThese;
  // A Firebird database moves between major versions by backup and restore, so the steps back up
  // with the old gbak and restore with the new one into a second file, leaving the old file as it
  // was.
  if (major < 3)
    return head +
           "請先把門市資料庫移到 Firebird 3.0 以上的伺服器（建議 4.0 或 5.0）：\n"
           "  1. 讓門市與後台程式都離線，在門市伺服器上用現有的 gbak 備份："
           "gbak -b -user SYSDBA -password 密碼 POSDATA.FDB POSDATA.FBK\n"
           "  2. 安裝新版 Firebird，用新版的 gbak 還原成新檔："
           "gbak -c -user SYSDBA -password 密碼 POSDATA.FBK POSDATA-new.FDB\n"
           "  3. 把設定檔的 Database 指向新檔（舊檔留存備查），門市程式也改用新伺服器，"
           "再執行一次結轉。";
  // What remains is a refused version of 3 or above, which is taken to be newer than the program
  // knows.
  return head +
         "這個版本比本程式認得的新：請向 Kestrane 的維護人員取得支援它的新版程式，"
         "在那之前不要結轉這家門市。";
}

std::optional<std::string> periodRecordRefusal(const PeriodRecord& record) {
  switch (periodRecordFault(record)) {
    case PeriodRecordFault::none:
      return std::nullopt;
    case PeriodRecordFault::noRows:
      return "這個資料庫的 PUB_PARAM 沒有任何資料列，結轉無處記下新的期初日期，同一個期間會被"
             "再結轉一次、把期初餘額算錯。\n請先在後台程式設定期初日期（PUB_PARAM 的 "
             "BEGIN_DATE），再執行結轉；資料庫沒有任何變更。";
    case PeriodRecordFault::unreadableStart:
      break;
  }
  // The stored text is quoted as it stands, so that blanks or odd characters in it can be seen.
  std::string rows;
  for (const UnreadableStart& r : record.unreadable)
    rows += "  第 " + std::to_string(r.row) + " 筆 BEGIN_DATE = '" + r.text + "'\n";
  return "PUB_PARAM 的期初日期無法讀成日期：\n" + rows +
         "期初日期應為 yyyy/mm/dd（例如 2005/01/01）。無法確定目前的期初日期，就無法確定這個"
         "期間是否已經結轉過。\n請先在後台程式更正期初日期，再執行結轉；資料庫沒有任何變更。";
}

// The text dereferences periodStart after the guard, so it depends on periodClosed being false
// when there is no start date.
std::optional<std::string> closedPeriodRefusal(const std::optional<std::string>& periodStart,
                                               const PeriodEnd& periodEnd) {
  if (!periodClosed(periodStart, periodEnd)) return std::nullopt;
  return "期末日期 " + periodEnd.text() + " 早於目前的期初日期 " + *periodStart + "：" +
         *periodStart + " 以前的資料已經結轉過，再結轉一次會把期初餘額算錯。\n" + "請輸入 " +
         *periodStart + " 以後的期末日期；資料庫沒有任何變更。";
}

// Picks the builder for the refusal and hands it the matching facts. Builders that return nullopt
// are read as an empty text, so a refusal whose facts do not bear it out adds no words.
std::string refusalText(const PreFlight& p, const std::string& programFolder) {
  if (!p.refusal) return {};
  switch (*p.refusal) {
    case RefusalKind::server:
      return serverRefusal(p.server).value_or("");
    case RefusalKind::claimHeld:
      return runningRefusal(p.claimHolder);
    case RefusalKind::periodRecord:
      return periodRecordRefusal(p.record).value_or("");
    case RefusalKind::badData:
      return badDataRefusal(p.badData).value_or("");
    // No text is made for this refusal, so an empty result does not by itself show that the run
    // may go on; p.refusal does.
    case RefusalKind::attached:
      break;
    case RefusalKind::periodClosed: {
      // What the close of that period may have left undone is said with the refusal.
      std::string text = closedPeriodRefusal(p.periodStart, p.periodEnd).value_or("");
      if (p.lastClose) {
        const std::string note = unfinishedCloseNote(*p.lastClose, programFolder);
        if (!note.empty()) text += "\n" + note;
      }
      const std::string off = leftOffAdvice(p.triggersLeftOff, p.indexesLeftOff, eitherFrontEnd());
      if (!off.empty()) text += "\n" + off;
      return text;
    }
  }
  return {};
}

std::string periodStartNotWritten(const std::string& written,
                                  const std::optional<std::string>& readBack) {
  return "新的期初日期 " + written + " 沒有寫入 PUB_PARAM（讀回的期初日期為 " +
         readBack.value_or("（無）") +
         "）。結轉已整筆復原，沒有刪除任何資料；請檢查 PUB_PARAM 後再結轉。";
}

namespace {

std::string emptyIdsLine(const EmptyIds& e, const std::string& periodEnd) {
  std::string text =
      "資料表 " + e.table + " 的欄位 " + e.column + " 有 " + std::to_string(e.rows) + " 筆是空的";
  // The documents are listed inside the date clause, so a table without a date column gets
  // neither. A document that has no number itself is shown as （空白）.
  if (!e.dateColumn.empty()) {
    std::string list;
    for (const auto& document : e.documents)
      list += (list.empty() ? "" : "、") + document.value_or("（空白）");
    text += "（" + e.dateColumn + " 在 " + periodEnd + " 以前" +
            (list.empty() ? "" : "，單號 " + list) + "）";
  }
  return text + "。找出它們：" + e.find;
}

std::string duplicateIdsLine(const DuplicateIds& d) {
  const auto quoted = [](const std::string& form) { return "「" + form + "」"; };
  std::string text = "資料表 " + d.table + " 的欄位 " + d.column + " 有 " +
                     std::to_string(d.groups) + " 個編號重複（共 " + std::to_string(d.rows) +
                     " 筆）：";
  for (std::size_t i = 0; i < d.shown.size(); ++i) {
    const DuplicateIds::Id& id = d.shown[i];
    // Reads the first spelling without a test, so each listed id must carry at least one form.
    text += (i ? "；" : "") + quoted(id.forms.front()) + std::to_string(id.rows) + " 筆";
    // SQL comparison pads with blanks, so "A1" and "A1 " count as one id. Without showing each
    // spelling in brackets, the operator would see two ids that look alike and not know why they
    // clash.
    if (id.forms.size() > 1) {
      text += "（";
      for (std::size_t v = 0; v < id.forms.size(); ++v)
        text += (v ? "、" : "") + quoted(id.forms[v]);
      text += "只差在結尾的空白，資料庫視為同一個編號）";
    }
  }
  // The list may be a sample: 5 ids shown out of 12 groups end with an ellipsis. The cast keeps
  // the comparison signed.
  if (static_cast<long>(d.shown.size()) < d.groups) text += "；……";
  return text + "。每個編號只能有一筆。";
}

}  // namespace

std::optional<std::string> badDataRefusal(const BadData& found) {
  if (!found.found()) return std::nullopt;
  std::string text = "資料庫裡有結轉無法處理的資料，結轉沒有開始，資料庫沒有任何變更：\n";
  for (const EmptyIds& e : found.empty) text += "．" + emptyIdsLine(e, found.periodEnd) + "\n";
  for (const DuplicateIds& d : found.duplicated) text += "．" + duplicateIdsLine(d) + "\n";
  text +=
      "請在門市系統（POS／後台）補上空白的編號，並合併或刪除重複的資料，再重新結轉；"
      "不確定怎麼改時，請把這段訊息交給資訊人員。";
  return text;
}

std::string describeAttachment(const OtherAttachment& a) {
  std::string program = a.program.empty() ? std::string(kUnknownProgram) : a.program;
  std::string details = a.user;
  // Skips empty parts and puts the comma before a part only when something precedes it, so an
  // empty user leaves no stray comma.
  auto add = [&details](const std::string& part) {
    if (part.empty()) return;
    details += details.empty() ? part : "，" + part;
  };
  // A missing address reads as this machine, which also means the brackets are not empty even when
  // the user is unknown.
  add(a.remoteAddress.empty() ? std::string("本機") : a.remoteAddress);
  if (a.pid > 0) add("PID " + std::to_string(a.pid));
  if (!a.since.empty()) add("自 " + a.since + " 起");
  return program + "（" + details + "）";
}

std::string waitingNote(const std::string& what, long waitedSeconds, int seconds) {
  return "等候" + what + "（已等 " + std::to_string(waitedSeconds) + " 秒，最多 " +
         std::to_string(seconds) + " 秒）…";
}

std::string attachmentsStayed(std::size_t asked, std::size_t left, int seconds) {
  return "已要求結束 " + std::to_string(asked) + " 個連線，但 " + std::to_string(left) + " 個在 " +
         std::to_string(seconds) +
         " 秒後仍連著資料庫（伺服器可能還在撤銷它們的交易）。結轉沒有開始，資料庫沒有變更；"
         "請稍候再試一次。";
}

// `inRun` changes both the failed action and the closing promise: a failed delete speaks of a
// rollback, a failed read of a database not yet changed.
std::string tableFailure(const std::string& serverMessage, const std::string& table, bool inRun) {
  return serverMessage + "\n資料表 " + table + (inRun ? " 的刪除失敗。" : " 的讀取失敗。") +
         "若上面說欄位或資料表不存在，這個資料庫的結構與結轉需要的不同（例如門市"
         "程式的版本不同），請交給資訊人員檢查 " +
         table + "。" + (inRun ? "結轉已整筆復原，沒有刪除任何單據。" : "資料庫沒有任何變更。");
}

std::string emptyIdOfMember(const std::string& member) {
  return std::string(kEmptyId) + " 會員 " + member;
}

std::optional<std::string> notComputable(const db::DbError& e) {
  // SQLSTATE class 22 is a data exception; searching backwards from position 0 tests the prefix
  // alone. A deadlock, 40001, therefore gives nullopt and stays the failure it was.
  if (e.sqlState().rfind("22", 0) != 0) return std::nullopt;
  // 22003 is a number out of range and 22012 a division by zero; both get the advice to look for a
  // mistyped amount. Other codes of the class, such as 22001, are quoted for whoever looks into
  // it.
  return e.sqlState() == "22003" || e.sqlState() == "22012"
             ? std::string(kBeyondRange)
             : "資料庫無法計算這個數字（" + e.sqlState() + "）";
}

// The result has no closing punctuation, as the other messages put it in brackets or in
// mid-sentence. Unlike describeAttachment, an empty address is left out, and with no details at
// all the brackets go too.
std::string describeClose(const CloseRecord& r) {
  std::string where = r.host.empty() ? std::string("另一台電腦") : r.host;
  std::string details;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    details += details.empty() ? part : "，" + part;
  };
  add(r.remoteAddress);
  add(r.program);
  if (r.pid > 0) add("PID " + std::to_string(r.pid));
  if (!details.empty()) where += "（" + details + "）";
  return r.startedAt + " 由 " + where + " 開始結轉到 " + r.periodEnd;
}

// Without a record the claim is held by a close that has not yet written who it is, so the
// sentence says that in place of a name.
std::string runningRefusal(const std::optional<CloseRecord>& holder) {
  std::string who =
      holder ? describeClose(*holder) : std::string("另一個結轉剛剛開始（還沒有記下是誰）");
  return "這個資料庫正在結轉：" + who +
         "。\n同一個資料庫一次只能有一個結轉。請等它結束（或向開始它的人確認）後，再執行一次："
         "屆時若該期間已經結轉，會顯示已結轉。若開始它的電腦已經當機或斷線，伺服器要約兩小時"
         "才會自行放開它；確認那台電腦已不在執行後，可用 kestrane-cli run --release-claim "
         "立即結束它留下的連線。資料庫沒有任何變更。";
}

std::string unfinishedCloseNote(const CloseRecord& r, const std::string& programFolder) {
  // There is work left only if the close committed and its follow-up has no start time; a close
  // that stopped before its commit gets no note from here.
  if (r.committedAt.empty() || !r.followUpAt.empty() || r.periodEnd.empty()) return {};
  // The command line needs a parsed date, so a recorded period end that cannot be read gives no
  // note instead of a wrong command.
  const auto end = PeriodEnd::parse(r.periodEnd);
  if (!end) return {};
  return "上一次結轉（" + r.periodEnd + "，" + r.committedAt +
         " 完成寫入）在啟動後續程式之前就停止了：後續程式還沒有執行。請執行 " +
         followUpCommandLine(programFolder, *end) + "。";
}

// A phrase and not a sentence: it fits after the "等候" with which waitingNote begins.
std::string earlierCloseCleanUp(const CloseRecord& record) {
  return "伺服器清除上一次結轉（" + describeClose(record) + "）留下的連線";
}

std::string stoppedCloseWaitNote(const CloseRecord& record, long waited, int maximum) {
  return "上一次結轉（" + describeClose(record) + "）已經中止，等候伺服器清除它留下的連線（已等 " +
         std::to_string(waited) + " 秒，最多 " + std::to_string(maximum) + " 秒）…";
}

std::string earlierCloseStayed(const CloseRecord& record, int waitSeconds) {
  return "上一次結轉（" + describeClose(record) + "）的連線在 " + std::to_string(waitSeconds) +
         " 秒後仍在資料庫伺服器上。若那個程式（例如結轉的視窗）還開著，請先關閉它；"
         "若它已經停止，伺服器可能還在撤銷它的工作，請稍候再試。資料庫沒有任何變更。";
}

std::string claimHolderNotFound(const CloseRecord& record) {
  return "找不到持有鎖的結轉連線（" + describeClose(record) +
         "）：它可能正在結束，請稍候再試一次。";
}

std::string releaseTimedOut(int waitSeconds) {
  return "已要求伺服器結束上一次結轉的連線，但它在 " + std::to_string(waitSeconds) +
         " 秒後仍在（伺服器可能還在撤銷它的工作）。請稍候再試一次。";
}

std::string indexWaitNote(const std::string& index, long waited, int maximum) {
  return "等候其他連線結束 POS_MASTER 的交易，才能重新啟用索引 " + index + "（已等 " +
         std::to_string(waited) + " 秒，最多 " + std::to_string(maximum) + " 秒）…";
}

// Names the table that keeps the index, since the index stays off after the wait ends and the
// restore has to be run later.
std::string indexWaitStopped(const std::string& index) {
  return "已收到結束訊號，不再等候索引 " + index +
         "；索引記在 TMP_SUSPENDED_INDEXES。\n請在門市程式完成交易並離線後，" +
         eitherFrontEnd().restore + "重新啟用索引。";
}

std::string indexWaitTimedOut(const std::string& index, long waited) {
  return "索引 " + index + " 等了 " + std::to_string(waited) +
         " 秒仍無法重新啟用：另一個連線有尚未完成的 POS_MASTER 交易（例如收銀中的銷售）；"
         "索引記在 TMP_SUSPENDED_INDEXES。\n請讓門市程式完成交易並離線後，" +
         eitherFrontEnd().restore + "重新啟用索引。";
}

// `why` is followed directly by "then close again", so it has to end with the step the operator
// takes first, as the two texts above do.
std::string indexWaitEndedTheClose(const std::string& why) {
  return "結轉已停止，沒有刪除任何資料，觸發程序也沒有關閉。\n" + why + "然後再重新結轉。";
}

}  // namespace kestrane::rollover
