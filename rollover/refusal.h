#pragma once
// A guard's refusal: the close must not go on, and nothing of the store was changed by it
// (a refusal inside the run transaction rolls that transaction back). Callers show the text as
// it stands and end with the "refused" status, not as a failure.
#include "db/error.h"

namespace kestrane::rollover {

class Refusal : public Error {
 public:
  explicit Refusal(const std::string& message) : Error(message) {}
};

}  // namespace kestrane::rollover
