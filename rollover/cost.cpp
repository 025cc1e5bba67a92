// Closing cost snapshot: TMP_PRODUCT starts from each product's own costs and is then
// overwritten, candidate by candidate, with the costs found in the documents up to the
// period end. The candidates arrive sorted by (product, date, cost), so the last one visited
// for a product is the one that stays: latest date, then largest cost.
#include <charconv>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/catalog.h"
#include "db/statement_block.h"
#include "db/transaction.h"
#include "rollover/phases.h"
#include "rollover/scratch_table.h"

namespace kestrane::rollover {

namespace {

// clang-format off
const std::vector<std::string> kCreateTmpProduct = {
    "CREATE TABLE TMP_PRODUCT (",
    " PROD_ID VARCHAR(20) NOT NULL,",
    " STD_COST DOUBLE PRECISION,",
    " AVG_COST DOUBLE PRECISION, ",
    " NEAR_STDCOST DOUBLE PRECISION,",
    " NEAR_AVGCOST DOUBLE PRECISION,",
    " PRIMARY KEY(PROD_ID) ",
    " ) ",
};

const char* const kFillTmpProduct = "INSERT INTO TMP_PRODUCT(PROD_ID,STD_COST,AVG_COST,NEAR_STDCOST,NEAR_AVGCOST) SELECT PROD_ID,STD_COST,AVG_COST,STD_COST,FIRST_COST FROM PRODUCT ";

// One text for every candidate: the product id is always a bound value. A pass's updates go
// to the server many to a block, each update's text unchanged inside it, and each value is
// converted to the type of the column it meets, as the update's own parameter would be.
const char* const kUpdateStdCost =
    "UPDATE TMP_PRODUCT SET NEAR_STDCOST = :NEAR_STDCOST WHERE PROD_ID = :PROD_ID";
const char* const kUpdateAvgCost =
    "UPDATE TMP_PRODUCT SET NEAR_AVGCOST = :NEAR_AVGCOST WHERE PROD_ID = :PROD_ID";
// The columns' own types, as the CREATE above gives them (the table is ours, made again by
// every run): the same as TYPE OF COLUMN, in fewer bytes a row, so more rows fit in a block.
const db::BlockParam kProductId = {"PROD_ID", "VARCHAR(20)"};
const std::vector<db::BlockParam> kStdCostParams = {{"NEAR_STDCOST", "DOUBLE PRECISION"},
                                                    kProductId};
const std::vector<db::BlockParam> kAvgCostParams = {{"NEAR_AVGCOST", "DOUBLE PRECISION"},
                                                    kProductId};

std::string standardCostCandidates(const std::string& periodEnd) {
  std::string text;
  text += "SELECT PROD_ID,NEW_COST,MAX(PINI_DATE) AS BILL_DATE FROM PSALE_SUB  WHERE '";
  text += periodEnd;
  text += "'";
  text += " BETWEEN PINI_DATE AND PEND_DATE ";
  text += " AND NEW_COST > 0 ";
  text += " GROUP BY PROD_ID,NEW_COST ";
  text += " UNION ";
  text += "SELECT PROD_ID,NEW_COST,MAX(INI_DATE) AS BILL_DATE FROM PTSALE_SUB ";
  text += " WHERE ";
  text += "'";
  text += periodEnd;
  text += "'";
  text += " BETWEEN INI_DATE AND END_DATE ";
  text += " AND NEW_COST > 0 ";
  text += " GROUP BY PROD_ID,NEW_COST ";
  text += " UNION ";
  text += "SELECT PROD_ID,STD_COST,MAX(PINI_DATE) AS BILL_DATE FROM PGPROMOTION_SUB ";
  text += " WHERE ";
  text += "'";
  text += periodEnd;
  text += "'";
  text += " BETWEEN PINI_DATE AND PEND_DATE ";
  text += " AND STD_COST > 0 ";
  text += " GROUP BY PROD_ID,STD_COST ";
  text += " UNION ";
  text += "SELECT PROD_ID,N_STD_COST,MAX(CHGPRICE_DATE) AS BILL_DATE FROM CHGPRICE_SUB ";
  text += " WHERE CHGPRICE_DATE <= ";
  text += "'";
  text += periodEnd;
  text += "'";
  text += " AND N_STD_COST > 0 ";
  text += " GROUP BY PROD_ID,N_STD_COST ";
  text += " ORDER BY 1,3,2 ";
  return text;
}

std::string averageCostCandidates(const std::string& periodEnd) {
  std::string text;
  text += "SELECT PROD_ID,N_AVG,MAX(BILL_DATE) AS BILL_DATE FROM INSTORAGE_SUB  WHERE BILL_DATE <= '";
  text += periodEnd;
  text += "'";
  text += " GROUP BY PROD_ID,N_AVG ";
  text += " ORDER BY 1,3,2 ";
  return text;
}
// clang-format on

// The candidate's product id as the store holds it, byte for byte: the update must meet the
// row it was read from, whatever the bytes (a null id is the empty text, as its text form).
db::Value productId(const db::Field& field) {
  return field.IsNull() ? db::Value(db::Bytes{}) : field.AsServerValue();
}

// The whole text must be a number; anything else (the empty text of a null included) is 0.
double textToCost(const std::string& text) {
  double value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return 0;
  return value;
}

}  // namespace

void costSnapshot(db::SQLQuery& query, db::ClientDataSet& cds, const PeriodEnd& end) {
  const std::string& periodEnd = end.text();
  // The rebuild, the fill and both passes in one transaction: a failure leaves no half-updated
  // costs, and rows updated by the transaction that inserted them are changed in place, with
  // no back versions, so each page of the table is written once, at the commit. The CREATE is
  // committed before the fill, the transaction going on: a table created in a transaction is
  // unusable until that commits.
  db::Transaction transaction(query.connection());
  const bool rebuilt = rebuildWithin(transaction, query, "TMP_PRODUCT", "DROP TABLE TMP_PRODUCT ",
                                     kCreateTmpProduct);
  if (rebuilt) db::ExecStatement(query, {kFillTmpProduct});

  // Standard cost: the candidate's value is bound as the server delivered it.
  cds.Close();
  cds.SetCommandText(standardCostCandidates(periodEnd));
  cds.Open();
  if (cds.RecordCount() != 0) {
    std::vector<std::vector<db::Value>> updates;
    for (; !cds.Eof(); cds.Next())
      updates.push_back({cds.Fields(1).AsVariant(), productId(cds.Fields(0))});
    db::ExecEachRow(query, {kUpdateStdCost}, kStdCostParams, updates);
  }
  cds.Close();

  // Average cost: through its text form, so a null or non-number becomes 0. The data set
  // stays open on its rows afterwards; the next run's first pass closes it.
  cds.SetCommandText(averageCostCandidates(periodEnd));
  cds.Open();
  if (cds.RecordCount() != 0) {
    std::vector<std::vector<db::Value>> updates;
    for (; !cds.Eof(); cds.Next())
      updates.push_back(
          {db::Value(textToCost(cds.Fields(1).AsString())), productId(cds.Fields(0))});
    db::ExecEachRow(query, {kUpdateAvgCost}, kAvgCostParams, updates);
  }
  transaction.commit();
}

}  // namespace kestrane::rollover
