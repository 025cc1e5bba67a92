/*
 * Runs the stored work on the calling thread and emits finished once per call, whether the work
 * returned or threw.
 */
#include "app/action_worker.h"

#include <exception>

namespace kestrane::app {

void ActionWorker::work() {
  ActionFinish finish;
  try {
    finish =
        work_([this](const std::string& step) { emit stepReached(QString::fromStdString(step)); });
  } catch (...) {
    finish = [error = std::current_exception()] { std::rethrow_exception(error); };
  }
  emit finished(finish);
}

}  // namespace kestrane::app
