#pragma once
// The one place where a Firebird status becomes a DbError. Every API call takes a Status;
// the OO API's call wrappers run checkException after each call, so an error can never go
// unnoticed.
#include <firebird/Interface.h>

#include "db/error.h"
#include "db/firebird/fb_api.h"
#include "db/firebird/fb_holders.h"

namespace kestrane::db::firebird {

namespace detail {
// A base, so the status vector exists before the wrapper that is given it.
struct StatusVector {
  Disposable<::Firebird::IStatus> vector;
};
}  // namespace detail

class Status : private detail::StatusVector, public ::Firebird::BaseStatusWrapper<Status> {
 public:
  explicit Status(const Api& api);
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // Called by the wrappers after every call: throws the error the call left, if any.
  static void checkException(Status* status);

  // "dbExpress Error: Firebird error <first code>\nSQL Server Error: <server text>", with
  // the first error code and the SQLSTATE.
  DbError error() const;

 private:
  const Api& api_;
};

// Ends an interface from a destructor (close, free, rollback, detach). Nothing is thrown: on
// failure the reference is released instead.
template <typename T, typename End>
void endQuietly(const Api& api, Ref<T>& ref, End end) noexcept {
  if (!ref) return;
  try {
    Status st(api);
    end(ref.get(), st);
    ref.ended();
  } catch (...) {
    // A lost connection has let go of it already.
  }
  ref.reset();
}

}  // namespace kestrane::db::firebird
