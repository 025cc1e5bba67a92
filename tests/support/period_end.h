#pragma once
// A period end for tests of the phases: the text must parse, as the window and the CLI would
// have made sure before a run.
#include <stdexcept>
#include <string>
#include <string_view>

#include "rollover/period_end.h"

namespace kestrane::test {

inline rollover::PeriodEnd periodEndOf(std::string_view text) {
  auto end = rollover::PeriodEnd::parse(text);
  if (!end) throw std::invalid_argument("not a period end: " + std::string(text));
  return *end;
}

}  // namespace kestrane::test
