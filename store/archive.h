#pragma once
// Step 2 of the year-end, as one action of the store for the window and the CLI alike: the
// verified copy of the whole database under the period's archive name, refused once the
// period is closed.
#include <functional>
#include <optional>
#include <string>

#include "rollover/period_end.h"
#include "store/store.h"

namespace kestrane::store {

struct ArchiveDone {
  enum class State { done, failed, exists, periodClosed };
  State state = State::failed;
  std::string file;     // the archive, or where it would be
  std::string text;     // what happened, in the operator's words, gbak's own words last
  std::string boxText;  // the same without gbak's words, for a box that folds them away
  std::string details;  // gbak's words (技術細節), or ""
};

// Throws when the database cannot be opened to read its period record. `onStep` gets gbak's
// lines as they come (nothing: not shown).
ArchiveDone archivePeriod(const Store& store, const rollover::PeriodEnd& periodEnd,
                          const std::function<void(const std::string&)>& onStep = {});

}  // namespace kestrane::store
