#pragma once
// A guard's refusal: the close must not go on, and nothing of the store was changed by it
// (a refusal inside the run transaction rolls that transaction back). Callers show the text as
// it stands and end with the "refused" status, not as a failure; the kind says which guard it
// was, for those that act on it (a chain counts a closed period as done).
#include "db/error.h"

namespace kestrane::rollover {

enum class RefusalKind {
  server,        // a Firebird the close does not run on
  claimHeld,     // another close holds the store, or a stopped one's attachment stays
  periodRecord,  // the period record cannot be trusted
  periodClosed,  // the period end lies before the current period start
  badData,       // data the close cannot carry
  attached,      // other programs are attached and were not to be ended
};

class Refusal : public Said {
 public:
  Refusal(RefusalKind kind, const std::string& message) : Said(message), kind_(kind) {}
  RefusalKind kind() const { return kind_; }

 private:
  RefusalKind kind_;
};

}  // namespace kestrane::rollover
