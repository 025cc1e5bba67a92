#include "store/archive.h"

#include <chrono>

#include "maintenance/archive.h"
#include "maintenance/gbak.h"
#include "platform/platform.h"
#include "store/close.h"

namespace kestrane::store {
namespace {

maintenance::ArchiveRequest requestFor(const Store& store, const rollover::PeriodEnd& periodEnd) {
  return {periodEnd.yearMonth(), store.params(),      store.password(),
          store.settings,        store.programFolder, store.storeArchiveFolder(),
          periodEnd.text()};
}

ArchiveDone doneOf(const maintenance::ArchiveResult& result, ArchiveDone done) {
  using Outcome = maintenance::ArchiveOutcome;
  done.state = result.outcome == Outcome::Done     ? ArchiveDone::State::done
               : result.outcome == Outcome::Exists ? ArchiveDone::State::exists
                                                   : ArchiveDone::State::failed;
  if (!result.archiveFile.empty()) done.file = result.archiveFile;
  done.text = maintenance::archiveReport(result);
  done.boxText = maintenance::archiveReport(result, false);
  done.details = result.details;
  return done;
}

std::string takenAtText(const maintenance::BackupFound& backup) {
  return platform::localTimeText(backup.time, "%Y/%m/%d %H:%M");
}

}  // namespace

std::optional<ArchiveDone> closedPeriodArchive(const Store& store,
                                               const rollover::PeriodEnd& periodEnd) {
  const auto refusal = archiveAfterCloseRefusal(store, periodEnd);
  if (!refusal) return std::nullopt;
  ArchiveDone done;
  done.state = ArchiveDone::State::periodClosed;
  done.file = archivePath(store, periodEnd);
  done.text = *refusal;
  // Made already (from the backup, or before the close): nothing more to offer.
  const auto known = maintenance::archiveKnown(store.database(), done.file);
  if (known.entry && known.entry->verified()) {
    done.text += "\n這一期的封存檔已建立並驗證：" + known.target + "（" + known.entry->verifiedAt +
                 "），不需要再做。";
    return done;
  }
  const std::vector<std::string> folders(store.drives.begin(), store.drives.end());
  done.preCloseBackup =
      maintenance::newestBackupBefore(folders, store.database(), periodEnd.text());
  if (done.preCloseBackup)
    done.text += "\n結轉前最新通過驗證的備份：" + done.preCloseBackup->path + "（" +
                 takenAtText(*done.preCloseBackup) + " 備份，期初日期 " +
                 done.preCloseBackup->periodStart + "），可以從它還原成封存檔 " + done.file +
                 "，並逐表核對。";
  else
    done.text +=
        "\n找不到這個資料庫在結轉前通過驗證的備份，無法從備份補做封存檔；請向總公司確認是否另有"
        "這一期結轉前的備份。";
  return done;
}

ArchiveDone archivePeriod(const Store& store, const rollover::PeriodEnd& periodEnd,
                          const std::function<void(const std::string&)>& onStep) {
  if (auto closed = closedPeriodArchive(store, periodEnd)) return *closed;
  ArchiveDone done;
  done.file = archivePath(store, periodEnd);
  return doneOf(maintenance::makeArchive(requestFor(store, periodEnd), onStep), done);
}

ArchiveDone archiveFromBackup(const Store& store, const rollover::PeriodEnd& periodEnd,
                              const std::string& backupFile,
                              const std::function<void(const std::string&)>& onStep) {
  ArchiveDone done;
  done.file = archivePath(store, periodEnd);
  const auto refused = [&done](std::string text) {
    done.state = ArchiveDone::State::refused;
    done.text = std::move(text);
    return done;
  };
  if (!archiveAfterCloseRefusal(store, periodEnd))
    return refused(periodEnd.text() +
                   " 這一期還沒結轉，資料庫裡仍有這一期的完整單據：請直接封存資料庫本身，"
                   "它比任何備份都新；不必從備份建立。");
  const auto entry = maintenance::readCatalogEntry(backupFile);
  if (!entry)
    return refused("備份檔 " + backupFile + " 旁沒有它的備份紀錄（" +
                   maintenance::catalogFile(backupFile) +
                   "），不知道是哪個資料庫、哪一期的，不能當作封存檔；請改用本工具備份時留下的"
                   "備份。");
  const std::string database = store.database();
  if (!maintenance::sameDatabase(entry->database, database))
    return refused("備份檔 " + backupFile + " 是另一個資料庫（" + entry->database +
                   "）的備份，不是 " + database + " 的；請改用這個資料庫結轉前的備份。");
  if (entry->periodStart.empty())
    return refused("備份檔 " + backupFile +
                   " 沒有通過驗證，不知道它是哪一期的資料；請改用通過驗證的結轉前備份。");
  if (entry->periodStart > periodEnd.text())
    return refused("備份檔 " + backupFile + " 的期初日期是 " + entry->periodStart + "，是 " +
                   periodEnd.text() +
                   " 結轉之後的備份，裡面已沒有這一期的單據；請改用結轉前的備份。");
  return doneOf(
      maintenance::makeArchiveFromBackup(requestFor(store, periodEnd), backupFile, onStep), done);
}

std::string gbakStep(const std::string& line) {
  return maintenance::gbakStep(line);
}

}  // namespace kestrane::store
