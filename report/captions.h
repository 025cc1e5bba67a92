#pragma once
// The window's button captions that sentences outside the window name too (the closing report,
// the chain's page, the tills' gate message, advice for either front end): one text each.
namespace kestrane::report {

inline constexpr const char* kBackupCaption = "1.資料備份";
// Sentences name button 2 by this much of its caption.
inline constexpr const char* kArchiveButton = "2.資料寫入新檔";
inline constexpr const char* kRestoreCaption = "6.Trigger 復原";

}  // namespace kestrane::report
