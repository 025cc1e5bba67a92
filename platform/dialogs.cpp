#include "platform/dialogs.h"

namespace kestrane::platform {

std::string errorBoxText(const std::string& message) {
  // Compared as a byte: every byte of a multi-byte UTF-8 character comes after ".".
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace kestrane::platform
