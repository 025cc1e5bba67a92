#pragma once
// The window's work away from its thread: a button's action (the backup, the archive, the
// restore button, the quantity check) or the close of the store. The work reports its steps,
// its marks, its questions and its end through signals; the window shows them from its own
// event loop, so no handler waits for the work and no result is handled inside a click. The
// close's marks and questions are connected blocking, so each is on screen (or answered)
// before the work after it goes on.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/closing_report_totals.h"
#include "store/close.h"

namespace kestrane::app {

using store::Choice;

// Called by the work, on its own thread, with the step it has reached.
using StepReport = std::function<void(const std::string& step)>;
// What the window does with the work's result, on the window's thread: show its box. Work
// that threw ends in a finish that throws the same error, so it reaches the error box the way
// a handler's own error does.
using ActionFinish = std::function<void()>;
using ActionWork = std::function<ActionFinish(const StepReport& step)>;
// The close: it answers the pre-flight and shows its marks through the worker it runs on.
using CloseWork = std::function<ActionFinish(store::CloseAdapter& adapter)>;

class Worker : public QObject, public store::CloseAdapter {
  Q_OBJECT

 public:
  explicit Worker(ActionWork work) : action_(std::move(work)) {}
  explicit Worker(CloseWork work) : close_(std::move(work)) {}

  store::Choice ask(const rollover::PreFlight& preFlight) override;
  bool endConnections(const std::vector<rollover::OtherAttachment>& attached) override;
  void setMaximum(int maximum) override { emit maximumSet(maximum); }
  void setPosition(int position) override { emit positionSet(position); }
  void tickItem(int item) override { emit itemTicked(item); }
  void note(const std::string& text) override { emit noted(QString::fromStdString(text)); }

 public slots:
  void work();

 signals:
  void stepReached(const QString& step);
  void finished(const kestrane::app::ActionFinish& finish);
  void maximumSet(int maximum);
  void positionSet(int position);
  void itemTicked(int item);
  void noted(const QString& text);
  // Connected blocking: the window asks and writes the answer before the worker goes on.
  void preFlightReady(const kestrane::rollover::PreFlight* preFlight,
                      kestrane::store::Choice* choice);
  void attachedFound(const std::vector<kestrane::rollover::OtherAttachment>* attached,
                     bool* endThem);

 private:
  ActionWork action_;
  CloseWork close_;
};

// How a close ended, for the window to show.
struct RunOutcome {
  report::StoreOutcome state = report::StoreOutcome::failed;
  bool started = false;                // the operator said yes and the run (or preview) began
  std::optional<std::string> refusal;  // a guard's refusal after the question (another close)
  std::optional<std::string> failure;  // the error that stopped the run: the box's sentence
  std::string failureDetails;          // and the driver's text behind it (技術細節)
  std::size_t triggersLeftOff = 0;     // counted after the run, from the kept list
  std::string leftOffAdvice;           // what is still off and what to press, or empty
  bool preview() const { return state == report::StoreOutcome::previewed; }
  std::string reportFile;  // the closing report's HTML file, when one was written
  std::optional<report::TotalsTable> totals;  // the per-kind totals, when a report was made
  bool tillsKeptOut = false;   // the store stays closed to its tills until the restore
  std::string writesWhileOff;  // what other programs wrote while the triggers were off
};
RunOutcome runOutcome(const store::CloseOutcome& closed, const store::Store& store);

}  // namespace kestrane::app
