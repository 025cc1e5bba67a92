#pragma once
// The window's words: its buttons' captions, how its sentences tell the operator which button
// does what they ask, and the sentences no layer below it says.
#include <string>

#include "report/captions.h"
#include "rollover/summary_text.h"
#include "store/standing.h"

namespace kestrane::app {

inline constexpr const char* kStartCaption = "開始";
inline constexpr const char* kBackupCaption = report::kBackupCaption;
inline constexpr const char* kArchiveButton = report::kArchiveButton;
inline constexpr const char* kArchiveCaptionTail = "POSDATAYYYYMM.GDB";
inline constexpr const char* kResetCaption = "3. 客戶預收帳款重置";
inline constexpr const char* kStartAtDateCaption = "4.日期選定開始結轉";
inline constexpr const char* kOpeningCaption = "5.期初帳款開帳";
inline constexpr const char* kRestoreCaption = report::kRestoreCaption;
inline constexpr const char* kQuantityCaption = "7.結轉完成作數量較正";

// 按「caption」: how a sentence asks for a button.
inline std::string pressed(const char* caption) {
  return std::string("按「") + caption + "」";
}

// 按「…」 for each thing a sentence may ask the operator to do.
inline rollover::HowTo windowHowTo() {
  return {pressed(kBackupCaption), pressed(kArchiveButton), pressed(kRestoreCaption)};
}

// Button 1: the input box that asks for the drive.
inline constexpr const char* kBackupDriveCaption = "INPUT";
inline constexpr const char* kBackupDrivePrompt = "備份磁碟機";

// Button 2 with no period end typed: the input box that asks for it.
inline constexpr const char* kArchiveDateCaption = "INPUT";
inline constexpr const char* kArchiveDatePrompt = "封存的期末日期 (yyyy/mm/dd)";
// Button 2 after the close, when a backup from before it is known.
inline constexpr const char* kArchiveFromBackupQuestion =
    "要從這份備份還原成封存檔嗎？還原期間可繼續使用資料庫。";

// The status line: two lines, the second ending in this when the text goes on.
inline constexpr int kStatusLines = 2;
inline constexpr const char* kStatusMore = "…（按此看全文）";

// On the bar while the close reads the store for its question (seconds on a large store).
inline constexpr const char* kReadingPreFlight = "讀取中…（正在讀取資料庫，準備結轉前的確認）";

// Short lines for the status: the period start and the database's file name, then the
// warning, if any; or what could not be read, then the database.
std::string standingText(const store::Standing& standing);
// The question before the window closes while triggers or indexes are still off.
std::string closeWithLeftOffQuestion(const store::Standing& standing);

}  // namespace kestrane::app
