#include "rollover/preflight.h"

#include <cstdio>
#include <variant>

#include "db/transaction.h"
#include "platform/text.h"
#include "rollover/close_gate.h"
#include "rollover/data_check.h"
#include "rollover/figures.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
#include "rollover/run_driver.h"
#include "rollover/server_support.h"

namespace kestrane::rollover {
namespace {

long asCount(const db::Value& value) {
  return static_cast<long>(db::valueToNumber(value));
}

}  // namespace

namespace {

// The purge's own counts (the closing report reads the same ones inside the run).
std::vector<GroupCount> countDocuments(db::SQLQuery& query, const PeriodEnd& end) {
  std::vector<GroupCount> groups;
  for (const report::PurgeGroupCount& g : purgeCounts(query, end))
    groups.push_back({g.group, g.label, g.headersDeleted, g.linesDeleted});
  return groups;
}

bool forcedWritesOff(db::SQLQuery& query) {
  const auto rows = db::ReadRows(query, {"SELECT MON$FORCED_WRITES FROM MON$DATABASE"});
  return !rows.empty() && db::valueToNumber(rows[0][0]) == 0;
}

// Pairs whose closing stock is not zero and that have no STORE_QTY row: the opening
// write-back only updates existing rows, so their stock is not carried forward.
void stockNotCarried(db::SQLQuery& query, const PeriodEnd& end, PreFlight& preFlight) {
  std::vector<std::string> lines = {
      "SELECT COUNT(*), SUM(C.QTY) FROM (SELECT STOCK_ID, PROD_ID, "
      "SUM(QTY) AS QTY FROM ("};
  for (auto& line : closingStockSelectLines(end)) lines.push_back(std::move(line));
  lines.push_back(") V (PROD_ID, STOCK_ID, QTY, FLAG) GROUP BY STOCK_ID, PROD_ID) C");
  lines.push_back(
      "WHERE C.QTY <> 0 AND NOT EXISTS (SELECT 1 FROM STORE_QTY S WHERE "
      "S.STOCK_ID = C.STOCK_ID AND S.PROD_ID = C.PROD_ID)");
  db::OpenRead read(query, lines);
  if (read.atEnd()) return;
  preFlight.stockPairsNotCarried = asCount(read[0].AsVariant());
  preFlight.stockQtyNotCarried = db::valueToNumber(read[1].AsVariant());
}

}  // namespace

std::optional<std::string> currentPeriodStart(db::SQLQuery& query) {
  return readPeriodRecord(query).start;
}

PreFlight gatherPreFlight(db::SQLQuery& query, const PeriodEnd& periodEnd) {
  db::ReadTransaction reads(query.connection());  // one transaction for all the reads
  PreFlight preFlight(periodEnd);
  preFlight.database =
      std::string(platform::trimmed(query.connection().params().value("Database")));
  // A server the close does not run on is refused before the first read of the store.
  preFlight.server = query.connection().connection().serverVersion();
  if (serverSupport(preFlight.server) == ServerSupport::refused) {
    preFlight.refusal = RefusalKind::server;
    return preFlight;
  }
  preFlight.record = readPeriodRecord(query);
  const PeriodRecord& record = preFlight.record;
  preFlight.periodStart = record.start;
  preFlight.triggersLeftOff = triggersLeftOffNames(query);
  preFlight.indexesLeftOff = indexesLeftOff(query);
  preFlight.gateUp = gateIsUp(query);
  preFlight.lastClose = lastClose(query);
  const auto& last = preFlight.lastClose;
  preFlight.otherAttachments = otherAttachments(
      query, last && last->attached ? std::optional(last->attachmentId) : std::nullopt);
  if (claimHeldElsewhere(query)) {
    if (last && closeProcessGone(*last)) {
      // Killed on this machine: the server still cleans up after it, and the close waits.
      preFlight.earlierCloseRemains = true;
    } else {
      preFlight.claimHolder = last;
      preFlight.refusal = RefusalKind::claimHeld;
    }
  }
  if (preFlight.claimHolder) {
    // refused above
  } else if (periodRecordFault(record) != PeriodRecordFault::none) {
    preFlight.refusal = RefusalKind::periodRecord;
  } else if (periodClosed(record.start, periodEnd)) {
    preFlight.refusal = RefusalKind::periodClosed;
  }
  if (!preFlight.refusal) {
    preFlight.badData = findBadData(query, periodEnd);
    if (preFlight.badData.found()) preFlight.refusal = RefusalKind::badData;
  }
  if (preFlight.refusal) {
    query.Close();
    return preFlight;
  }
  preFlight.groups = countDocuments(query, periodEnd);
  for (const GroupCount& group : preFlight.groups) {
    preFlight.totalHeaders += group.headers;
    preFlight.totalLines += group.lines;
  }
  preFlight.today = todayText();
  preFlight.afterToday = periodEnd.after(preFlight.today);
  if (preFlight.afterToday) {
    // The documents up to today, against those up to the period end: what lies in between.
    const auto today = PeriodEnd::parse(preFlight.today);
    const auto upToToday = today ? countDocuments(query, *today) : std::vector<GroupCount>{};
    for (std::size_t i = 0; i < preFlight.groups.size(); ++i) {
      GroupCount g = preFlight.groups[i];
      if (i < upToToday.size()) {
        g.headers -= upToToday[i].headers;
        g.lines -= upToToday[i].lines;
      }
      preFlight.futureHeaders += g.headers;
      preFlight.futureLines += g.lines;
      if (g.headers != 0 || g.lines != 0) preFlight.futureGroups.push_back(g);
    }
  }
  preFlight.forcedWritesOff = forcedWritesOff(query);
  stockNotCarried(query, periodEnd, preFlight);
  query.Close();  // no read transaction stays open into the run
  return preFlight;
}

}  // namespace kestrane::rollover
