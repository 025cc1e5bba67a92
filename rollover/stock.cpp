#include "rollover/phases.h"

namespace kestrane::rollover {

void StockSnapshot(db::SQLQuery&, const std::string&, std::vector<std::string>&) {}

}  // namespace kestrane::rollover
