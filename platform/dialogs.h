#pragma once
// The modal boxes the tool shows. app/ shows them with Qt; tests answer them with a script.
#include <string>

namespace kestrane::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Standard boxes with one OK button: caption "Warning" / "Information".
  virtual void warning(const std::string& text) = 0;
  virtual void information(const std::string& text) = 0;
  // The input box: the edited text on OK, `defaultText` on Cancel or close.
  virtual std::string inputBox(const std::string& caption, const std::string& prompt,
                               const std::string& defaultText) = 0;
  // The default error box: the message as given (the "." rule is applied by the caller),
  // `caption` the application title, error icon, one OK button.
  virtual void error(const std::string& caption, const std::string& message) = 0;
  // The pre-flight summary as a question: Yes runs, 預覽 previews, No (the default, and
  // closing the box) changes nothing. Answers 0 run, 1 cancel, 2 preview.
  virtual int confirmRun(const std::string& summary) = 0;
};

// The error box's text: "." appended when the last character comes after "." in character
// order (so a message ending in ".", "!" or a blank gets nothing).
std::string errorBoxText(const std::string& message);

}  // namespace kestrane::platform
