#pragma once
// A long maintenance action (the archive copy) on a worker thread behind a modal busy box
// that shows the step it is at; the window keeps painting meanwhile.
#include <QWidget>
#include <functional>
#include <string>

namespace kestrane::app {

// Called by the work, on its own thread, with the step it has reached.
using StepReport = std::function<void(const std::string& step)>;

// Runs `work` on a worker thread while a modal box titled `title` shows its latest step, and
// returns when it has ended. An exception leaving `work` is rethrown here.
void runWithBusyDialog(QWidget* parent, const std::string& title,
                       const std::function<void(const StepReport&)>& work);

}  // namespace kestrane::app
