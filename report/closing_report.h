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
  std::string text;      // the checklist text of the row (UTF-8), empty for row 46
  double seconds = 0.0;  // wall time of the row's work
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
  double openingTotal = 0.0;         // sum of the opening column after the write-back
  long openingRows = 0;              // rows whose opening column was summed
};

// openingTotal - closingTotal.
double difference(const KindTotals& totals);
// |difference| < 0.005: the kind was carried forward exactly (to the cent).
bool inBalance(const KindTotals& totals);

// A row that could not be carried forward one to one.
struct Unmatched {
  std::string kind;  // a KindTotals::kind key
  // Stable key: "no_snapshot_row", "null_id", "duplicate_id", "stock_without_store_qty_row",
  // "two_store_qty_rows".
  std::string cause;
  std::string id;               // as the database holds it, e.g. "W01/P0001"
  std::optional<double> value;  // the closing value that did not land, when there is one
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

struct ClosingReport {
  std::string store;           // the store's display name (the connection's section by default)
  std::string database;        // the Database setting: a file path or host:path
  std::string periodEnd;       // PeriodEnd as typed, yyyy/mm/dd
  std::string oldPeriodStart;  // period start before the run, yyyy/mm/dd (empty if unknown)
  std::string newPeriodStart;  // period start written by the run, yyyy/mm/dd
  std::string startedAt;       // local time, "yyyy/mm/dd hh:mm:ss"
  std::string endedAt;         // local time, "yyyy/mm/dd hh:mm:ss"
  std::string programVersion;  // Kestrane's version
  bool preview = false;        // a dry run: the run transaction was rolled back on purpose
  Outcome outcome = Outcome::done;
  std::string failure;     // the error message (failed) or the guard's reason (refused)
  int stoppedAtRow = -1;   // step-table row whose work failed; -1 if none
  bool committed = false;  // the run transaction (rows 11 to 44) was committed
  std::vector<RowTiming> rows;
  std::vector<KindTotals> kinds;
  std::vector<Unmatched> unmatched;  // all of them; the HTML shows 50 per kind
  std::vector<PurgeGroupCount> purge;
  std::vector<std::string> triggersLeftOff;  // user triggers still inactive at the end
  std::vector<std::string> indexesLeftOff;   // sale date indexes a stop left switched off
  // The database could not be read at the end (the connection went with the failure): the
  // two lists are what this run switched off, not read back.
  bool leftOffUnverified = false;
  std::string followUpProgram;  // command line started, empty if none
  std::vector<WarehouseValue> stockValue;
};

// The files written by writeReport.
struct ReportFiles {
  std::string html;
  std::string json;
};

// Traditional Chinese name of a KindTotals::kind key; the key itself when unknown.
std::string kindLabel(const std::string& kind);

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

// Writes <folder>/<reportBaseName>.html and .json, creating the folder (0700) if needed; the
// files are 0600 whatever the umask. A name already taken gets "_2", "_3", … Throws
// std::system_error when the folder or a file cannot be written.
ReportFiles writeReport(const ClosingReport& report, const std::string& folder);

}  // namespace kestrane::report
