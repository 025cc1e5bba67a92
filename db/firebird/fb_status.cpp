#include "db/firebird/fb_status.h"

#include <ibase.h>

#include <string>
#include <vector>

namespace kestrane::db::firebird {

using ::Firebird::IStatus;

Status::Status(const Api& api)
    : StatusVector{Disposable<IStatus>(api.master->getStatus())},
      BaseStatusWrapper(StatusVector::vector.get()),
      api_(api) {}

void Status::checkException(Status* status) {
  if (status->dirty && (status->getState() & IStatus::STATE_ERRORS)) throw status->error();
}

DbError Status::error() const {
  IStatus* raw = StatusVector::vector.get();
  // formatStatus cuts the text to the buffer: grow it until the text fits.
  std::vector<char> buffer(1024);
  for (;;) {
    const unsigned n = api_.util->formatStatus(buffer.data(), buffer.size(), raw);
    if (n < buffer.size() - 1 || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 4);
  }
  const std::string serverText(buffer.data());
  const intptr_t* errors = raw->getErrors();
  const long code = (errors && errors[0] == isc_arg_gds) ? static_cast<long>(errors[1]) : 0;
  char state[FB_SQLSTATE_SIZE] = {};
  if (api_.sqlState && errors) api_.sqlState(state, errors);
  return DbError("dbExpress Error: Firebird error " + std::to_string(code) +
                     "\nSQL Server Error: " + serverText,
                 code, state);
}

}  // namespace kestrane::db::firebird
