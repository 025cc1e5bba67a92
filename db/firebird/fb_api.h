#pragma once
// The entry points of the loaded client library (VendorLib) that the driver speaks through.
#include <firebird/Interface.h>

#include <cstdint>

namespace kestrane::db::firebird {

struct Api {
  ::Firebird::IMaster* master = nullptr;
  ::Firebird::IProvider* provider = nullptr;
  ::Firebird::IUtil* util = nullptr;
  // fb_sqlstate: the SQLSTATE of an error vector; null when the library lacks it.
  void (*sqlState)(char* state, const std::intptr_t* errors) = nullptr;
};

}  // namespace kestrane::db::firebird
