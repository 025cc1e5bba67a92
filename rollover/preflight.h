#pragma once
// Before row 0: what the run is about to do, gathered with reads only, and the guard that
// refuses a period already carried forward. The window shows it as a question, the CLI
// prints it and asks.
#include <optional>
#include <string>
#include <vector>

#include "db/server_version.h"
#include "db/sql_query.h"
#include "rollover/attachments.h"
#include "rollover/close_claim.h"
#include "rollover/data_check.h"
#include "rollover/period_end.h"
#include "rollover/period_record.h"
#include "rollover/refusal.h"

namespace kestrane::rollover {

struct GroupCount {
  int group = 0;      // purge group 1..25, in the order the run deletes them
  std::string label;  // the checklist text of the group's document kind
  long headers = 0;   // documents (header rows) the group deletes
  long lines = 0;     // their lines
};

// The newest backup of this database taken in the open period, as the store's folders hold it.
struct BackupSeen {
  bool found = false;
  std::string path;
  long minutesAgo = 0;
  bool verified = false;    // restored and compared after it was taken
  std::string periodStart;  // the period it must be of ("" for a store never carried forward)
};

// This period's archive, as the store's folders (or this computer's catalog of the server's
// archives) know it.
struct ArchiveSeen {
  enum class State {
    missing,     // no archive under the period's name
    made,        // a local archive with no catalog entry: made before archives had one
    verified,    // an archive of this database with its verified catalog entry
    unverified,  // a server archive whose copy did not finish (startedAt)
    unrecorded,  // a server archive this computer has no verified entry of
    foreign,     // an archive under the period's name whose entry names another database
  };
  State state = State::missing;
  std::string file;   // where it is, or would be
  std::string when;   // verified at, or started at for an unverified one
  std::string owner;  // the database a foreign archive is of
};

struct PreFlight {
  explicit PreFlight(PeriodEnd end) : periodEnd(std::move(end)) {}

  std::string database;                    // as the settings name it: path, or host:path
  db::ServerVersion server;                // the Firebird that serves it, as read at connect
  std::optional<std::string> periodStart;  // the latest PUB_PARAM.BEGIN_DATE, if any
  PeriodEnd periodEnd;
  std::vector<GroupCount> groups;
  long totalHeaders = 0;
  long totalLines = 0;
  // Who else is attached now: the close does not start while anyone is (unless they are ended
  // first). One of them may be an earlier close's (`earlierClose`).
  std::vector<OtherAttachment> otherAttachments;
  // A close of this machine that was killed holds the claim while the server cleans up after
  // it (the last close is that one): said, and waited for once the close starts.
  bool earlierCloseRemains = false;
  // The close that holds the claim, when another does (the refusal names it).
  std::optional<CloseRecord> claimHolder;
  // The gate that keeps the tills out is up (a close, or a stopped one, left it).
  bool gateUp = false;
  long stockPairsNotCarried = 0;  // pairs with closing stock but no STORE_QTY row
  double stockQtyNotCarried = 0;
  // Forced writes off: a run stopped by a power cut or a killed server can leave the file
  // corrupt, beyond what a re-run mends.
  bool forcedWritesOff = false;
  // The newest backup and this period's archive; filled by the caller, which knows the store's
  // folders (nullopt: not looked for).
  std::optional<BackupSeen> newestBackup;
  std::optional<ArchiveSeen> archive;
  // What a stopped close left switched off (kept lists against the catalog).
  std::vector<std::string> triggersLeftOff;
  std::vector<std::string> indexesLeftOff;
  // A period end after today: the documents dated after `today` that the close would delete
  // too. Such a close goes on only when asked for explicitly.
  bool afterToday = false;
  std::string today;
  std::vector<GroupCount> futureGroups;
  long futureHeaders = 0;
  long futureLines = 0;
  // Set when the run must not start: the server is not one the close runs on, another close
  // holds the store, the period record cannot be trusted, the period end lies before the
  // current period start, or the data holds what the close cannot carry. The facts are the
  // fields around it; refusalText says it.
  std::optional<RefusalKind> refusal;
  PeriodRecord record;                   // PUB_PARAM as read
  BadData badData;                       // what the data check found
  std::optional<CloseRecord> lastClose;  // the last close of this database, if any
  // The period was carried forward past the period end already.
  bool periodClosed() const { return refusal == RefusalKind::periodClosed; }
};

// The latest readable BEGIN_DATE of PUB_PARAM as yyyy/mm/dd; nullopt for a store never
// carried forward.
std::optional<std::string> currentPeriodStart(db::SQLQuery& query);

// Everything above (but the backup) with reads only. When a guard refuses, the counts are
// not gathered: nothing is about to happen.
PreFlight gatherPreFlight(db::SQLQuery& query, const PeriodEnd& periodEnd);

}  // namespace kestrane::rollover
