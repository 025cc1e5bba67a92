/*
 * Puts up the modal boxes behind the Dialogs interface and turns the operator's answers into plain
 * return values. Warnings, information and errors go through one helper, while the questions, the
 * totals table and the report notice are built separately. A call returns only when its box is
 * closed, so callers can act on the answer at once. parent_ is shared by the boxes; it turns null
 * when the window is destroyed, and a box opened then has no parent.
 */
#include "app/qt_dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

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
    // A null string tells Qt to ask the next translator, so only the two folding labels of
    // QMessageBox change and other toolkit words keep their translation.
    if (qstrcmp(context, "QMessageBox") != 0) return {};
    if (qstrcmp(sourceText, "Show Details...") == 0) return technicalDetailsLabel(false);
    if (qstrcmp(sourceText, "Hide Details...") == 0) return technicalDetailsLabel(true);
    return {};
  }
  // A translator that loaded no file reports itself empty by default, and Qt then installs it
  // without sending the language change event.
  bool isEmpty() const override { return false; }
};

// Installed once, after any translation of the toolkit's own, so it is asked first.
void useDetailsWords() {
  static DetailsWords* words = nullptr;
  // Without an application object words stays null, so a later call tries again. After the first
  // install the pointer stops a second one.
  if (words || !QCoreApplication::instance()) return;
  // Qt does not take ownership of an installed translator; this one is kept for the life of the
  // process.
  words = new DetailsWords;
  QCoreApplication::installTranslator(words);
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
             const std::string& text, const std::string& details) {
  QMessageBox box(icon, caption, QString::fromStdString(text), QMessageBox::Ok, parent);
  if (!details.empty()) {
    // Must precede setDetailedText, which creates the folding button and looks up its label at
    // once.
    useDetailsWords();
    box.setDetailedText(QString::fromStdString(details));
  }
  box.exec();
}

}  // namespace

// shown is the present state, so the label names the opposite move: with the details open (true)
// the button offers to hide them.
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
  // Cancel and an emptied field both give an empty answer; ok tells them apart. OK on an empty
  // field returns "", Cancel returns nullopt.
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
  // Enter answers No. Escape does too, since Qt takes a lone button in the No role as the escape
  // button.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

store::Choice QtDialogs::confirmRun(const std::string& summary) {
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
  // Buttons added with their own captions have no standard code, so the result of exec() can't
  // identify them and the clicked pointer is compared instead. Whatever is neither yes nor preview
  // counts as cancel.
  if (box.clickedButton() == yes) return store::Choice::run;
  if (box.clickedButton() == preview) return store::Choice::preview;
  return store::Choice::cancel;
}

void QtDialogs::endBox(const std::string& text, const report::TotalsTable& totals) {
  QDialog box(parent_);
  box.setWindowTitle(QStringLiteral("Information"));
  auto* layout = new QVBoxLayout(&box);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(&box);
  const int iconSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(iconSize));
  icon->setAlignment(Qt::AlignTop);
  auto* message = new QLabel(QString::fromStdString(text), &box);
  message->setObjectName(QStringLiteral("message"));
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(icon);
  top->addWidget(message, 1);
  layout->addLayout(top);
  layout->addWidget(new QLabel(QString::fromStdString(totals.heading), &box));

  // A table, not text: each figure in its column whatever the font, the result coloured.
  auto* table = new QTableWidget(static_cast<int>(totals.rows.size()),
                                 static_cast<int>(totals.columns.size()), &box);
  table->setObjectName(QStringLiteral("totals"));
  QStringList headings;
  for (const auto& column : totals.columns) headings << QString::fromStdString(column);
  table->setHorizontalHeaderLabels(headings);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  table->setWordWrap(false);
  // Zero columns give -1, and the cell loop below then does nothing.
  const int last = static_cast<int>(totals.columns.size()) - 1;
  for (int r = 0; r < static_cast<int>(totals.rows.size()); ++r) {
    const auto& row = totals.rows[static_cast<size_t>(r)];
    // The order here must match the order of totals.columns, since headings and cells are paired
    // by position alone.
    const std::string cells[] = {row.name,        row.closing,    row.closingRows, row.opening,
                                 row.openingRows, row.difference, row.result};
    // The bound of 7 is the size of cells. With seven columns last is 6, so row.result gets the
    // tone and the bold face; the result has to stay the last column for that.
    for (int c = 0; c <= last && c < 7; ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(cells[c]));
      item->setTextAlignment(c == 0 || c == last ? Qt::AlignLeft | Qt::AlignVCenter
                                                 : Qt::AlignRight | Qt::AlignVCenter);
      if (c == last) {
        item->setForeground(QColor(QString::fromLatin1(report::toneColour(row.tone))));
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
      }
      table->setItem(r, c, item);
    }
  }
  // Sizes are measured from the contents, so this has to follow the filling loop; the sums below
  // read the resulting widths and heights.
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
  table->horizontalHeader()->setStretchLastSection(true);
  // Tall and wide enough for every row and column, within the screen.
  int width = 2 * table->frameWidth() + 16, height = 2 * table->frameWidth();
  for (int c = 0; c <= last; ++c) width += table->columnWidth(c);
  height += table->horizontalHeader()->height();
  for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
  const QRect screen = box.screen() ? box.screen()->availableGeometry() : QRect(0, 0, 1600, 1000);
  // On an available area of 1600 by 1000 the minimum stops at 1520 by 500; a larger table scrolls
  // inside the box.
  table->setMinimumSize(std::min(width, screen.width() - 80),
                        std::min(height, screen.height() / 2));
  layout->addWidget(table);

  for (const auto& note : totals.notes) {
    auto* label = new QLabel(QString::fromStdString(note), &box);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  layout->addWidget(buttons);
  box.exec();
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
  // The box has closed by now. fromLocalFile builds a file URL from the plain path, which openUrl
  // hands to the desktop's program for it.
  if (box.clickedButton() == open)
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(htmlFile)));
}

}  // namespace kestrane::app
