/*
 * Opens a short-lived connection to one store, collects its period start and what is still
 * switched off, and turns an exception into text for the caller.
 */
#include "store/standing.h"

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/transaction.h"
#include "rollover/close_gate.h"
#include "rollover/period_record.h"
#include "rollover/phases.h"
#include "store/error_text.h"

namespace kestrane::store {

Standing readStanding(const Store& store) {
  Standing standing;
  try {
    standing.database = store.database();  // reads the settings: may fail too
    db::SQLConnection connection(store.settings);
    db::SQLQuery query(connection);
    standing.periodStart = rollover::readPeriodRecord(query).start;
    standing.triggersOff = rollover::triggersLeftOff(query);
    standing.indexesOff = rollover::indexesLeftOff(query);
    standing.tillsKeptOut = rollover::gateIsUp(query);
  } catch (const std::exception& e) {
    // Values read before the failure stay: if the trigger count throws, the database name and
    // period start are already set, while the later fields keep their defaults.
    ErrorParts parts = errorParts(e, store);
    standing.problem = std::move(parts.sentence);
    standing.problemDetails = std::move(parts.details);
  }
  return standing;
}

}  // namespace kestrane::store
