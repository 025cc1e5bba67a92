#pragma once
// MaskEdit1's editor: a date under the mask "!0000/99/99;1;_" — four required year digits,
// "/", two optional month digits, "/", two optional day digits.
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QString>

namespace kestrane::app {

class MaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit MaskEdit(QWidget* parent = nullptr);

  // The text as the rest of the tool reads it: always ten characters, each typed digit in its
  // place, a blank in each empty position, both "/" ("    /  /  " when untouched).
  QString maskedText() const;

  // All four year digits are there (the only required positions).
  bool yearComplete() const;

  // The toolkit's message when the focus leaves with a year digit missing, and the sentence
  // the box opens with.
  static constexpr const char* kInvalidInputMessage =
      "Invalid input value.  Use escape key to abandon changes";
  static constexpr const char* kYearMissingSentence =
      "期末日期的年份還沒輸入完整：請輸入四位數的年份（例如 2004/12/31），或按 Esc "
      "放棄這次修改，再移到其他欄位。";

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // An empty edit types from its first position, wherever it was clicked.
  void startAtFirstPositionWhenEmpty();
  QString textOnEntry_;  // what Esc brings back
};

}  // namespace kestrane::app
