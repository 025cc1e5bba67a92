#include "app/qt_dialogs.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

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

std::optional<std::string> QtDialogs::inputBox(const std::string& caption,
                                               const std::string& prompt,
                                               const std::string& defaultText) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent_, QString::fromStdString(caption),
                                               QString::fromStdString(prompt), QLineEdit::Normal,
                                               QString::fromStdString(defaultText), &ok);
  if (!ok) return std::nullopt;
  return answer.toStdString();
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

int QtDialogs::confirmRun(const std::string& summary) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8("確認結轉"),
                  QString::fromUtf8("請確認以下內容，按「是」開始結轉。"), QMessageBox::NoButton,
                  parent_);
  box.setInformativeText(QString::fromStdString(summary));
  QPushButton* yes = box.addButton(QString::fromUtf8("是，開始結轉"), QMessageBox::YesRole);
  QPushButton* preview = box.addButton(QString::fromUtf8("預覽"), QMessageBox::ActionRole);
  QPushButton* no = box.addButton(QString::fromUtf8("否"), QMessageBox::NoRole);
  // No is the default and what closing the box means: nothing changes.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  if (box.clickedButton() == yes) return 0;
  if (box.clickedButton() == preview) return 2;
  return 1;
}

void QtDialogs::showReport(const std::string& htmlFile) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                  QString::fromUtf8("結轉報表已寫入：\n") + QString::fromStdString(htmlFile),
                  QMessageBox::NoButton, parent_);
  QPushButton* open = box.addButton(QString::fromUtf8("開啟報表"), QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Ok);
  box.exec();
  if (box.clickedButton() == open)
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(htmlFile)));
}

}  // namespace kestrane::app
