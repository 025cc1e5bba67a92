#pragma once
// The Start button's work away from the window's thread: the close of the window's store.
// Marks and the question reach the window through blocking queued signals, so each mark is on
// screen before the work after it goes on.
#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "report/closing_report_totals.h"
#include "rollover/preflight.h"
#include "store/close.h"

namespace kestrane::app {

using store::Choice;

// How a run ended, for the window to show.
struct RunOutcome {
  bool started = false;                // the operator said yes and the run began
  bool refused = false;                // a guard refused, or the operator said no
  std::optional<std::string> refusal;  // a guard's refusal after the question (another close)
  std::optional<std::string> failure;  // the error that stopped the run: the box's sentence
  std::string failureDetails;          // and the driver's text behind it (技術細節)
  std::size_t triggersLeftOff = 0;     // counted after the run, from the kept list
  std::string leftOffAdvice;           // what is still off and what to press, or empty
  bool preview = false;                // the operator chose 預覽: snapshots and report only
  std::string reportFile;              // the closing report's HTML file, when one was written
  std::optional<report::TotalsTable> totals;  // the per-kind totals, when a report was made
  bool tillsKeptOut = false;   // the store stays closed to its tills until the restore
  std::string writesWhileOff;  // what other programs wrote while the triggers were off
};

class RunWorker : public QObject, public store::CloseAdapter {
  Q_OBJECT

 public:
  RunWorker(store::Store store, store::CloseConnection connection, rollover::PeriodEnd periodEnd,
            store::CloseOptions options);

  store::Choice ask(const rollover::PreFlight& preFlight) override;
  bool endConnections(const std::vector<rollover::OtherAttachment>& attached) override;
  void setMaximum(int maximum) override { emit maximumSet(maximum); }
  void setPosition(int position) override { emit positionSet(position); }
  void tickItem(int item) override { emit itemTicked(item); }
  void note(const std::string& text) override { emit noted(QString::fromStdString(text)); }

 public slots:
  void work();

 signals:
  void maximumSet(int maximum);
  void positionSet(int position);
  void itemTicked(int item);
  void noted(const QString& text);
  // Connected blocking: the window asks and writes the answer before the worker goes on.
  void preFlightReady(const kestrane::rollover::PreFlight* preFlight,
                      kestrane::store::Choice* choice);
  void attachedFound(const std::vector<kestrane::rollover::OtherAttachment>* attached,
                     bool* endThem);
  void finished(const kestrane::app::RunOutcome& outcome);

 private:
  store::Store store_;
  store::CloseConnection connection_;
  rollover::PeriodEnd periodEnd_;
  store::CloseOptions options_;
};

}  // namespace kestrane::app
