#pragma once
// MaskEdit1's editor: a date under the mask "!0000/99/99;1;_" — four required year digits,
// "/", two optional month digits, "/", two optional day digits.
#include <QLineEdit>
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

  static constexpr const char* kInvalidInputMessage =
      "Invalid input value.  Use escape key to abandon changes";
};

}  // namespace kestrane::app
