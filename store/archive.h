#pragma once
// Step 2 of the year-end, as one action of the store for the window and the CLI alike: the
// verified copy of the whole database under the period's archive name, refused once the
// period is closed; then made from the newest verified backup taken before the close.
#include <functional>
#include <optional>
#include <string>

#include "maintenance/backup_catalog.h"
#include "rollover/period_end.h"
#include "store/action_text.h"
#include "store/store.h"

namespace kestrane::store {

struct ArchiveDone {
  enum class State { done, failed, exists, periodClosed, refused };
  State state = State::failed;
  std::string file;     // the archive, or where it would be
  std::string text;     // what happened, in the operator's words, gbak's own words last
  std::string boxText;  // the same without gbak's words, for a box that folds them away
  std::string details;  // gbak's words (技術細節), or ""
  // periodClosed: the newest verified backup of this database taken before the close, which
  // the archive can be made from (the front end says how).
  std::optional<maintenance::BackupFound> preCloseBackup;
};

// Throws when the database cannot be opened to read its period record. `onStep` gets gbak's
// lines as they come and the archive's own steps in words (gbakStep shows both; nothing: not
// shown).
ArchiveDone archivePeriod(const Store& store, const rollover::PeriodEnd& periodEnd,
                          const std::function<void(const std::string&)>& onStep = {});

// After the close of `periodEnd`: the refusal (state periodClosed) naming the pre-close
// backup, found before anything is asked; nullopt while the period is open. Throws as
// archivePeriod.
std::optional<ArchiveDone> closedPeriodArchive(const Store& store,
                                               const rollover::PeriodEnd& periodEnd);

// The archive of `periodEnd` restored from `backupFile` and verified against the counts gbak
// wrote when it took the backup. Refused (state refused, nothing made) unless the period is
// closed and the backup's catalog says it is a verified backup of this database holding that
// period. Throws as archivePeriod.
ArchiveDone archiveFromBackup(const Store& store, const rollover::PeriodEnd& periodEnd,
                              const std::string& backupFile,
                              const std::function<void(const std::string&)>& onStep = {});

}  // namespace kestrane::store
