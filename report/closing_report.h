#pragma once
// The closing report: what a carry-forward run did, as plain values. The run fills it from
// reads taken inside the run transaction; this module only renders it (HTML for the store
// owner, JSON for tools) and writes the two files. It knows nothing of the database.
#include <optional>
#include <string>
#include <vector>

namespace kestrane::report {

enum class Outcome {
  done,     // every row ran and the run transaction committed
  failed,   // a statement or check failed; the run stopped (see failure, stoppedAtRow)
  refused,  // a guard refused the run before row 0; nothing was changed
};

// Time spent on one row of the step table.
struct RowTiming {
  int row = 0;           // step-table row, 0 to 46
  std::string text;      // the work that ran at the row (UTF-8), as the progress names it
  double seconds = 0.0;  // wall time of the row's work
};

// How the rows of a kind's snapshot met the rows of the master table it is written into:
// closing rows = written - repeated + notWritten, opening rows = written + emptied + left.
struct RowMatch {
  long written = 0;     // master rows given a snapshot value
  long repeated = 0;    // of those, rows given a value another row was given too (an id two
                        // master rows hold)
  long notWritten = 0;  // snapshot rows no master row takes (an empty id, an id no row holds,
                        // an id the snapshot holds twice)
  long emptied = 0;     // master rows set to nothing: no snapshot row holds their id
  long left = 0;        // master rows the write-back skips: they keep their value
};

// One balance carried forward: the closing snapshot against the opening balance written back.
struct KindTotals {
  // Stable key: "stock", "cost", "member_points", "member_amounts", "stored_value",
  // "vendor_payables", "vendor_prepayments", "customer_receivables", "customer_advances".
  std::string kind;
  std::string label;                 // Traditional Chinese name; empty: kindLabel(kind)
  std::optional<std::string> scope;  // a part of the kind, e.g. the warehouse id for stock
  double closingTotal = 0.0;         // sum over the snapshot (scratch table)
  long closingRows = 0;              // rows of the snapshot summed
  // Sum of the opening column after the write-back; of a preview, what the write-back would
  // write (rows it would skip with the value they hold).
  double openingTotal = 0.0;
  long openingRows = 0;  // rows whose opening column was summed
  RowMatch match;        // how the rows above met
  // Empty: the figures above are computed. Else why they could not be (a sum beyond what
  // the database's numbers hold): the totals and the kind's rows are then unknown, not zero.
  std::string notComputed = {};
};

// The kind's figures were computed (notComputed is empty).
bool computed(const KindTotals& totals);

// openingTotal - closingTotal: what the report calls 差額 (期初 − 期末).
double difference(const KindTotals& totals);
// |difference| < 0.005: the kind was carried forward exactly (to the cent). Never of a kind
// not computed.
bool inBalance(const KindTotals& totals);
// Money is rounded to the cent where it is shown or written out; quantities and points are
// kept as the database holds them.
bool isMoney(const std::string& kind);

// A row that could not be carried forward one to one, and what it does to its kind's
// difference.
struct Unmatched {
  std::string kind;  // a KindTotals::kind key
  // Stable key. Every kind: "null_id" (a snapshot row with an empty id: its value is written
  // nowhere), "no_snapshot_row" (a master row no snapshot row holds), "no_master_row" (a
  // snapshot row no master row takes), "two_master_rows" (one id, two master rows: each is
  // written the same value), "duplicate_id" (one id twice in the snapshot: the write-back
  // stops). Stock says "stock_without_store_qty_row" and "two_store_qty_rows" for the two
  // before. Stored value: "empty_card_member" and "empty_card_subcard" (a member or a sub-card
  // row with an empty card id keeps its value).
  std::string cause;
  std::string id;                 // as the database holds it, e.g. "W01/P0001"
  std::optional<double> value{};  // the value at stake: the snapshot's, else the row's own
  double effect = 0.0;            // what the row adds to its kind's difference (期初 − 期末)
  std::optional<std::string> scope{};  // the KindTotals scope it belongs to (stock: warehouse)
  long masterRows = 0;                 // master rows holding the id
  long snapshotRows = 0;               // snapshot rows holding the id
};

// Documents deleted by one purge group.
struct PurgeGroupCount {
  int group = 0;                    // purge group, 1 to 25
  std::string label;                // Traditional Chinese name of the document kind
  long headersDeleted = 0;          // master rows deleted
  long linesDeleted = 0;            // line rows deleted (all line tables of the group)
  long remainingUpToPeriodEnd = 0;  // rows dated up to the period end still there
  bool emptiedByDate = true;        // the group deletes every dated row: remaining must be 0
};

// Closing stock of one warehouse.
struct WarehouseValue {
  std::string warehouse;         // warehouse id
  double closingQuantity = 0.0;  // sum of the closing quantities
  double closingValue = 0.0;     // sum of quantity * closing average cost
};

// A program that was attached to the store database when the close began, ended by it.
struct EndedAttachment {
  std::string program;
  std::string user;
  std::string address;  // empty: this machine
  std::string since;    // when it attached (server time)
};

// What a program other than the tool wrote while the store's triggers were off.
struct WriteWhileOff {
  std::string program;
  std::string user;
  std::string address;
  std::string table;
  long long inserts = 0;
  long long updates = 0;
  long long deletes = 0;
  bool handOff = false;        // the follow-up or the reset program, which work then by design
  bool stillAttached = false;  // read from the server's statistics of a program still there
};

struct ClosingReport {
  std::string store;           // the store's display name (the connection's section by default)
  std::string database;        // the Database setting: a file path or host:path
  std::string server;          // the Firebird that serves it, e.g. "Firebird 4.0.5 (ODS 13.0)"
  std::string periodEnd;       // PeriodEnd as typed, yyyy/mm/dd
  std::string oldPeriodStart;  // period start before the run, yyyy/mm/dd (empty if unknown)
  std::string newPeriodStart;  // period start written by the run (a preview: it would write)
  std::string startedAt;       // local time, "yyyy/mm/dd hh:mm:ss"
  std::string endedAt;         // local time, "yyyy/mm/dd hh:mm:ss"
  std::string programVersion;  // Kestrane's version
  bool preview = false;        // the snapshots and figures only: nothing deleted or written
  Outcome outcome = Outcome::done;
  std::string failure;    // the error message (failed) or the guard's reason (refused)
  int stoppedAtRow = -1;  // step-table row whose work failed; -1 if none
  // Failed because the operator (or a shutdown) asked it to stop: Ctrl-C, SIGTERM, the window
  // closed by the system. Nothing is wrong to put right.
  bool stoppedOnRequest = false;
  bool committed = false;  // the run transaction (rows 11 to 44) was committed
  std::vector<RowTiming> rows;
  std::vector<KindTotals> kinds;
  std::vector<Unmatched> unmatched;  // all of them; the HTML folds those past 50 per kind
  std::vector<PurgeGroupCount> purge;
  std::vector<std::string> triggersLeftOff;  // user triggers still inactive at the end
  std::vector<std::string> indexesLeftOff;   // sale date indexes a stop left switched off
  // The database could not be read at the end (the connection went with the failure): the
  // two lists are what this run switched off, not read back.
  bool leftOffUnverified = false;
  std::string followUpProgram;  // command line started, empty if none
  std::vector<WarehouseValue> stockValue;
  // The store closed to its tills: when the close shut them out and switched the triggers
  // off (local time, empty when it did not get there), whether they are still kept out at
  // the end (until the triggers are restored), who was ended to begin, what others wrote.
  std::string tillsKeptOutAt;
  std::string triggersOffAt;
  bool tillsStillKeptOut = false;
  std::vector<EndedAttachment> endedAttachments;
  std::vector<WriteWhileOff> writesWhileOff;
  // Empty: stockValue is computed. Else why it could not be (stockValue is then empty).
  std::string stockValueNotComputed;
};

// The files written by writeReport.
struct ReportFiles {
  std::string html;
  std::string json;
  std::string csv = {};  // every listed row, for a spreadsheet (renderCsv)
};

// Traditional Chinese name of a KindTotals::kind key; the key itself when unknown.
std::string kindLabel(const std::string& kind);

// The listed rows' effects on one kind (and scope), summed: the part of its difference the
// report explains row by row. The rest, unexplained, is zero unless the tool is wrong.
double explained(const ClosingReport& report, const KindTotals& totals);
double unexplained(const ClosingReport& report, const KindTotals& totals);
// |unexplained| < 0.005. A kind not computed has nothing the tool failed to explain: its
// figures are unknown, which the report says instead.
bool explainedInFull(const ClosingReport& report, const KindTotals& totals);

// Seconds from startedAt to endedAt; empty when either is not "yyyy/mm/dd hh:mm:ss".
std::optional<long> durationSeconds(const ClosingReport& report);

// One self-contained HTML5 page (UTF-8, zh-Hant, inline CSS and SVG, no scripts).
std::string renderHtml(const ClosingReport& report);

// The same figures as pretty-printed JSON, described by closing_report.schema.json.
std::string renderJson(const ClosingReport& report);

// "<store>_<db>-<hash>_<period end yyyymmdd>_<started yyyymmdd-hhmmss>[_preview]": db is the
// database file's base name without extension and hash six hex digits of the whole Database
// value, so two stores whose files have one name get two names; store and db keep letters
// (Chinese ones too), digits, "_" and "-". Without a store name the name starts at db.
std::string reportBaseName(const std::string& store, const std::string& database,
                           const std::string& periodEnd, const std::string& startedAt,
                           bool preview);

// Writes <folder>/<reportBaseName>.html, .json and .csv, creating the folder (0700) if needed; the
// files are 0600 whatever the umask. A name already taken gets "_2", "_3", … Throws
// std::system_error when the folder or a file cannot be written.
ReportFiles writeReport(const ClosingReport& report, const std::string& folder);

}  // namespace kestrane::report
