#include "db/trace.h"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "db/error.h"
#include "platform/private_files.h"

namespace kestrane::db {

struct JsonLinesTrace::Impl {
  std::FILE* file = nullptr;
};

JsonLinesTrace::JsonLinesTrace(const std::string& path) : impl_(new Impl) {
  // The statements carry the store's data: readable by the owner only, whatever the umask,
  // also when an older trace of wider mode is overwritten.
  int fd = -1;
  try {
    fd = platform::openPrivateFile(path);
  } catch (...) {
    delete impl_;
    throw;
  }
  impl_->file = ::fdopen(fd, "w");
  if (!impl_->file) {
    ::close(fd);
    delete impl_;
    throw Error("Cannot create trace file \"" + path + "\"");
  }
}

JsonLinesTrace::~JsonLinesTrace() {
  std::fclose(impl_->file);
  delete impl_;
}

void JsonLinesTrace::record(const TraceEntry& entry) {
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  for (const auto& [name, value] : entry.params) {
    if (const auto* s = std::get_if<std::string>(&value))
      params[name] = *s;
    else if (std::holds_alternative<Bytes>(value))
      params[name] = valueToText(value);  // escaped where a byte cannot be shown as it is
    else if (const auto* i = std::get_if<std::int64_t>(&value))
      params[name] = *i;
    else if (const auto* d = std::get_if<double>(&value))
      params[name] = *d;
    else
      params[name] = nullptr;
  }
  nlohmann::ordered_json line = {
      {"op", entry.op}, {"sql", entry.sql}, {"params", params}, {"ms", entry.ms}};
  auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fputs(text.c_str(), impl_->file);
  std::fputc('\n', impl_->file);
  std::fflush(impl_->file);
}

}  // namespace kestrane::db
