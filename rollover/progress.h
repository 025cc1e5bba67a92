#pragma once
// How the run shows its progress: the window and the CLI are the two implementations.
#include <string>

namespace kestrane::rollover {

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void setMaximum(int maximum) = 0;
  virtual void setPosition(int position) = 0;
  virtual void tickItem(int item) = 0;  // checklist item, counted from 0
  // A line for the operator while a row's work waits on something outside the tool.
  virtual void note(const std::string& text) { (void)text; }
  // The run's writes are being checked and committed, after the last row that writes: the
  // position stays where it is until the commit has ended.
  virtual void committing() {}
};

}  // namespace kestrane::rollover
