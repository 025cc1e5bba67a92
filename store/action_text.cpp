/*
 * Turns the outcome of a backup or an archive into the sentences the operator reads. The reason
 * functions map an end state to one sentence, the report functions wrap that sentence in labelled
 * lines, and the step functions word the progress. Results depend on the arguments alone, as no
 * state is kept here between calls. The switches over an enum have no default, so a value outside
 * the enum falls through to an empty string.
 */
#include "store/action_text.h"

#include <optional>
#include <string_view>

#include "maintenance/gbak.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "store/error_text.h"

namespace kestrane::store {
namespace {

using maintenance::ArchiveEnd;
using maintenance::BackupEnd;

// The lines both reports share.
std::string sizeLine(std::uintmax_t bytes) {
  return "大小: " + maintenance::fileSizeText(bytes) + "\n";
}
std::string reasonLine(const std::string& reason) {
  return "說明: " + reason + "\n";
}
// Gives an empty string when details are unwanted or there are none, so both reports can append
// the result without testing it first.
std::string detailsLine(const std::string& details, bool withDetails) {
  return withDetails && !details.empty() ? "技術細節: " + details + "\n" : std::string();
}

// The shared opening of two ends each: the case adds its own cause and advice after "；", so these
// texts must not end in punctuation.
constexpr const char* kArchiveBackupFailed = "gbak 無法備份資料庫（gbak 的訊息在技術細節）";
constexpr const char* kArchiveRestoreFailed =
    "gbak 無法把資料還原成封存檔（gbak 的訊息在技術細節）";

// Also the first half of the answer for an unrecorded archive, which appends its remark in
// brackets; hence no closing punctuation here.
std::string archiveExists(const maintenance::ArchiveResult& result) {
  return "封存檔 " + result.archiveFile +
         " 已存在，不會覆寫；要重做請先把它移到別處或改名，再做一次封存";
}

// A copy that did not pass its check: why, then what became of it.
std::string archiveNotVerified(const maintenance::ArchiveResult& result, const std::string& why) {
  // The fate of the failed copy depends on where it lies: one not on the server is reported as
  // deleted, while one on the server is reported as still there, so the operator is warned not to
  // use it and told that a new archive replaces it.
  if (!result.onServer) return why + "；未通過驗證的封存檔已刪除，請再做一次";
  return why +
         "；封存檔未通過驗證，不能當作這一期的資料，請再做一次封存"
         "（新的封存會取代它）";
}

}  // namespace

// The sentence has no closing mark because callers continue it with "；" and their advice. For a
// table X with reported 120 and found 118 it reads "資料表 X: gbak 備份 120 筆，還原後 118 筆": gbak's count
// comes first, then the count in the restored copy.
std::string countDifferenceText(const maintenance::CountDifference& difference) {
  using Kind = maintenance::CountDifference::Kind;
  switch (difference.kind) {
    case Kind::missing:
      return "資料表 " + difference.table + " 在還原的資料庫中不存在";
    case Kind::differs:
      return "資料表 " + difference.table + ": gbak 備份 " + std::to_string(difference.reported) +
             " 筆，還原後 " + std::to_string(difference.found) + " 筆";
    case Kind::extra:
      return "資料表 " + difference.table + " 不在 gbak 的備份記錄中";
  }
  return {};
}

// Each failure sentence names the cause and then the next action. Raw messages are not put in
// here; the sentence points to the details or to the log file instead.
std::string backupReason(const maintenance::BackupCheck& check) {
  switch (check.end) {
    case BackupEnd::verified:
      return "已還原到暫存資料庫，" + std::to_string(check.reported.size()) +
             " 個資料表的筆數都與 gbak 備份時相同";
    case BackupEnd::gbakFailed:
      return "gbak 失敗 (結束碼 " + std::to_string(check.gbakStatus) + ")；請看記錄檔 " +
             check.logFile + " 找出原因，處理後再備份一次";
    case BackupEnd::notChecked:
      return "未驗證；要以還原證明這份備份，請執行 kestrane-cli backup --verify";
    case BackupEnd::noCounts:
      return "記錄檔 " + check.logFile +
             " 沒有 gbak 報告的各資料表筆數，無法驗證；請確認 Backup.sh 的 gbak 帶 -v "
             "參數後再備份一次";
    case BackupEnd::restoreFailed:
      return "備份檔無法還原（gbak 結束碼 " + std::to_string(check.restoreStatus) +
             "，訊息在技術細節）；這份備份不能用，請再備份一次";
    case BackupEnd::unopenable:
      return "還原的資料庫無法開啟（原因在技術細節）；請再備份一次";
    case BackupEnd::incomplete:
      // The difference is optional, so it is tested before it is dereferenced.
      return (check.difference ? countDifferenceText(*check.difference) : std::string()) +
             "；這份備份不完整，請再備份一次";
    case BackupEnd::checkFailed:
      // The tool's own words are the reason; a driver's go to the details.
      return toolSentence(check.error)
          .value_or("無法驗證這份備份（原因在技術細節）；請處理後再備份一次");
    case BackupEnd::notDone:
      // Unlike a failed check, where the tool's sentence stands alone, the advice to back up again
      // is appended here. Without a sentence of the tool's own, the general text sends the reader
      // to the details.
      if (const auto own = toolSentence(check.error)) return *own + "；請處理後再備份一次";
      return "備份沒有完成（原因在技術細節）；請處理後再備份一次";
  }
  return {};
}

std::string backupText(const maintenance::BackupCheck& check, bool withDetails) {
  std::string text = "備份檔: " + check.backupFile + "\n";
  text += sizeLine(check.size);
  // The verdict line depends on a verify log being named. A backup that was never checked
  // therefore shows no verdict here, rather than "未通過"; its reason line says that it is
  // unverified.
  if (!check.verifyLogFile.empty())
    text += std::string(check.verified ? maintenance::kVerifiedLine : "驗證: 未通過") + "\n";
  text += reasonLine(backupReason(check));
  text += "gbak 記錄檔: " + check.logFile + "\n";
  return text + detailsLine(check.details, withDetails);
}

// Any step other than 1 is worded as the check by restore. With verify false, step 1 reads "第 1
// 步，共 1 步", so a caller should not pass step 2 in that case.
std::string backupStepText(int step, bool verify, const std::string& backupFile) {
  const std::string steps = verify ? "，共 2 步" : "，共 1 步";
  if (step == 1)
    return "第 1 步" + steps + "：gbak 正在把整個資料庫備份到 " + backupFile +
           "（資料庫越大越久，請稍候）";
  return "第 2 步" + steps + "：把備份還原到暫存資料庫，核對每個資料表的筆數";
}

// What `result.file` holds depends on the end: the backup for noBackupFile, the backup's log for
// noBackupCounts, and the archive's record for entryNotWritten. A new case must read the fields
// that belong to its own end.
std::string archiveReason(const maintenance::ArchiveResult& result) {
  switch (result.end) {
    case ArchiveEnd::done:
      return "已完成並驗證: " + std::to_string(result.counts.size()) +
             " 個資料表的筆數都與 gbak 備份時相同；可以進行下一步";
    case ArchiveEnd::exists:
      return archiveExists(result);
    case ArchiveEnd::unrecorded:
      return archiveExists(result) + "（這台電腦沒有它的封存紀錄，不知道是誰、何時建立的）";
    case ArchiveEnd::otherDatabase:
      return "封存檔 " + result.target + " 是另一個資料庫（" + result.otherDatabase +
             "）的封存檔，不會覆寫；請把 KESTRANE_ARCHIVE_DIR 指向這個門市自己的資料夾";
    case ArchiveEnd::targetIsDatabase:
      return "封存檔的名稱 " + result.target +
             " 就是門市資料庫本身；請讓 KESTRANE_ARCHIVE_DIR 指向伺服器上另一個資料夾";
    case ArchiveEnd::backupFailed:
      return std::string(kArchiveBackupFailed) + "；請確認連線設定的 Database 與密碼後再做一次";
    // An embedded database admits one program at a time, so repeating the action in the same
    // window would not help; the advice is to close it and use the command line.
    case ArchiveEnd::databaseHeld:
      return std::string(kArchiveBackupFailed) +
             "；內嵌資料庫同時只能由一個程式開啟，請關閉本視窗後以 kestrane-cli archive 執行";
    case ArchiveEnd::noCounts:
      return "gbak 沒有報告各資料表的筆數，無法驗證封存檔；請再做一次";
    case ArchiveEnd::noBackupFile:
      return "找不到備份檔 " + result.file + "；請確認檔名後再做一次";
    case ArchiveEnd::noBackupCounts:
      return "備份的記錄檔 " + result.file +
             " 沒有 gbak 報告的各資料表筆數，無法驗證封存檔；請改用同一資料夾裡"
             "記錄檔完整、通過驗證的備份";
    case ArchiveEnd::restoreFailed:
      return std::string(kArchiveRestoreFailed) +
             "；請確認封存資料夾可寫入、磁碟空間足夠後再做一次";
    case ArchiveEnd::noServerFolder:
      return std::string(kArchiveRestoreFailed) + "；伺服器上沒有資料夾 " + result.folder +
             "：請在伺服器上建立它並讓 Firebird 可寫入，或讓 KESTRANE_ARCHIVE_DIR 指向伺服器上"
             "已有的資料夾，再做一次";
    case ArchiveEnd::unopenable:
      return archiveNotVerified(result, "封存檔無法開啟（原因在技術細節）");
    case ArchiveEnd::incomplete:
      return archiveNotVerified(
          result, result.difference ? countDifferenceText(*result.difference) : std::string());
    // The copy has already passed its check at this point, so the system's error is quoted and the
    // advice concerns the folder, not the data.
    case ArchiveEnd::renameFailed:
      return "無法把驗證過的封存檔改名為 " + result.archiveFile + ": " + result.systemError +
             "；請確認封存資料夾可寫入後再做一次";
    // A verified copy without its record cannot be recognised by the check before the close. The
    // operator is told to move it away first, because an existing archive without a record is not
    // overwritten.
    case ArchiveEnd::entryNotWritten:
      return "封存檔 " + result.archiveFile + " 已驗證，但無法寫下它的封存紀錄 " + result.file +
             ": " + result.systemError +
             "；沒有紀錄，結轉前的檢查認不出它是這個資料庫的：請確認封存資料夾"
             "可寫入，把這個封存檔移到別處後再做一次";
  }
  return {};
}

std::string archiveReport(const maintenance::ArchiveResult& result, bool withDetails) {
  std::string text = "封存檔: " + result.archiveFile + "\n";
  // The size is given for a finished archive only; other outcomes go straight from the file line
  // to the reason.
  if (result.outcome == maintenance::ArchiveOutcome::Done) text += sizeLine(result.size);
  text += reasonLine(archiveReason(result));
  return text + detailsLine(result.details, withDetails);
}

// A gbak line passes through unworded, so a caller that wants the short form hands it on to
// gbakStep.
std::string archiveStepText(const maintenance::ArchiveStep& step) {
  using Kind = maintenance::ArchiveStep::Kind;
  switch (step.kind) {
    case Kind::gbakLine:
      return step.text;
    case Kind::replacesUnverified:
      return "取代上次沒有完成的封存檔 " + step.text + "（" + step.startedAt +
             " 開始，未通過驗證）";
    case Kind::countingRows:
      return "核對各資料表筆數";
  }
  return {};
}

// Each text starts with a line break because it is appended to the refusal. A verified archive
// wins over a backup, while an entry that is not verified counts as no archive and falls through
// to the backup offer.
std::string closedPeriodArchiveText(const maintenance::ArchiveKnown& known,
                                    const std::optional<maintenance::BackupFound>& preCloseBackup,
                                    const std::string& file) {
  if (known.entry && known.entry->verified())
    return "\n這一期的封存檔已建立並驗證：" + known.target + "（" + known.entry->verifiedAt +
           "），不需要再做。";
  if (preCloseBackup)
    return "\n結轉前最新通過驗證的備份：" + preCloseBackup->path + "（" +
           platform::localTimeText(preCloseBackup->time, "%Y/%m/%d %H:%M") + " 備份，期初日期 " +
           preCloseBackup->periodStart + "），可以從它還原成封存檔 " + file + "，並逐表核對。";
  return "\n找不到這個資料庫在結轉前通過驗證的備份，無法從備份補做封存檔；請向總公司確認是否另有"
         "這一期結轉前的備份。";
}

// `entry` is read only for otherDatabase and afterClose, and `database` only for otherDatabase, so
// callers may leave them empty for the other refusals.
std::string backupArchiveRefusalText(BackupArchiveRefusal refusal, const std::string& periodEnd,
                                     const std::string& backupFile,
                                     const maintenance::BackupEntry& entry,
                                     const std::string& database) {
  switch (refusal) {
    case BackupArchiveRefusal::periodOpen:
      return periodEnd +
             " 這一期還沒結轉，資料庫裡仍有這一期的完整單據：請直接封存資料庫本身，"
             "它比任何備份都新；不必從備份建立。";
    case BackupArchiveRefusal::noEntry:
      return "備份檔 " + backupFile + " 旁沒有它的備份紀錄（" +
             maintenance::catalogFile(backupFile) +
             "），不知道是哪個資料庫、哪一期的，不能當作封存檔；請改用本工具備份時留下的"
             "備份。";
    case BackupArchiveRefusal::otherDatabase:
      return "備份檔 " + backupFile + " 是另一個資料庫（" + entry.database + "）的備份，不是 " +
             database + " 的；請改用這個資料庫結轉前的備份。";
    case BackupArchiveRefusal::notVerified:
      return "備份檔 " + backupFile +
             " 沒有通過驗證，不知道它是哪一期的資料；請改用通過驗證的結轉前備份。";
    case BackupArchiveRefusal::afterClose:
      return "備份檔 " + backupFile + " 的期初日期是 " + entry.periodStart + "，是 " + periodEnd +
             " 結轉之後的備份，裡面已沒有這一期的單據；請改用結轉前的備份。";
  }
  return {};
}

std::string gbakStep(const std::string& line) {
  // A first byte of 0x80 or more marks a non-ASCII character, here the tool's own Chinese text.
  // The cast matters: where char is signed such a byte is negative and the comparison would never
  // hold.
  if (!line.empty() && static_cast<unsigned char>(line.front()) >= 0x80) return line;
  const std::string_view gbak = "gbak:";
  if (line.compare(0, gbak.size(), gbak) != 0) return {};
  const std::string said(platform::trimmed(std::string_view(line).substr(gbak.size())));
  // Gives the trimmed rest after a matching prefix, or nullopt. The rest may be empty and still
  // count as a match, which is why the later tests look only at whether there is a value.
  const auto after = [&said](std::string_view prefix) -> std::optional<std::string> {
    if (said.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return std::string(platform::trimmed(std::string_view(said).substr(prefix.size())));
  };
  // Order matters: longer prefixes come before the general ones. "gbak:writing data for table
  // STORE_QTY" becomes "備份資料表 STORE_QTY"; tested against "writing" first, it would read "備份資料庫結構".
  // Likewise "creating indexes" must come before "creating".
  if (const auto table = after("writing data for table")) return "備份資料表 " + *table;
  if (const auto table = after("restoring data for table")) return "還原資料表 " + *table;
  if (after("activating and creating deferred index") || after("creating indexes"))
    return "建立索引";
  if (after("readied database")) return "開始讀取資料庫";
  if (after("writing")) return "備份資料庫結構";
  if (after("restoring") || after("creating") || after("created") || after("committing metadata"))
    return "還原資料庫結構";
  if (after("finishing, closing, and going home")) return "完成";
  return {};
}

}  // namespace kestrane::store
