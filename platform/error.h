#pragma once
// The one exception type of the tool. Messages are UTF-8, shown as they stand by the error box
// (app/) or printed by the CLI.
#include <stdexcept>
#include <string>

namespace kestrane {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kestrane
