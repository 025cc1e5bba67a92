#include "rollover/phases.h"

namespace kestrane::rollover {

void MemberPointsSnapshot(db::SQLQuery&, const std::string&) {}
void MemberAmountsSnapshot(db::SQLQuery&, const std::string&) {}
void StoredValueSnapshot(db::SQLQuery&, const std::string&) {}

}  // namespace kestrane::rollover
