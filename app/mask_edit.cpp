#include "app/mask_edit.h"

#include <algorithm>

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

void MaskEdit::startAtFirstPositionWhenEmpty() {
  const QString shown = displayText();
  if (std::any_of(shown.begin(), shown.end(), [](QChar c) { return c.isDigit(); })) return;
  deselect();
  setCursorPosition(0);
}

void MaskEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  textOnEntry_ = displayText();
  startAtFirstPositionWhenEmpty();
}

void MaskEdit::mousePressEvent(QMouseEvent* event) {
  QLineEdit::mousePressEvent(event);
  startAtFirstPositionWhenEmpty();
}

void MaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  startAtFirstPositionWhenEmpty();
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
  // Esc gives up what was typed since the edit took the focus, as the message says.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    setText(textOnEntry_);
    startAtFirstPositionWhenEmpty();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

bool MaskEdit::yearComplete() const {
  const QString shown = displayText();
  for (int i = 0; i < 4; ++i)
    if (i >= shown.size() || !shown.at(i).isDigit()) return false;
  return true;
}

}  // namespace kestrane::app
