#include "app/qt_dialogs.h"

#include <QInputDialog>
#include <QMessageBox>

namespace kestrane::app {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
             const std::string& text) {
  QMessageBox box(icon, caption, QString::fromStdString(text), QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

void QtDialogs::warning(const std::string& text) {
  showBox(parent_, QMessageBox::Warning, QStringLiteral("Warning"), text);
}

void QtDialogs::information(const std::string& text) {
  showBox(parent_, QMessageBox::Information, QStringLiteral("Information"), text);
}

std::string QtDialogs::inputBox(const std::string& caption, const std::string& prompt,
                                const std::string& defaultText) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent_, QString::fromStdString(caption),
                                               QString::fromStdString(prompt), QLineEdit::Normal,
                                               QString::fromStdString(defaultText), &ok);
  return ok ? answer.toStdString() : defaultText;
}

void QtDialogs::error(const std::string& caption, const std::string& message) {
  showBox(parent_, QMessageBox::Critical, QString::fromStdString(caption), message);
}

bool QtDialogs::confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, parent_);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace kestrane::app
