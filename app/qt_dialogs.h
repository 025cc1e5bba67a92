#pragma once
// The tool's modal boxes shown with Qt.
#include <QPointer>
#include <QWidget>

#include "app/dialogs.h"

namespace kestrane::app {

class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  // The window the boxes are modal to (set once the window exists).
  void setParentWidget(QWidget* parent) { parent_ = parent; }

  void warning(const std::string& text, const std::string& details = {}) override;
  void information(const std::string& text, const std::string& details = {}) override;
  std::optional<std::string> inputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) override;
  void error(const std::string& caption, const std::string& message,
             const std::string& details = {}) override;
  bool confirm(const std::string& text) override;
  store::Choice confirmRun(const std::string& summary) override;
  void endBox(const std::string& text, const report::TotalsTable& totals) override;
  void showReport(const std::string& htmlFile) override;

 private:
  QPointer<QWidget> parent_;
};

// The folded part's button as the boxes name it: 「技術細節」 to open, 「隱藏技術細節」 to close.
QString technicalDetailsLabel(bool shown);

}  // namespace kestrane::app
