#pragma once
// A window action's work away from the window's thread (the backup, the archive, the restore
// button, the quantity check). The work reports its steps and its end through signals; the
// window shows them from its own event loop, so no handler waits for the work and no result is
// handled inside a click.
#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace kestrane::app {

// Called by the work, on its own thread, with the step it has reached.
using StepReport = std::function<void(const std::string& step)>;
// What the window does with the work's result, on the window's thread: show its box. Work
// that threw ends in a finish that throws the same error, so it reaches the error box the way
// a handler's own error does.
using ActionFinish = std::function<void()>;
using ActionWork = std::function<ActionFinish(const StepReport& step)>;

class ActionWorker : public QObject {
  Q_OBJECT

 public:
  explicit ActionWorker(ActionWork work) : work_(std::move(work)) {}

 public slots:
  void work();

 signals:
  void stepReached(const QString& step);
  void finished(const kestrane::app::ActionFinish& finish);

 private:
  ActionWork work_;
};

}  // namespace kestrane::app
