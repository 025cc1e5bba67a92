#pragma once
// The modal boxes the window shows. QtDialogs shows them with Qt; tests answer them with a
// script. Only the window asks questions: the layers below take the answers as values.
#include <optional>
#include <string>

#include "report/closing_report_totals.h"
#include "store/close.h"

namespace kestrane::app {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Standard boxes with one OK button: caption "Warning" / "Information". Every box opens
  // with the operator's sentence; `details`, when given, holds what the driver or gbak said,
  // folded under 「技術細節」 for whoever supports the store.
  virtual void warning(const std::string& text, const std::string& details = {}) = 0;
  virtual void information(const std::string& text, const std::string& details = {}) = 0;
  // The input box, opened on `defaultText`: the edited text on OK, nothing on Cancel or close
  // (the operator said no: the work does not start).
  virtual std::optional<std::string> inputBox(const std::string& caption, const std::string& prompt,
                                              const std::string& defaultText) = 0;
  // The default error box: the message as given (the "." rule is applied by the caller),
  // `caption` the application title, error icon, one OK button; `details` as above.
  virtual void error(const std::string& caption, const std::string& message,
                     const std::string& details = {}) = 0;
  // A question with Yes and No (caption 請確認): true for Yes; No and close are false.
  virtual bool confirm(const std::string& text) = 0;
  // The pre-flight summary as a question: Yes runs, 預覽 previews, No (the default, and
  // closing the box) changes nothing.
  virtual store::Choice confirmRun(const std::string& summary) = 0;
  // The end of a run or a preview (caption "Information"): `text`, then the totals as a table,
  // one row per kind, the 結果 cell coloured as the report colours it, the notes under it.
  virtual void endBox(const std::string& text, const report::TotalsTable& totals) = 0;
  // Where the closing report was written, with a way to open it.
  virtual void showReport(const std::string& htmlFile) = 0;
};

}  // namespace kestrane::app
