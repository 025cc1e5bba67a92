#pragma once
// An invariant the fuzzed code must keep: a broken one stops the fuzzer with the input saved.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kestrane::fuzz {

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s [%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace kestrane::fuzz
