// kestrane: the year-end carry-forward window.
#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QTranslator>
#include <thread>

#include "app/frm_kestrane.h"
#include "app/qt_dialogs.h"

namespace {

// SIGTERM and SIGHUP (a shutdown, a logout) blocked in every thread, the Firebird client's
// included (they inherit the mask), and taken by one thread of ours: the window closes as if
// the user closed it, instead of the signal reaching the embedded engine's handlers.
sigset_t endSignals() {
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGHUP);
  return ends;
}

void closeOnEndSignals(kestrane::app::TFormKestrane& form) {
  std::thread([&form] {
    const sigset_t ends = endSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&ends, &signal) != 0) continue;
      QMetaObject::invokeMethod(
          &form, [&form, signal] { form.closeOnSignal(signal == SIGHUP ? "SIGHUP" : "SIGTERM"); },
          Qt::QueuedConnection);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t ends = endSignals();
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);  // before any thread starts

  QApplication application(argc, argv);
  application.setFont(kestrane::app::windowFont());
  // The toolkit's own buttons in the window's language (是 / 否 / 確定 / 取消); without the
  // translation files they stay English and the window still works.
  QTranslator qtWords;
  if (qtWords.load(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
                   QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtWords);

  kestrane::app::QtDialogs dialogs;
  kestrane::app::TFormKestrane FormKestrane(dialogs);
  dialogs.setParentWidget(&FormKestrane);
  closeOnEndSignals(FormKestrane);
  FormKestrane.show();
  return application.exec();
}
