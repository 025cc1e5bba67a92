#include "rollover/phases.h"

namespace kestrane::rollover {

void SuspendTriggers(db::SQLQuery&, std::vector<std::string>&) {}
void RestoreTriggers(db::SQLQuery&, const std::vector<std::string>&) {}
std::vector<std::string> RestoreAllUserTriggers(db::SQLQuery&) { return {}; }

}  // namespace kestrane::rollover
