#include "rollover/phases.h"

namespace kestrane::rollover {

void VendorSnapshot(db::SQLQuery&, const std::string&) {}
void CustomerSnapshot(db::SQLQuery&, const std::string&) {}

}  // namespace kestrane::rollover
