// Corvane.exe stand-in: the reset program's window, so the hand-off can be watched and tested.
// It shows the arguments it was given and closes on its button; CORVANE_CLOSE_AFTER_MS closes
// it by itself after that many milliseconds. Like the real one it connects to the store
// database first; it notes the period start it reads (or why it could not connect) in
// Corvane.db.log beside itself and shows it.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "tools/common/period_start.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt on X11 takes the WM_CLASS class from the application name; it is read when the first
  // window is created, so it has to be set before that.
  QApplication::setApplicationName(QStringLiteral("TFormCorvane"));

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();

  const std::string periodStart = kestrane::tools::readPeriodStart();
  kestrane::tools::noteBesideProgram("Corvane.db.log", periodStart);

  QWidget window;
  window.setObjectName(QStringLiteral("FormCorvane"));
  window.setWindowTitle(QStringLiteral("Corvane"));
  auto* layout = new QVBoxLayout(&window);
  auto* label = new QLabel(
      QStringLiteral("客戶預收帳款重置\nArguments: %1\n%2")
          .arg(arguments.isEmpty() ? QStringLiteral("(none)") : arguments.join(QLatin1Char(' ')),
               QString::fromStdString(periodStart)),
      &window);
  auto* close = new QPushButton(QStringLiteral("Close"), &window);
  layout->addWidget(label);
  layout->addWidget(close);
  QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);
  window.resize(320, 120);
  window.show();

  if (const char* after = std::getenv("CORVANE_CLOSE_AFTER_MS")) {
    bool ok = false;
    const int ms = QString::fromLocal8Bit(after).toInt(&ok);
    if (ok && ms >= 0) QTimer::singleShot(ms, &window, &QWidget::close);
  }
  return app.exec();
}
