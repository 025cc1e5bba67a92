// Vendor and customer balance snapshots: TMP_PROVIDER (prepayment, unpaid) and TMP_CUST
// (advance receipts, unreceived), each row seeded at zero and summed from the documents up to
// the period end by one set-based update per balance.
#include <string>
#include <vector>

#include "db/transaction.h"
#include "rollover/phases.h"
#include "rollover/scratch_table.h"

namespace kestrane::rollover {

// clang-format off
void vendorSnapshot(db::SQLQuery& query, const PeriodEnd& end) {
  const std::string& periodEnd = end.text();
  // The rebuild, the seed and its sums in one transaction (the CREATE committed before the
  // seed, the transaction going on): rows changed by the transaction that inserted them get no
  // back versions, so each page is written once, at the commit.
  db::Transaction fill(query.connection());
  if (!rebuildWithin(fill, query, "TMP_PROVIDER", "DROP TABLE TMP_PROVIDER ", {
      "CREATE TABLE TMP_PROVIDER (",
      " PROVIDER_ID VARCHAR(20) not null, ",
      " ADVPAY DOUBLE PRECISION, ",
      " NOTPAY DOUBLE PRECISION, ",
      " PRIMARY KEY(PROVIDER_ID) ",
      " ) ",
  })) return;
  db::ExecStatement(query, {
      "INSERT INTO TMP_PROVIDER(PROVIDER_ID,ADVPAY,NOTPAY) ",
      " SELECT PROVIDER_ID,0,0 FROM PROVIDER ",
  });
  db::ExecStatement(query, {"UPDATE TMP_PROVIDER SET ADVPAY = (SELECT CASE WHEN SUM(OVER_PAY-TAKE_PRE) IS NULL THEN 0 ELSE SUM(OVER_PAY-TAKE_PRE) END from PAY_MASTER WHERE BILL_DATE <= '" + periodEnd + "'" + " and PROVIDER_ID = TMP_PROVIDER.PROVIDER_ID) "});
  // Goods receipts and purchase returns both add their surplus to what is owed.
  db::ExecStatement(query, {"UPDATE TMP_PROVIDER SET NOTPAY = NOTPAY + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 ELSE SUM(surplus) END from INSTORAGE_MASTER WHERE BILL_DATE <= '" + periodEnd + "'" + " and PROVIDER_ID = TMP_PROVIDER.PROVIDER_ID) "});
  db::ExecStatement(query, {"UPDATE TMP_PROVIDER SET NOTPAY = NOTPAY + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 ELSE SUM(surplus) END from INSTORAGEBK_MASTER WHERE BILL_DATE <= '" + periodEnd + "'" + " and PROVIDER_ID = TMP_PROVIDER.PROVIDER_ID) "});
  fill.commit();
}

void customerSnapshot(db::SQLQuery& query, const PeriodEnd& end) {
  const std::string& periodEnd = end.text();
  db::Transaction fill(query.connection());  // as above; the index is built at the commit
  if (!rebuildWithin(fill, query, "TMP_CUST", "DROP TABLE TMP_CUST ", {
      "CREATE TABLE TMP_CUST (",
      " CUST_ID VARCHAR(20), ",
      " ADVREC DOUBLE PRECISION, ",
      " NOTREC DOUBLE PRECISION ",
      " ) ",
  })) return;
  db::ExecStatement(query, {
      "INSERT INTO TMP_CUST(CUST_ID,ADVREC,NOTREC) ",
      " SELECT CUST_ID,0,0 FROM CUSTOMER ",
  });
  // The three sums below and the write-back look customers up by CUST_ID: without an index
  // each lookup reads the whole table. Made after the seed, so its statistics see the rows.
  db::ExecStatement(query, {"CREATE INDEX IDX_TMP_CUST ON TMP_CUST (CUST_ID)"});
  db::ExecStatement(query, {"UPDATE TMP_CUST SET ADVREC = (SELECT CASE WHEN SUM(OVER_PAY-TAKE_PRE) IS NULL THEN 0 ELSE SUM(OVER_PAY-TAKE_PRE) END from REC_MASTER WHERE BILL_DATE <= '" + periodEnd + "'" + " and CUST_ID = TMP_CUST.CUST_ID) "});
  // Sales and sales returns both add their surplus to what is still to be received.
  db::ExecStatement(query, {"UPDATE TMP_CUST SET NOTREC = NOTREC + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 ELSE SUM(surplus) END from SAL_MASTER WHERE BILL_DATE <= '" + periodEnd + "'" + " and CUST_ID = TMP_CUST.CUST_ID) "});
  db::ExecStatement(query, {"UPDATE TMP_CUST SET NOTREC = NOTREC + (SELECT CASE WHEN SUM(surplus) IS NULL THEN 0 ELSE SUM(surplus) END from SALBK_MASTER WHERE BILL_DATE <= '" + periodEnd + "'" + " and CUST_ID = TMP_CUST.CUST_ID) "});
  fill.commit();
}
// clang-format on

}  // namespace kestrane::rollover
