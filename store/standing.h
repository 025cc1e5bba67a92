#pragma once
// Where a store stands, as the window shows it when it opens and after each piece of work:
// the database, the current period start, and what a stopped run left switched off.
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace kestrane::store {

struct Standing {
  std::string database;
  std::optional<std::string> periodStart;  // nothing: never carried forward
  std::size_t triggersOff = 0;             // kept triggers still inactive
  std::vector<std::string> indexesOff;     // kept indexes still inactive
  bool tillsKeptOut = false;               // the close's gate is up: the tills are kept out
  std::optional<std::string> problem;      // the database could not be read: why, in words
  std::string problemDetails;              // and what the driver said (技術細節)

  bool leftOff() const { return triggersOff > 0 || !indexesOff.empty() || tillsKeptOut; }
};

// Reads on an attachment of its own, closed before it returns: the caller's attachment (and
// gbak, for an embedded database) is not held up by it. Never throws.
Standing readStanding(const Store& store);

}  // namespace kestrane::store
