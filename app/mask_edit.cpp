#include "app/mask_edit.h"

namespace kestrane::app {

namespace {
constexpr QChar kBlank = u'_';
}

MaskEdit::MaskEdit(QWidget* parent) : QLineEdit(parent) {
  // Qt's mask letters are the other way round: "9" is a required digit, "0" an optional one.
  setInputMask(QStringLiteral("9999/00/00;_"));
}

QString MaskEdit::maskedText() const {
  // displayText() keeps every position (text() would squeeze the empty ones out).
  QString shown = displayText();
  shown.replace(kBlank, u' ');
  return shown;
}

bool MaskEdit::yearComplete() const {
  const QString shown = displayText();
  for (int i = 0; i < 4; ++i)
    if (i >= shown.size() || !shown.at(i).isDigit()) return false;
  return true;
}

}  // namespace kestrane::app
