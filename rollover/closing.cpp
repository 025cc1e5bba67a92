/*
 * Collects the figures for a close's report and checks the opening stock afterwards.
 * ClosingRecorder hangs hooks on the run: they time each step, count the purge before it happens,
 * and read totals, unmatched rows and stock values just before the commit; finish then settles the
 * outcome. The closing side comes from the TMP_ snapshot tables, the opening side from the master
 * tables, or in a preview from what the write-back would put there. checkQuantities repeats the
 * stock comparison on its own, and the describe functions turn results into text for the user.
 */
#include "rollover/closing.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <variant>

#include "db/catalog.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "rollover/phases.h"

namespace kestrane::rollover {
namespace {

using Rows = std::vector<std::vector<db::Value>>;

Rows read(db::SQLQuery& query, const std::string& sql) {
  return db::ReadRows(query, {sql});
}

double number(const db::Value& v) {
  return db::valueToNumber(v);
}

std::string text(const db::Value& v) {
  return db::isNull(v) ? std::string() : std::string(platform::trimmed(db::valueToText(v)));
}

// A balance that one column of a scratch table carries into one column of a master table,
// matched on one id.
struct SimpleKind {
  // The key the report looks its caption up by; kindTotals also compares it with "member_amounts".
  const char* kind;
  // This and the names below are pasted into SQL as they stand, so they must be constants.
  const char* scratch;
  const char* scratchColumn;
  const char* scratchId;
  const char* target;
  const char* targetColumn;
  const char* targetId;
  bool listsRows;  // the first kind of a scratch table lists its unmatched rows
};

// The order here is the order of the kinds in the report. TMP_PROVIDER and TMP_CUST each feed two
// kinds; were both to list rows, the same vendor or customer would be reported twice.
const SimpleKind kSimpleKinds[] = {
    {"cost", "TMP_PRODUCT", "NEAR_AVGCOST", "PROD_ID", "PRODUCT", "FIRST_COST", "PROD_ID", true},
    {"member_points", "TMP_MEMBER", "END_POINT", "MEMBER_ID", "MEMBER", "BEFORE_POINT", "MEMBER_ID",
     true},
    {"member_amounts", "TMP_MEMBER2", "END_AMT", "MEMBER_ID", "MEMBER", "BEFORE_AMT", "MEMBER_ID",
     true},
    {"vendor_payables", "TMP_PROVIDER", "NOTPAY", "PROVIDER_ID", "PROVIDER", "BEFORE_NOTPAY",
     "PROVIDER_ID", true},
    {"vendor_prepayments", "TMP_PROVIDER", "ADVPAY", "PROVIDER_ID", "PROVIDER", "BEFORE_ADVPAY",
     "PROVIDER_ID", false},
    {"customer_receivables", "TMP_CUST", "NOTREC", "CUST_ID", "CUSTOMER", "BEFORE_NOTREC",
     "CUST_ID", true},
    {"customer_advances", "TMP_CUST", "ADVREC", "CUST_ID", "CUSTOMER", "BEFORE_ADVREC", "CUST_ID",
     false},
};

std::string s(const char* text) {
  return text;
}

// The value a write-back would give one target row, as a read (MAX: a duplicated id, which
// would stop the write-back, still reads).
std::string wouldWrite(const SimpleKind& k) {
  // Refers to the outer row as T, so the select around it must give the target table that alias.
  // With snapshot values 5 and 7 for one id it yields 7; with no snapshot row it yields NULL,
  // which SUM passes over.
  return "(SELECT MAX(S." + s(k.scratchColumn) + ") FROM " + k.scratch + " S WHERE S." +
         k.scratchId + " = T." + k.targetId + ")";
}

// A kind's totals are two single-row reads: the closing total of the snapshot and the opening
// total (written, or for a preview what would be written), each a sum and a row count.
using TotalsReads = std::pair<std::string, std::string>;

// The closing read sums the scratch table, the opening read the whole target table, so a row that
// did not carry shows as a difference. With 100 for A and 40 for B in the snapshot but just A in
// the target, closing is 140 over 2 rows and, if the target holds nothing else, opening is 100
// over 1.
TotalsReads simpleTotals(const SimpleKind& k, bool preview) {
  const std::string opening = preview ? wouldWrite(k) : "T." + s(k.targetColumn);
  return {"SELECT COALESCE(SUM(" + s(k.scratchColumn) + "), 0), COUNT(*) FROM " + k.scratch,
          "SELECT COALESCE(SUM(" + opening + "), 0), COUNT(*) FROM " + k.target + " T"};
}

// Both rows must hold the sum first and the count second, as the totals reads select them.
report::KindTotals totalsOf(const char* kind, const std::vector<db::Value>& closing,
                            const std::vector<db::Value>& opening) {
  report::KindTotals totals;
  totals.kind = kind;
  totals.closingTotal = number(closing[0]);
  totals.closingRows = static_cast<long>(number(closing[1]));
  totals.openingTotal = number(opening[0]);
  totals.openingRows = static_cast<long>(number(opening[1]));
  return totals;
}

// Reads each side grouped by warehouse and merges the two by id, because a warehouse may appear on
// one side alone. The map also puts the result in order of warehouse.
std::vector<report::KindTotals> stockTotals(db::SQLQuery& query, bool preview) {
  std::map<std::string, report::KindTotals> byWarehouse;
  // Creates the entry at first touch, so whichever read meets a warehouse first sets its kind and
  // scope. A side without rows keeps the defaults of KindTotals.
  auto entry = [&](const std::string& warehouse) -> report::KindTotals& {
    auto& totals = byWarehouse[warehouse];
    totals.kind = "stock";
    totals.scope = warehouse;
    return totals;
  };
  for (const auto& row :
       read(query,
            "SELECT STOCK_ID, COALESCE(SUM(NOW_QTY), 0), COUNT(*) FROM TMP_STORE_QTY "
            "GROUP BY STOCK_ID")) {
    auto& totals = entry(text(row[0]));
    totals.closingTotal = number(row[1]);
    totals.closingRows = static_cast<long>(number(row[2]));
  }
  // In a preview BEFORE_QTY still holds the old opening, so the snapshot quantity is looked up by
  // warehouse and product instead.
  const std::string opening = preview ? "(SELECT MAX(S.NOW_QTY) FROM TMP_STORE_QTY S WHERE "
                                        "S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID)"
                                      : "T.BEFORE_QTY";
  for (const auto& row : read(query, "SELECT T.STOCK_ID, COALESCE(SUM(" + opening +
                                         "), 0), COUNT(*) FROM STORE_QTY T GROUP BY T.STOCK_ID")) {
    auto& totals = entry(text(row[0]));
    totals.openingTotal = number(row[1]);
    totals.openingRows = static_cast<long>(number(row[2]));
  }
  std::vector<report::KindTotals> result;
  for (auto& [warehouse, totals] : byWarehouse) result.push_back(std::move(totals));
  return result;
}

// Stored value, card by card: each card of TMP_MEMBER3 against the opening value its card now
// holds (the sub-card's row, else the member's row with that card).
TotalsReads storedValueTotals(bool preview) {
  // A sub-card's value wins over the member's. COALESCE also moves on to the member when the
  // sub-card row exists but its BEFORE_CASH is NULL.
  const std::string target =
      "COALESCE((SELECT MAX(V.BEFORE_CASH) FROM VIPCARD_SUB V WHERE V.SUBCARD_ID = S.SUBCARD_ID), "
      "(SELECT MAX(M.BEFORE_CASH) FROM MEMBER M WHERE M.CARD_ID = S.SUBCARD_ID))";
  // Limits the opening side to cards that have somewhere to go. Of three snapshot cards, one known
  // neither as sub-card nor as member card leaves 3 closing rows against 2 opening rows.
  const std::string hasTarget =
      "(EXISTS (SELECT 1 FROM VIPCARD_SUB V WHERE V.SUBCARD_ID = S.SUBCARD_ID) OR EXISTS "
      "(SELECT 1 FROM MEMBER M WHERE M.CARD_ID = S.SUBCARD_ID))";
  // The opening read runs over the snapshot's cards too, so master cards without a snapshot row do
  // not enter either total.
  return {"SELECT COALESCE(SUM(END_CASH), 0), COUNT(*) FROM TMP_MEMBER3",
          "SELECT COALESCE(SUM(" + (preview ? std::string("S.END_CASH") : target) +
              "), 0), COUNT(*) FROM TMP_MEMBER3 S WHERE " + hasTarget};
}

// Turns rows into report entries by their column count. With a value, the last column is the
// value: (M5, 12) gives id M5 and 12, (01, P7, 3) gives 01/P7 and 3. Without one, one or two
// columns are all id.
void addRows(std::vector<report::Unmatched>& out, const char* kind, const char* cause,
             const Rows& rows, bool withValue) {
  for (const auto& row : rows) {
    // A NULL id gets a visible placeholder, so the entry does not appear with an empty name.
    std::string id = db::isNull(row[0]) ? "(空白)" : text(row[0]);
    std::size_t next = 1;
    if (row.size() > 2 || (!withValue && row.size() > 1)) {
      id += "/" + (db::isNull(row[1]) ? std::string("(空白)") : text(row[1]));
      next = 2;
    }
    std::optional<double> value;
    // A NULL value stays absent and is not turned into 0.
    if (withValue && next < row.size() && !db::isNull(row[next])) value = number(row[next]);
    out.push_back({kind, cause, id, value});
  }
}

// The stock pairs that do not carry one to one: closing stock without a stock row, two
// stock rows for one pair.
void stockUnmatched(db::SQLQuery& query, std::vector<report::Unmatched>& out) {
  // Zero closing stock is left out, since nothing is lost when it has no row to go to. A NULL
  // quantity fails the comparison and is left out as well.
  addRows(out, "stock", "stock_without_store_qty_row",
          read(query,
               "SELECT T.STOCK_ID, T.PROD_ID, T.NOW_QTY FROM TMP_STORE_QTY T WHERE "
               "T.NOW_QTY <> 0 AND NOT EXISTS (SELECT 1 FROM STORE_QTY S WHERE "
               "S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID) ORDER BY 1, 2"),
          true);
  // The value shown is the sum of the openings in the duplicate rows, for example 4 and 6 as 10.
  addRows(out, "stock", "two_store_qty_rows",
          read(query,
               "SELECT STOCK_ID, PROD_ID, SUM(BEFORE_QTY) FROM STORE_QTY GROUP BY "
               "STOCK_ID, PROD_ID HAVING COUNT(*) > 1 ORDER BY 1, 2"),
          true);
}

}  // namespace

// Stock comes first and on its own, because it returns one row per warehouse and cannot join the
// batch of single-row reads.
std::vector<report::KindTotals> kindTotals(db::SQLQuery& query, bool preview) {
  std::vector<report::KindTotals> kinds = stockTotals(query, preview);
  // Every other kind's totals: single-row reads, read together with their texts unchanged.
  std::vector<const char*> names;
  std::vector<std::string> selects;
  // Adds two selects for each name; the index arithmetic below depends on that pairing.
  auto add = [&](const char* kind, TotalsReads reads) {
    names.push_back(kind);
    selects.push_back(std::move(reads.first));
    selects.push_back(std::move(reads.second));
  };
  for (const SimpleKind& k : kSimpleKinds) {
    add(k.kind, simpleTotals(k, preview));
    // Stored value needs two target tables and so does not fit SimpleKind; this puts it right
    // after the member amounts in the report.
    if (s(k.kind) == "member_amounts") add("stored_value", storedValueTotals(preview));
  }
  // Each select must return a sum and a count in this order, to match the two types given. Kind i
  // owns rows 2i and 2i+1, so the third kind reads rows 4 and 5.
  const auto rows = db::ReadSingleRows(query, selects, {"DOUBLE PRECISION", "BIGINT"});
  for (std::size_t i = 0; i < names.size(); ++i)
    kinds.push_back(totalsOf(names[i], rows[2 * i], rows[2 * i + 1]));
  return kinds;
}

// Adds to the stock pairs the rows of each simple kind that a write-back matched by id cannot
// carry one to one. Reads the snapshot tables, so they must be filled by then.
std::vector<report::Unmatched> unmatchedRows(db::SQLQuery& query) {
  std::vector<report::Unmatched> out;
  stockUnmatched(query, out);
  // The other direction: a stock row for which the snapshot holds no quantity.
  addRows(out, "stock", "no_snapshot_row",
          read(query,
               "SELECT T.STOCK_ID, T.PROD_ID FROM STORE_QTY T WHERE NOT EXISTS (SELECT 1 "
               "FROM TMP_STORE_QTY S WHERE S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = "
               "T.PROD_ID) ORDER BY 1, 2"),
          false);
  for (const SimpleKind& k : kSimpleKinds) {
    if (!k.listsRows) continue;
    // NULL equals nothing in SQL, so such a row can match no snapshot row. It gets its own cause,
    // and the next read excludes it so that it is not listed twice.
    addRows(out, k.kind, "null_id",
            read(query, "SELECT T." + s(k.targetId) + " FROM " + k.target + " T WHERE T." +
                            k.targetId + " IS NULL"),
            false);
    addRows(out, k.kind, "no_snapshot_row",
            read(query, "SELECT T." + s(k.targetId) + " FROM " + k.target + " T WHERE T." +
                            k.targetId + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + k.scratch +
                            " S WHERE S." + k.scratchId + " = T." + k.targetId + ") ORDER BY 1"),
            false);
    // Looks for duplicates in the scratch table, not the target: one master row would have two
    // values to choose from. The value listed is their sum.
    addRows(out, k.kind, "duplicate_id",
            read(query, "SELECT " + s(k.scratchId) + ", SUM(" + k.scratchColumn + ") FROM " +
                            k.scratch + " WHERE " + k.scratchId + " IS NOT NULL GROUP BY " +
                            k.scratchId + " HAVING COUNT(*) > 1 ORDER BY 1"),
            true);
  }
  return out;
}

// The left join keeps products without a cost row: their quantity counts, their value adds
// nothing. 10 pieces at 2.50 and 4 without a cost give quantity 14 and value 25. It relies on one
// TMP_PRODUCT row per product, as a second would count the quantity twice.
std::vector<report::WarehouseValue> stockValues(db::SQLQuery& query) {
  std::vector<report::WarehouseValue> values;
  for (const auto& row : read(query,
                              "SELECT T.STOCK_ID, COALESCE(SUM(T.NOW_QTY), 0), "
                              "COALESCE(SUM(T.NOW_QTY * P.NEAR_AVGCOST), 0) FROM "
                              "TMP_STORE_QTY T LEFT JOIN TMP_PRODUCT P ON P.PROD_ID = "
                              "T.PROD_ID GROUP BY T.STOCK_ID ORDER BY 1"))
    values.push_back({text(row[0]), number(row[1]), number(row[2])});
  return values;
}

namespace {

// The counts of every group are single-row reads: read together, each text unchanged.
std::vector<long> readCounts(db::SQLQuery& query, const std::vector<std::string>& selects) {
  std::vector<long> counts;
  for (const auto& row : db::ReadSingleRows(query, selects, {"BIGINT"}))
    counts.push_back(static_cast<long>(number(row[0])));
  return counts;
}

}  // namespace

// Goes through the purge targets twice: first to collect the count statements, then to hand out
// the results. Both passes must visit the targets in the same order, or counts land in the wrong
// group.
std::vector<report::PurgeGroupCount> purgeCounts(db::SQLQuery& query, const PeriodEnd& end) {
  std::vector<report::PurgeGroupCount> groups;
  std::vector<std::string> selects;
  for (int group = 1; group <= kPurgeGroups; ++group)
    for (const PurgeTarget& target : purgeTargets(end, group)) selects.push_back(target.countSql);
  const std::vector<long> counts = readCounts(query, selects);
  // Runs on across groups and is not reset for each one.
  std::size_t next = 0;
  for (int group = 1; group <= kPurgeGroups; ++group) {
    report::PurgeGroupCount g;
    g.group = group;
    g.label = purgeGroupLabel(group);
    bool datedHeader = false;
    for (const PurgeTarget& target : purgeTargets(end, group)) {
      const long n = counts[next++];
      (target.header ? g.headersDeleted : g.linesDeleted) += n;
      if (target.header && target.remainingSql) datedHeader = true;
    }
    // True when a header table of the group has a statement for what remains up to the period end.
    g.emptiedByDate = datedHeader;
    groups.push_back(g);
  }
  return groups;
}

// Expects `groups` as purgeCounts filled it, and adds to each what is still there up to the period
// end. Targets without remainingSql are skipped in both passes; skipping them in one alone would
// shift every later count.
void countRemaining(db::SQLQuery& query, const PeriodEnd& end,
                    std::vector<report::PurgeGroupCount>& groups) {
  std::vector<std::string> selects;
  for (const auto& g : groups)
    for (const PurgeTarget& target : purgeTargets(end, g.group))
      if (target.remainingSql) selects.push_back(*target.remainingSql);
  const std::vector<long> counts = readCounts(query, selects);
  std::size_t next = 0;
  for (auto& g : groups) {
    // Starts from 0, so a group with nothing to count reports 0 and a repeated call does not add
    // up.
    g.remainingUpToPeriodEnd = 0;
    for (const PurgeTarget& target : purgeTargets(end, g.group))
      if (target.remainingSql) g.remainingUpToPeriodEnd += counts[next++];
  }
}

// Names the triggers that are both on the kept list and inactive now. An inactive trigger that is
// not on the list is not reported, and without a list the catalog is not read.
std::vector<std::string> triggersLeftOffNames(db::SQLQuery& query) {
  std::vector<std::string> names;
  const auto kept = keptSuspendedTriggers(query);
  if (kept.empty()) return names;
  for (const auto& row :
       read(query, "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1")) {
    // Catalog names may come padded with blanks and would then not equal the kept names.
    const std::string name(platform::withoutTrailingBlanks(db::valueToText(row[0])));
    for (const auto& k : kept)
      if (k == name) names.push_back(name);
  }
  return names;
}

std::string describeTotals(const report::ClosingReport& r) {
  std::string text = r.preview ? "預覽（沒有刪除任何資料）：\n" : "結轉數字核對：\n";
  // snprintf cuts a line at 255 bytes, and a Chinese character in a label takes more than one of
  // them.
  char line[256];
  for (const auto& k : r.kinds) {
    const std::string label = report::kindLabel(k.kind) + (k.scope ? " " + *k.scope : "");
    std::snprintf(line, sizeof line,
                  "  %s  期末 %.2f（%ld 筆）  期初 %.2f（%ld 筆）  差額 %.2f  %s\n", label.c_str(),
                  k.closingTotal, k.closingRows, k.openingTotal, k.openingRows,
                  report::difference(k), report::inBalance(k) ? "相符" : "不符");
    text += line;
  }
  if (!r.unmatched.empty())
    text +=
        "  沒有結轉到期初的資料：" + std::to_string(r.unmatched.size()) + " 筆，請看結轉報表。\n";
  return text;
}

std::string localTimeText(std::chrono::system_clock::time_point time) {
  return platform::localTimeText(time, "%Y/%m/%d %H:%M:%S");
}

ClosingRecorder::ClosingRecorder(const PreFlight& preFlight, bool preview,
                                 std::string programVersion)
    : periodEnd_(preFlight.periodEnd) {
  report_.database = preFlight.database;
  report_.periodEnd = preFlight.periodEnd.text();
  report_.oldPeriodStart = preFlight.periodStart.value_or("");
  // A preview moves nothing, so it keeps the old start. A real run is given the day after the
  // period end at once, 1 January for a period ending 31 December; finish takes that back if the
  // run fails before its commit.
  report_.newPeriodStart = preview ? report_.oldPeriodStart : preFlight.periodEnd.dayAfter();
  report_.startedAt = localTimeText(std::chrono::system_clock::now());
  report_.programVersion = std::move(programVersion);
  report_.preview = preview;
}

// The hooks hold `this` and a reference to the context's query, so the recorder must stay where it
// is, and both must live, as long as a hook can still be called.
void ClosingRecorder::attach(RunContext& context) {
  programFolder_ = context.programFolder;
  db::SQLQuery& query = context.query;
  context.hooks.rowStarted = [this](int row) {
    // Kept for finish, which reports it as the row where a failed run stopped.
    currentRow_ = row;
    // The steady clock keeps durations right when the machine's time is changed during a close.
    rowStart_ = std::chrono::steady_clock::now();
  };
  context.hooks.rowDone = [this](int row) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - rowStart_).count();
    // A row beyond the checklist gets an empty caption instead of reading past the end of the
    // array.
    report_.rows.push_back(
        {row, row < kChecklistRows ? kChecklistItems[row] : std::string(), seconds});
    // The numbers 44 and 46 are positions in the checklist: adding or removing an earlier row
    // means changing them here. From row 44's end on, a later failure is reported as one after the
    // commit.
    if (row == 44) committed_ = true;
    if (row == 46) report_.followUpProgram = followUpCommandLine(programFolder_, periodEnd_);
  };
  // Counted while the rows are still there; after the purge the same statements would no longer
  // find them.
  context.hooks.beforePurge = [this, &query] { report_.purge = purgeCounts(query, periodEnd_); };
  // A real run needs the groups that beforePurge left in report_.purge, and adds the remaining
  // counts to them. A preview takes its purge counts here instead and skips the remaining ones.
  context.hooks.beforeCommit = [this, &query] {
    if (report_.preview)
      report_.purge = purgeCounts(query, periodEnd_);
    else
      countRemaining(query, periodEnd_, report_.purge);
    report_.kinds = kindTotals(query, report_.preview);
    report_.unmatched = unmatchedRows(query);
    report_.stockValue = stockValues(query);
    if (report_.preview)
      for (auto& g : report_.purge) g.emptiedByDate = false;  // nothing was deleted
  };
}

// Call it once the run has ended, either way. A failure after the commit gives outcome failed with
// committed true, and keeps the figures and the new period start, since those changes stand.
void ClosingRecorder::finish(db::SQLQuery& query, const std::optional<std::string>& failure) {
  report_.endedAt = localTimeText(std::chrono::system_clock::now());
  report_.committed = committed_;
  if (failure) {
    report_.outcome = report::Outcome::failed;
    report_.failure = *failure;
    report_.stoppedAtRow = currentRow_;
    if (!committed_) report_.newPeriodStart = report_.oldPeriodStart;
  }
  // The figures of a run that did not reach its commit describe nothing that happened.
  if (failure && !committed_) {
    report_.kinds.clear();
    report_.unmatched.clear();
    report_.purge.clear();
  }
  // Runs after success and failure alike. An error here is swallowed, so that it neither hides the
  // original failure nor costs the report; the trigger list then stays as it was.
  try {
    db::ReadTransaction reads(query.connection());
    report_.triggersLeftOff = triggersLeftOffNames(query);
  } catch (const std::exception&) {
    // The connection went with the failure; the report says where the run stopped.
  }
}

// Compares each stock row's opening with the last close's snapshot. It changes nothing and can be
// run at any time after a close.
QuantityCheck checkQuantities(db::SQLQuery& query) {
  QuantityCheck check;
  check.periodStart = currentPeriodStart(query).value_or("");
  check.snapshotPresent = !db::TableMissing(query, "TMP_STORE_QTY");
  query.Close();
  // The reads below name TMP_STORE_QTY and would fail without it.
  if (!check.snapshotPresent) return check;
  // IS DISTINCT FROM treats NULL as a value. A stock row without a snapshot row is reported when
  // its opening is 0 and passes when its opening is NULL; a plain <> would miss the first.
  addRows(check.problems, "stock", "opening_differs",
          read(query,
               "SELECT T.STOCK_ID, T.PROD_ID, T.BEFORE_QTY FROM STORE_QTY T WHERE "
               "T.BEFORE_QTY IS DISTINCT FROM (SELECT MAX(S.NOW_QTY) FROM TMP_STORE_QTY S "
               "WHERE S.STOCK_ID = T.STOCK_ID AND S.PROD_ID = T.PROD_ID) ORDER BY 1, 2"),
          true);
  stockUnmatched(query, check.problems);
  return check;
}

std::string describeQuantityCheck(const QuantityCheck& check) {
  if (!check.snapshotPresent)
    return "找不到結轉的庫存快照 (TMP_STORE_QTY)：這個資料庫還沒有結轉過，沒有可以核對的數量。";
  std::string text = "期初庫存核對（目前期初日期 " +
                     (check.periodStart.empty() ? std::string("未設定") : check.periodStart) +
                     "）：\n";
  if (check.problems.empty())
    return text + "每一組倉庫／商品的期初數量都等於結轉時的期末數量，沒有需要較正的資料。";
  std::map<std::string, int> counts;
  // Counts entries, not pairs: a pair with two STORE_QTY rows can appear here for each row that
  // differs and once more as a duplicate.
  for (const auto& p : check.problems) ++counts[p.cause];
  // Every cause that checkQuantities can produce needs an entry, including those from
  // stockUnmatched, because at() throws on an unknown key.
  const std::map<std::string, std::string> words = {
      {"opening_differs", "期初數量與結轉快照不同"},
      {"stock_without_store_qty_row", "有期末庫存但沒有 STORE_QTY 資料（未結轉）"},
      {"two_store_qty_rows", "同一組倉庫／商品有兩筆 STORE_QTY"}};
  for (const auto& [cause, n] : counts)
    text += "  " + words.at(cause) + "：" + std::to_string(n) + " 組\n";
  std::size_t shown = 0;
  for (const auto& p : check.problems) {
    // Prints the first 20 entries; the 21st is replaced by the pointer to the report. The counts
    // above still cover them all.
    if (++shown > 20) {
      text += "  …其餘請見結轉報表\n";
      break;
    }
    // Starts empty, so an entry without a value prints its id alone.
    char value[64] = "";
    if (p.value) std::snprintf(value, sizeof value, " %.2f", *p.value);
    text += "  " + p.id + value + "（" + words.at(p.cause) + "）\n";
  }
  return text + "請依上列資料在後台程式中較正庫存數量。";
}

}  // namespace kestrane::rollover
