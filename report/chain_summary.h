#pragma once
// The chain summary: what a batch did to every store, as plain values, rendered as an HTML page
// and a JSON file beside the stores' own closing reports. It knows nothing of the database.
#include <string>
#include <vector>

#include "report/closing_report.h"
#include "report/outcome.h"

namespace kestrane::report {

// One store's end in a batch.
struct ChainStore {
  std::string name;
  std::string database;
  std::string server;        // the Firebird that serves it, e.g. "Firebird 4.0.5 (ODS 13.0)"
  bool unencrypted = false;  // reached over a plain link (its section opts out of encryption)
  StoreOutcome outcome = StoreOutcome::notStarted;
  std::string message;      // why, for anything but closed and already closed
  int stoppedAtRow = -1;    // a failed close: the step-table row whose work stopped
  double seconds = 0.0;     // from its start to its end; 0 when it did not start
  std::string periodStart;  // before the batch
  long documentsDeleted = 0;
  long linesDeleted = 0;
  bool balanced = true;  // every kind's opening total equals its closing total
  // Every difference is explained row by row in the store's closing report: none is left over
  // as the tool's error.
  bool explained = true;
  std::vector<std::string> kindsOutOfBalance;  // "期末庫存數量 W01：差額 -28.00（已逐筆說明）"
  std::vector<std::string> triggersLeftOff;
  std::vector<std::string> indexesLeftOff;
  bool tillsKeptOut = false;      // closed to its tills until its triggers are restored
  std::string report;             // the store's closing report (HTML), relative to the summary
  bool followUpPending = false;   // its follow-up program is still to be run at the store
  std::string followUpProgram;    // the command line to run there, or the one started here
  std::string backupFile;         // with --backup
  std::string archiveFile;        // with --archive: the verified archive of the period
  bool triggersRestored = false;  // with --restore-triggers: switched back on after the close
};

struct ChainSummary {
  std::string storesFile;
  std::string periodEnd;
  std::string startedAt;  // local time, "yyyy/mm/dd hh:mm:ss"
  std::string endedAt;
  std::string programVersion;
  bool preview = false;
  int jobs = 0;
  bool stopped = false;  // a stop (Ctrl-C, SIGTERM) cut the batch short
  std::string eventLog;  // the batch's record of events, relative to the summary
  std::vector<ChainStore> stores;
  double wallSeconds = 0;  // from the batch's start to its end (the chain's page: every batch's)
  // The chain's page only: the batches it was built from, their folders relative to it.
  std::vector<std::string> runs;
};

std::string renderChainHtml(const ChainSummary& summary);
std::string renderChainJson(const ChainSummary& summary);  // chain_summary.schema.json

// The stores still closed to their tills (their triggers off), and the one command that
// restores them all; empty when there are none.
std::vector<std::string> storesKeptOut(const ChainSummary& summary);
std::string restoreCommand(const ChainSummary& summary);

// The summary as a text table, for the CLI.
std::string chainTable(const ChainSummary& summary, int columns = 0);

// Writes <folder>/chain-summary.html and .json (0600, folder 0700).
ReportFiles writeChainSummary(const ChainSummary& summary, const std::string& folder);
// Writes the chain's page, <batches folder>/chain.html and .json, in the same way.
ReportFiles writeChainPage(const ChainSummary& page, const std::string& batchesFolder);

}  // namespace kestrane::report
