// Closing stock: VIEW_000 gathers the opening quantities and every stock movement up to the
// period end; TMP_STORE_QTY keeps its sum per warehouse and product for the opening write-back.
#include <cctype>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/transaction.h"
#include "rollover/phases.h"
#include "rollover/scratch_table.h"

namespace kestrane::rollover {
namespace {

const std::string kViewName = "VIEW_000";
const std::string kTableName = "TMP_STORE_QTY";

// One movement branch of the view: its SELECT line, the start of its date line (the period
// end and a closing quote follow) and its GROUP BY line. Each is sent as a line of its own;
// several SELECT lines end right after the table name, and only the line break separates
// them from the date line.
struct MovementBranch {
  const char* select;
  const char* dateLine;
  const char* groupBy;
};

// clang-format off
const MovementBranch kMovementBranches[] = {
    // 2: sales, out
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+GIVE_QTY)*-1 as Double Precision),CAST('銷售' AS VARCHAR(10)) AS FLAG FROM SAL_SUB ",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 3: sales returns, in (no final blank)
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+GIVE_QTY) as Double Precision),CAST('銷退' AS VARCHAR(10)) AS FLAG FROM SALBK_SUB",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 4: goods receipts, in (no final blank)
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+give_qty) as Double Precision),CAST('進貨' AS VARCHAR(10)) AS FLAG FROM INSTORAGE_SUB",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 5: purchase returns, out (no final blank)
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY+give_qty)*-1 as Double Precision),CAST('進退' AS VARCHAR(10)) AS FLAG FROM INSTORAGEBK_SUB",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 6: transfers, out of the source warehouse (no final blank)
    {"SELECT PROD_ID,S_STOCKID,cast(SUM(QTY)*-1 as Double Precision),CAST('調撥' AS VARCHAR(10)) AS FLAG FROM MOVE_SUB",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,S_STOCKID"},
    // 7: transfers, into the target warehouse (no final blank)
    {"SELECT PROD_ID,T_STOCKID,cast(SUM(QTY) as Double Precision),CAST('調撥' AS VARCHAR(10)) AS FLAG FROM MOVE_SUB",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,T_STOCKID"},
    // 8: adjustments, signed as entered
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(E_QTY) as Double Precision),CAST('調整' AS VARCHAR(10)) AS FLAG FROM CHGQTY_SUB ",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 9: store sales, out
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(SAL_QTY)*-1 as Double Precision),CAST('銷售門市' AS VARCHAR(10)) AS FLAG FROM POS_SUB ",
     "WHERE SAL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 10: store sales detail lines, out
    {"SELECT D_PROD_ID,STOCK_ID,cast(SUM(T_SALQTY)*-1 as Double Precision),CAST('銷售門二' AS VARCHAR(10)) AS FLAG FROM POS_SUB_DET ",
     "WHERE SAL_DATE <= '", "GROUP BY D_PROD_ID,STOCK_ID"},
    // 11: material issues, out
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('領料' AS VARCHAR(10)) AS FLAG FROM TAKEITEM_SUB ",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 12: material returns, in (no final blank)
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY) as Double Precision),CAST('退料' AS VARCHAR(10)) AS FLAG FROM TAKEITEMBK_SUB",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 13: work completions, in (no final blank)
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(PASS_RQTY) as Double Precision),CAST('完工' AS VARCHAR(10)) AS FLAG FROM END_WORK",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 14: transfer-out notes, out
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('撥出' AS VARCHAR(10)) AS FLAG FROM TRNOUT_SUB ",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 15: transfer-in notes, in (no final blank)
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY) as Double Precision),CAST('撥入' AS VARCHAR(10)) AS FLAG FROM TRNIN_SUB",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 16: sales detail lines, out
    {"SELECT D_PROD_ID,STOCK_ID,cast(SUM(T_SALQTY)*-1 as Double Precision),CAST('銷售二' AS VARCHAR(10)) AS FLAG FROM SAL_SUB_DET ",
     "WHERE BILL_DATE <= '", "GROUP BY D_PROD_ID,STOCK_ID"},
    // 17: sales-return detail lines, out like 16 and under its label
    {"SELECT D_PROD_ID,STOCK_ID,cast(SUM(T_SALQTY)*-1 as Double Precision),CAST('銷售二' AS VARCHAR(10)) AS FLAG FROM SALBK_SUB_DET ",
     "WHERE BILL_DATE <= '", "GROUP BY D_PROD_ID,STOCK_ID"},
    // 18: scrap, out
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('報廢' AS VARCHAR(10)) AS FLAG FROM VOID_SUB ",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 19: processing, issued from stock
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY)*-1 as Double Precision),CAST('加工出庫' AS VARCHAR(10)) AS FLAG FROM ASMPROD_SRCSUB ",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 20: processing, received into stock
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(QTY) as Double Precision),CAST('加工入庫' AS VARCHAR(10)) AS FLAG FROM ASMPROD_TARSUB ",
     "WHERE BILL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
    // 21: store redemptions, out
    {"SELECT PROD_ID,STOCK_ID,cast(SUM(SAL_QTY)*-1 as Double Precision),CAST('門市兌換' AS VARCHAR(10)) AS FLAG FROM POSCHANGE_SUB ",
     "WHERE SAL_DATE <= '", "GROUP BY PROD_ID,STOCK_ID"},
};

// Branch 1: the opening quantities, row by row.
const char* const kOpeningBranch =
    "SELECT PROD_ID,STOCK_ID,BEFORE_QTY,CAST('期初' AS VARCHAR(10)) AS FLAG FROM STORE_QTY ";
// clang-format on

void buildViewLines(const std::string& periodEnd, std::vector<std::string>& lines) {
  lines.clear();
  lines.push_back("CREATE VIEW " + kViewName + "(PROD_ID,STOCK_ID,QTY,FLAG) AS ");
  lines.push_back(kOpeningBranch);
  for (const MovementBranch& branch : kMovementBranches) {
    lines.push_back("  UNION ALL");
    lines.push_back(branch.select);
    lines.push_back(branch.dateLine + periodEnd + "'");
    lines.push_back(branch.groupBy);
  }
}

void dropViewIfPresent(db::SQLQuery& query) {
  db::Transaction probeAndDrop(query.connection());  // one commit for both
  if (!db::ViewMissing(query, kViewName)) db::ExecStatement(query, {"DROP VIEW " + kViewName});
  probeAndDrop.commit();
}

}  // namespace

std::vector<std::string> closingStockSelectLines(const PeriodEnd& end) {
  std::vector<std::string> lines;
  buildViewLines(end.text(), lines);
  lines.erase(lines.begin());
  return lines;
}

namespace {

// The word of `text` that starts at `at` (letters, digits, "_").
std::string wordAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
    ++end;
  return text.substr(at, end - at);
}

// What one branch reads, from its own SELECT and date lines: "SELECT <id>,<warehouse>,..." and
// "FROM <table>", "WHERE <date> <= '".
StockSource sourceOf(const std::string& select, const std::string& dateLine) {
  StockSource source;
  const std::size_t first = std::string("SELECT ").size();
  source.idColumn = wordAt(select, first);
  source.warehouseColumn = wordAt(select, first + source.idColumn.size() + 1);
  source.table = wordAt(select, select.rfind(" FROM ") + 6);
  if (!dateLine.empty()) source.dateColumn = wordAt(dateLine, std::string("WHERE ").size());
  return source;
}

}  // namespace

std::vector<StockSource> closingStockSources() {
  std::vector<StockSource> sources = {sourceOf(kOpeningBranch, "")};
  for (const MovementBranch& branch : kMovementBranches)
    sources.push_back(sourceOf(branch.select, branch.dateLine));
  return sources;
}

void stockSnapshot(db::SQLQuery& query, const PeriodEnd& end, std::vector<std::string>& viewLines) {
  const std::string& periodEnd = end.text();
  // The view's drop and rebuild, the table's and its fill in one transaction, each DROP and
  // CREATE committed at once with the transaction going on (what is made is usable once
  // committed). The view goes after the commit: a transaction that read it keeps it in use.
  db::Transaction fill(query.connection());
  if (!db::ViewMissing(query, kViewName)) {
    db::ExecStatement(query, {"DROP VIEW " + kViewName});
    fill.commitRetaining();
  }

  buildViewLines(periodEnd, viewLines);
  if (db::ViewMissing(query, kViewName)) db::ExecStatement(query, viewLines);

  if (rebuildWithin(fill, query, kTableName, "DROP TABLE TMP_STORE_QTY ",
                    {
                        "CREATE TABLE TMP_STORE_QTY ( ",
                        " STOCK_ID VARCHAR(10) NOT NULL, ",
                        " PROD_ID VARCHAR(20) NOT NULL, ",
                        " NOW_QTY DOUBLE PRECISION, ",
                        " PRIMARY KEY(STOCK_ID,PROD_ID)",
                        " ) ",
                    })) {
    db::ExecStatement(query, {
                                 " INSERT INTO TMP_STORE_QTY(STOCK_ID,PROD_ID,NOW_QTY) ",
                                 "  SELECT STOCK_ID,PROD_ID,SUM(QTY) FROM " + kViewName +
                                     " GROUP BY STOCK_ID,PROD_ID",
                             });
  }
  fill.commit();

  dropViewIfPresent(query);
}

}  // namespace kestrane::rollover
