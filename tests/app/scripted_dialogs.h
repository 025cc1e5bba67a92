#pragma once
// Answers the window's boxes without a person and keeps what each showed.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs.h"

namespace kestrane::test {

class ScriptedDialogs : public app::Dialogs {
 public:
  struct Shown {
    // "warning", "information", "input", "error", "confirm", "summary", "end", "report"
    std::string kind;
    std::string caption;    // the error box's caption, the input box's caption
    std::string text;       // the message, or the input box's prompt
    std::string details{};  // what the box folds under 技術細節
    bool operator==(const Shown&) const = default;
  };

  void warning(const std::string& text, const std::string& details = {}) override {
    shown.push_back({"warning", {}, text, details});
  }
  void information(const std::string& text, const std::string& details = {}) override {
    shown.push_back({"information", {}, text, details});
  }
  std::optional<std::string> inputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) override {
    shown.push_back({"input", caption, prompt});
    if (answers.empty()) return defaultText;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void error(const std::string& caption, const std::string& message,
             const std::string& details = {}) override {
    shown.push_back({"error", caption, message, details});
  }
  store::Choice confirmRun(const std::string& summary) override {
    shown.push_back({"summary", {}, summary});
    if (runAnswers.empty()) return store::Choice::run;
    const store::Choice answer = runAnswers.front();
    runAnswers.pop_front();
    return answer;
  }

  void endBox(const std::string& text, const report::TotalsTable& table) override {
    shown.push_back({"end", {}, text});
    totals.push_back(table);
    if (showEndBox) showEndBox(text, table);
  }

  void showReport(const std::string& htmlFile) override {
    shown.push_back({"report", {}, htmlFile});
  }
  bool confirm(const std::string& text) override {
    shown.push_back({"confirm", {}, text});
    if (confirmations.empty()) return false;
    const bool yes = confirmations.front();
    confirmations.pop_front();
    return yes;
  }

  // Everything shown, for failure messages.
  std::string describe() const {
    std::string all;
    for (const Shown& box : shown)
      all += box.kind + " [" + box.caption + "] " + box.text +
             (box.details.empty() ? "" : " {技術細節: " + box.details + "}") + "\n";
    return all;
  }

  std::vector<Shown> shown;
  std::vector<report::TotalsTable> totals;  // the end boxes' tables, in order
  // Set: the end box is also shown for real (a test reads the box a person would see).
  std::function<void(const std::string&, const report::TotalsTable&)> showEndBox;
  // The input box's answers, in order (nothing: Cancel); OK on the default when none is left.
  std::deque<std::optional<std::string>> answers;
  std::deque<store::Choice> runAnswers;  // the pre-flight question's (default: run)
  std::deque<bool> confirmations;        // the questions' answers, in order; No when none is left
};

}  // namespace kestrane::test

// Lets QCOMPARE print what was shown.
#include <QtTest/QTest>
namespace QTest {
template <>
inline char* toString(const kestrane::test::ScriptedDialogs::Shown& box) {
  return qstrdup(QString::fromStdString("{" + box.kind + ", \"" + box.caption + "\", \"" +
                                        box.text + "\", \"" + box.details + "\"}")
                     .toUtf8()
                     .constData());
}
}  // namespace QTest
