/*
 * Keeps the caller inside a local event loop while a worker thread runs the work; steps reach the
 * box as queued calls, an exception through a shared variable.
 */
#include "app/busy_dialog.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <exception>

namespace kestrane::app {

void runWithBusyDialog(QWidget* parent, const std::string& title,
                       const std::function<void(const StepReport&)>& work) {
  QProgressDialog box(parent);
  box.setWindowTitle(QString::fromStdString(title));
  box.setWindowModality(Qt::WindowModal);
  box.setRange(0, 0);  // busy: gbak gives no total to measure against
  box.setCancelButton(nullptr);
  box.setMinimumDuration(0);
  box.setMinimumWidth(420);
  box.setLabelText(QString::fromUtf8("準備中…"));
  box.show();

  std::exception_ptr failure;
  QThread* worker = QThread::create([&] {
    try {
      work([&box](const std::string& step) {
        // Queued to the box's thread; steps still queued when the box goes are dropped.
        QMetaObject::invokeMethod(
            &box, [&box, text = QString::fromStdString(step)] { box.setLabelText(text); },
            Qt::QueuedConnection);
      });
    } catch (...) {
      failure = std::current_exception();
    }
  });
  QEventLoop wait;
  // The quit is queued to this thread, so work that ends before exec starts still ends the loop.
  QObject::connect(worker, &QThread::finished, &wait, &QEventLoop::quit);
  worker->start();
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  // The finished signal comes just before the thread ends; deleting a QThread still running would
  // crash, and failure is read only after this.
  worker->wait();
  delete worker;
  box.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrane::app
