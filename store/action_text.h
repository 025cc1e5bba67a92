#pragma once
// The operator's words for what a store's backup and archive did. The layers below return
// facts (how a backup or an archive ended, gbak's lines, the table whose rows differ); the
// window's boxes, the CLI, the verify log and the batch say them in these sentences, each
// written here once.
#include <optional>
#include <string>

#include "maintenance/archive.h"
#include "maintenance/backup.h"

namespace kestrane::store {

// Said when the backup drive text is not one letter: it would otherwise end up in a command
// line.
inline constexpr const char* kBadBackupDrive = "備份磁碟機須為一個字母 A-Z (例如 C 或 D:)";

// The table whose rows differ, as the operator reads it.
std::string countDifferenceText(const maintenance::CountDifference& difference);

// Why a backup ended as it did, and what to do next.
std::string backupReason(const maintenance::BackupCheck& check);
// What the window's box, the CLI and the verify log say of a backup's end: file, size,
// verified or not, why, and gbak's log. The window folds gbak's own words away (`withDetails`
// false: no 技術細節 line), the CLI prints them last.
std::string backupText(const maintenance::BackupCheck& check, bool withDetails = true);
// The busy box's line as a backup starts `step` (1: gbak's backup, 2: the check by restore);
// `verify`: two steps in all, else one.
std::string backupStepText(int step, bool verify, const std::string& backupFile);

// Why an archive ended as it did, and what to do next.
std::string archiveReason(const maintenance::ArchiveResult& result);
// What the window's result box and the CLI show of an archive's end; `withDetails` as
// backupText.
std::string archiveReport(const maintenance::ArchiveResult& result, bool withDetails = true);
// An archive's step as one line: gbak's line as gbak printed it (gbakStep words it), the
// archive's own steps in words.
std::string archiveStepText(const maintenance::ArchiveStep& step);

// After the close of its period, what the archive's refusal adds: the archive was made and
// verified already (`known`), or it can be restored from the newest verified backup taken
// before the close (`preCloseBackup`) as `file`, or there is no such backup.
std::string closedPeriodArchiveText(const maintenance::ArchiveKnown& known,
                                    const std::optional<maintenance::BackupFound>& preCloseBackup,
                                    const std::string& file);

// Why a backup may not become the archive of the period ending `periodEnd` (yyyy/mm/dd).
enum class BackupArchiveRefusal {
  periodOpen,     // the period is not closed: the database itself is the one to archive
  noEntry,        // the backup has no catalog entry beside it
  otherDatabase,  // its entry names another database than `database`
  notVerified,    // it was never verified: which period it holds is not known
  afterClose,     // it was taken after the close of that period
};
std::string backupArchiveRefusalText(BackupArchiveRefusal refusal, const std::string& periodEnd,
                                     const std::string& backupFile,
                                     const maintenance::BackupEntry& entry,
                                     const std::string& database);

// gbak's line (its -v output) as the step a store manager reads: 「備份資料表 X」, 「還原資料表
// X」, 「建立索引」, …; "" for a line that says nothing new (counts, gbak's own chatter). A line
// that is already the tool's own words (Chinese) is given back as it is.
std::string gbakStep(const std::string& line);

}  // namespace kestrane::store
