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

// An error the tool words wholly itself, in the operator's words: shown as it stands, with no
// driver's text beside it (a refusal, a wait that ran out, a stop).
class Said : public Error {
 public:
  using Error::Error;
};

// The operator (or the system, by SIGTERM/SIGINT) asked the work to stop: it ends between two
// statements, and what was not committed is rolled back.
class Stopped : public Said {
 public:
  Stopped() : Said("已收到結束訊號，工作在兩個指令之間停止；尚未提交的變更已全部撤銷。") {}
};

}  // namespace kestrane
