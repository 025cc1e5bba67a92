#include "rollover/phases.h"

namespace kestrane::rollover {

void CostSnapshot(db::SQLQuery&, db::ClientDataSet&, const std::string&) {}

}  // namespace kestrane::rollover
