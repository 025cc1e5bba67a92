#include "rollover/phases.h"

namespace kestrane::rollover {

void OpeningStock(db::SQLQuery&) {}
void OpeningCost(db::SQLQuery&) {}
void OpeningPartners(db::SQLQuery&) {}
void OpeningPoints(db::SQLQuery&) {}
void OpeningAmounts(db::SQLQuery&) {}
void OpeningStoredValue(db::SQLQuery&) {}
void NewPeriodStart(db::SQLQuery&, const std::string&) {}
std::string DayAfter(const std::string& periodEnd) { return periodEnd; }
std::string FollowUpCommandLine(const std::string& programFolder, const std::string& periodEnd) {
  return programFolder + "Pellworth.exe " + periodEnd;
}

}  // namespace kestrane::rollover
