#include "rollover/phases.h"

namespace kestrane::rollover {

void PurgeGroup(db::SQLQuery&, const std::string&, int) {}

}  // namespace kestrane::rollover
