#include "app/qt_dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QUrl>

namespace kestrane::app {

namespace {

// The toolkit names the folded part of a box "Show Details..." (or its own translation); the
// boxes call it by the name their sentences use.
class DetailsWords : public QTranslator {
 public:
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    (void)disambiguation;
    (void)n;
    if (qstrcmp(context, "QMessageBox") != 0) return {};
    if (qstrcmp(sourceText, "Show Details...") == 0) return technicalDetailsLabel(false);
    if (qstrcmp(sourceText, "Hide Details...") == 0) return technicalDetailsLabel(true);
    return {};
  }
  bool isEmpty() const override { return false; }
};

// Installed once, after any translation of the toolkit's own, so it is asked first.
void useDetailsWords() {
  static DetailsWords* words = nullptr;
  if (words || !QCoreApplication::instance()) return;
  words = new DetailsWords;
  QCoreApplication::installTranslator(words);
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
             const std::string& text, const std::string& details) {
  QMessageBox box(icon, caption, QString::fromStdString(text), QMessageBox::Ok, parent);
  if (!details.empty()) {
    useDetailsWords();
    box.setDetailedText(QString::fromStdString(details));
  }
  box.exec();
}

}  // namespace

QString technicalDetailsLabel(bool shown) {
  return shown ? QString::fromUtf8("隱藏技術細節") : QString::fromUtf8("技術細節…");
}

void QtDialogs::warning(const std::string& text, const std::string& details) {
  showBox(parent_, QMessageBox::Warning, QStringLiteral("Warning"), text, details);
}

void QtDialogs::information(const std::string& text, const std::string& details) {
  showBox(parent_, QMessageBox::Information, QStringLiteral("Information"), text, details);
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

void QtDialogs::error(const std::string& caption, const std::string& message,
                      const std::string& details) {
  showBox(parent_, QMessageBox::Critical, QString::fromStdString(caption), message, details);
}

bool QtDialogs::confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8("請確認"), QString::fromStdString(text),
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
  QMessageBox box(QMessageBox::Information, QString::fromUtf8("結轉報表"),
                  QString::fromUtf8("結轉報表已寫入：\n") + QString::fromStdString(htmlFile),
                  QMessageBox::NoButton, parent_);
  QPushButton* open = box.addButton(QString::fromUtf8("開啟報表"), QMessageBox::ActionRole);
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  // Enter and Escape close the box; only a click on 開啟報表 starts a browser.
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  if (box.clickedButton() == open)
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(htmlFile)));
}

}  // namespace kestrane::app
