#pragma once
// FormKestrane: the one window. Its controls and components keep their given names; every
// handler runs through one place that shows any error leaving it in the error box.
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/mask_edit.h"
#include "app/window_text.h"
#include "app/worker.h"
#include "store/backup.h"
#include "store/open_store.h"
#include "store/standing.h"

namespace kestrane::app {

// What the window reaches outside itself. The defaults are the real ones; tests point the
// settings at their own database and keep programs from starting.
struct WindowServices {
  store::SettingsFiles settingsFiles = store::defaultSettingsFiles();
  std::string programFolder = defaultProgramFolder();  // with a closing "/"
  // WinExec: the follow-up program (row 46) and the reset program (SpeedButton7).
  std::function<void(const std::string& commandLine)> startProgram = defaultStartProgram();
  // FindWindowA("TFormCorvane") for pollResetProgram.
  std::function<bool()> resetProgramWindowExists = defaultResetProgramWindowExists();
  store::BackupEnvironment backupEnvironment = store::defaultBackupEnvironment();
  // Adds to the pre-flight summary what the run cannot read from the database; called on the
  // run's thread. Empty: the newest backup among the store's drive folders.
  std::function<void(rollover::PreFlight&)> decoratePreFlight;
  // Where the closing reports go (<data folder>/reports).
  std::string reportFolder = defaultReportFolder();

  static std::string defaultProgramFolder();
  static std::function<void(const std::string&)> defaultStartProgram();
  static std::function<bool()> defaultResetProgramWindowExists();
  static std::string defaultReportFolder();
};

// "細明體" where it is installed, else the Ming face of AR PL UMing; 13 pixels high (10 points
// at the 96 dpi the window's pixel geometry is drawn for).
QFont windowFont();

class TFormKestrane : public QWidget {
  Q_OBJECT

 public:
  explicit TFormKestrane(Dialogs& dialogs, WindowServices services = {}, QWidget* parent = nullptr);
  ~TFormKestrane() override;

  QFrame* Panel1;
  QFrame* Panel2;
  QFrame* Panel3;
  QLabel* Label1;
  // Where the store stands: the database, its period start, what a stopped run left off.
  QLabel* StatusLabel;
  MaskEdit* MaskEdit1;
  QListWidget* CheckListBox1;
  QToolButton* SpeedButton1;
  QProgressBar* ProgressBar1;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton3;
  QToolButton* SpeedButton4;
  QToolButton* SpeedButton5;
  QToolButton* SpeedButton6;
  QPushButton* Button1;
  QToolButton* SpeedButton7;
  QTimer* Timer1;
  QWidget* Shape1;

  // Handlers, named by what they do (the controls keep their historic names). The controls
  // call them through guarded(); a direct call lets errors through.
  void formCreated();
  void startClicked();              // SpeedButton1 開始: the close, or its preview
  void backUpClicked();             // SpeedButton2
  void archiveClicked();            // SpeedButton3
  void startResetProgramClicked();  // SpeedButton7
  void restoreLeftOffClicked();     // Button1
  void checkQuantitiesClicked();    // SpeedButton6
  void pollResetProgram();          // Timer1: the window comes back when the reset program is gone

  // Runs a handler; an exception leaving it is shown in the error box (message with the
  // "." rule, the application title as caption) and the window goes on.
  void guarded(const std::function<void()>& handler);

  // The program file's name without its extension: the error box's caption.
  static std::string applicationTitle();

  // A shutdown or logout signal: closes the window as the user would, refused (and logged)
  // while a run or an action holds it.
  void closeOnSignal(const std::string& signal);
  // Reads where the store stands (on an attachment of its own) and shows it.
  void refreshStanding();
  // The status line cut short opens whole in a box (with the driver's text, if any).
  void statusClicked();
  bool statusCut() const { return statusCut_; }
  const store::Standing& standing() const { return standing_; }
  // The window's store database, held from the first piece of work that needs it and lent to
  // one piece of work at a time; with the triggers the last run switched off.
  store::OpenStore& openStore() { return openStore_; }

  // True while the carry-forward run's work is under way.
  bool running() const { return runThread_ != nullptr; }
  // True while an action holds the window (the backup, the archive, the restore button, the
  // quantity check): the controls are off until its result has come back.
  bool actionRunning() const { return !actions_.empty(); }

 signals:
  // The Start button's work has ended: run, refused, cancelled or failed.
  void runEnded();
  // A button's action has ended and its result has been shown.
  void actionEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Before gbak starts: the window lets go of its attachment when no work uses it.
  void releaseDatabase();
  bool previewing_ = false;  // the run under way is a preview: it ticks nothing
  void startRun(const rollover::PeriodEnd& periodEnd);
  void onPreFlight(const rollover::PreFlight* preFlight, Choice* choice);
  void onAttached(const std::vector<rollover::OtherAttachment>* attached, bool* endThem);
  void onRunFinished(const RunOutcome& outcome);
  void setControlsEnabled(bool enabled);
  void buildControls();
  void showBackupResult(const store::BackupCheck& check);

  // An action uses the window's database objects, or is a step the operator waits for (gbak
  // reading the database): the controls are off and nothing else works until it ends.
  struct Action {
    QThread* thread;
    std::string name;         // the caption of the button that started it
    QPointer<QWidget> focus;  // the window's focus when it started
  };
  // Starts `work` on a thread of its own; the click handler returns at once and the result
  // comes back as a signal. A `progressTitle` shows a busy box with the work's latest step.
  void startAction(const QAbstractButton* button, ActionWork work,
                   const std::string& progressTitle = {});
  void onActionFinished(QThread* thread, const ActionFinish& finish);
  const Action* windowAction() const;
  void wireHandlers();
  void onResetPollTick();
  void onFocusChanged(QWidget* old, QWidget* now);

  Dialogs& dialogs_;
  WindowServices services_;
  // The window's store: its settings, report folder and drives, resolved when the window opens.
  store::Store store_;
  store::OpenStore openStore_;
  store::Standing standing_;
  bool statusCut_ = false;  // the status line does not show all of its text
  bool closingOnSignal_ = false;
  bool closeAfterRun_ = false;    // a shutdown asked to close during a run
  QThread* runThread_ = nullptr;  // set while a run's worker lives
  Worker* runWorker_ = nullptr;
  // The action still working (one at a time); the window waits for it when it goes.
  std::vector<Action> actions_;
  QPointer<QProgressDialog> progress_;  // the steps of the action holding the window
};

}  // namespace kestrane::app
