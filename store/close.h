#pragma once
// The close of one store: the pre-flight, the question, the claim, the run (or the preview), the
// closing report and the follow-up program, with how it ended as a value. The window, the CLI
// and the chain batch are adapters: they answer the question and show the progress. Nothing
// here assumes it is the only close in the process; each close has its own connection.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/client_dataset.h"
#include "db/sql_query.h"
#include "report/closing_report.h"
#include "report/outcome.h"
#include "rollover/period_end.h"
#include "rollover/preflight.h"
#include "rollover/progress.h"
#include "store/store.h"

namespace kestrane::store {

enum class Choice { run, preview, cancel };

// What a caller implements: the answer to the pre-flight summary and the marks of the run.
class CloseAdapter : public rollover::ProgressObserver {
 public:
  // Called only when no guard refused. For a period end after today (preFlight.afterToday),
  // `run` means the operator allowed that explicitly (a second question, --future).
  virtual Choice ask(const rollover::PreFlight& preFlight) = 0;
  // Other programs are attached (listed in the pre-flight): whether the close ends them
  // first (their unfinished transactions are rolled back). No: the close is refused.
  virtual bool endConnections(const std::vector<rollover::OtherAttachment>& attached) {
    (void)attached;
    return false;
  }
  // Another close holds the store and the operator asked to release it: whether to end that
  // close's attachment (its machine is gone). Asked only with CloseOptions::releaseClaim.
  virtual bool releaseClaim(const rollover::CloseRecord& holder) {
    (void)holder;
    return false;
  }
};

// The database objects a close works on: the window's own components, a CLI session's or a
// batch worker's (SQLQuery1, CDS_Query, SuspendedTriggers).
struct CloseConnection {
  db::SQLQuery& query;
  db::ClientDataSet& cds;
  std::vector<std::string>& suspendedTriggers;
};

struct CloseOptions {
  // Starts the follow-up program; by default the platform's, with the store's name and database
  // in its environment (KESTRANE_STORE, KESTRANE_DATABASE).
  std::function<void(const std::string& commandLine)> startProgram;
  // Adds what the database does not hold to the summary; by default the newest backup among
  // the store's drive folders.
  std::function<void(rollover::PreFlight&)> decorate;
  // After a run that went through, before the report is finished: Firebird's page counters
  // of the run's attachment appended to this file (`--stats`); empty: none.
  std::string statsFile;
  // A claim held by a close whose machine is gone may be released (asked through the
  // adapter first).
  bool releaseClaim = false;
};

struct CloseOutcome {
  // A close ends closed, previewed, refused, cancelled or failed; the chain tells the others.
  using State = report::StoreOutcome;
  State state = State::failed;
  std::optional<rollover::PreFlight> preFlight;  // once it was read
  std::string message;                           // the refusal's or the failure's text
  std::optional<rollover::RefusalKind> refusal;  // the guard that refused (state refused)
  std::exception_ptr error;  // the failure itself, for the line that explains it (error_text.h)
  bool started = false;      // the claim was taken and the run (or the preview) began
  bool stopped = false;      // failed only because a stop was asked for (Ctrl-C, SIGTERM)
  std::optional<report::ClosingReport> report;  // of a close that started
  std::optional<report::ReportFiles> reportFiles;
  std::string reportError;  // why the report could not be written
  // What is still switched off (report->triggersLeftOff, report->indexesLeftOff): each front
  // end says it with its own way to switch them on (rollover::leftOffAdvice).
  bool leftOff() const {
    return report && (!report->triggersLeftOff.empty() || !report->indexesLeftOff.empty());
  }
  // The store is closed to its tills at the end (the triggers are off until the restore).
  bool tillsKeptOut = false;
  std::optional<rollover::CloseRecord> releasedClaim;  // the close whose stale claim was released

  // 0 closed or previewed; 1 failed, nothing lost; 3 refused or not confirmed.
  int exitStatus() const;
};

// The attached programs that keep a close from starting: the store's own (tills, back office),
// not the tool, the hand-off programs or gbak (the gate lets those in during the close too),
// nor an earlier close's attachment (which the server is cleaning up; the close waits it out).
std::vector<rollover::OtherAttachment> blockingAttachments(
    const std::vector<rollover::OtherAttachment>& attached);

CloseOutcome closeStore(const Store& store, const rollover::PeriodEnd& periodEnd,
                        CloseConnection connection, CloseAdapter& adapter,
                        const CloseOptions& options = {});

// The closing report of a close that never started (refused, not confirmed, or failed before
// the claim, even at the connect): what was asked, why nothing happened, nothing changed. For
// those who read the report's JSON (kestrane-cli run --json) instead of the words.
report::ClosingReport notStartedReport(const CloseOutcome& outcome, const Store& store,
                                       const rollover::PeriodEnd& periodEnd);

// What the pre-flight needs of the store's own folders: the newest backup of this database
// taken in this period (never another database's, nor one from before the last close), and
// whether this period's archive exists.
void addStoreFacts(const Store& store, rollover::PreFlight& preFlight);

// The archive of the period ending at `periodEnd`: POSDATA<yyyymm>.FDB in the store's folder.
std::string archivePath(const Store& store, const rollover::PeriodEnd& periodEnd);

// Step 2 after the close: the documents of the period are gone, and an archive made now would
// pass for the period's data while holding only what the close left. The refusal says where
// the period's data is; nullopt while the period is open. It reads the period record on an
// attachment of its own, gone before gbak opens the database (embedded: one process at a
// time per file); throws when the database cannot be opened.
std::optional<std::string> archiveAfterCloseRefusal(const Store& store,
                                                    const rollover::PeriodEnd& periodEnd);

}  // namespace kestrane::store
