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
  // Every code of the vector, and the system's error number an I/O error carries: what the
  // error means is told by them, not by the text.
  std::vector<long> codes;
  int osError = 0;
  for (const intptr_t* p = errors; p && *p != isc_arg_end;) {
    switch (p[0]) {
      case isc_arg_gds:
        codes.push_back(static_cast<long>(p[1]));
        break;
      case isc_arg_unix:
        if (osError == 0) osError = static_cast<int>(p[1]);
        break;
      default:
        break;
    }
    p += p[0] == isc_arg_cstring ? 3 : 2;
  }
  char state[FB_SQLSTATE_SIZE] = {};
  if (api_.sqlState && errors) api_.sqlState(state, errors);
  return DbError("dbExpress Error: Firebird error " + std::to_string(code) +
                     "\nSQL Server Error: " + serverText,
                 code, state, std::move(codes), osError);
}

}  // namespace kestrane::db::firebird
