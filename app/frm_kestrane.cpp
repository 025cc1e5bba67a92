#include "app/frm_kestrane.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QThread>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report/closing_report_totals.h"
#include "rollover/run_driver.h"
#include "rollover/summary_text.h"
#include "store/archive.h"
#include "store/backup.h"
#include "store/close.h"
#include "store/error_text.h"
#include "store/handoff.h"

namespace kestrane::app {

namespace {

constexpr int kClientWidth = 680;
constexpr int kClientHeight = 466;
// The outer size the window is centred by (client plus the usual frame and title bar).
constexpr int kOuterWidth = 696;
constexpr int kOuterHeight = 502;
constexpr int kChecklistRowHeight = 13;

// A plain rectangle: white fill, black one-pixel border.
class Shape : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// Checklist rows are a fixed 13 pixels high.
class RowHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kChecklistRowHeight);
    return size;
  }
};

// Text broken into lines no wider than `width` (Chinese breaks between any two characters);
// when it needs more than `maxLines`, the last line kept ends in `more` and `cut` is set.
QString fitLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines,
                 const QString& more, bool& cut) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QChar c : paragraph) {
      if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width) {
        // A Latin word (a path, a key) goes whole to the next line when the line has room
        // before it; Chinese breaks anywhere.
        qsizetype cut = line.size();
        if (c.unicode() < 0x80 && !c.isSpace())
          while (cut > 0 && line[cut - 1].unicode() < 0x80 && !line[cut - 1].isSpace()) --cut;
        if (cut == 0) cut = line.size();
        lines.push_back(line.left(cut));
        line = line.mid(cut);
      }
      line += c;
    }
    lines.push_back(line);
  }
  cut = lines.size() > maxLines;
  if (cut) {
    lines = lines.mid(0, maxLines);
    QString& last = lines.back();
    while (!last.isEmpty() && metrics.horizontalAdvance(last + more) > width) last.chop(1);
    last += more;
  }
  return lines.join(QLatin1Char('\n'));
}

// Calls back when the watched widget is clicked.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> onClick)
      : QObject(parent), onClick_(std::move(onClick)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    (void)watched;
    if (event->type() != QEvent::MouseButtonRelease) return false;
    onClick_();
    return true;
  }

 private:
  std::function<void()> onClick_;
};

QFrame* makePanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  return panel;
}

QToolButton* makeSpeedButton(QWidget* parent, const char* name, const QRect& place,
                             const std::string& caption) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(place);
  button->setText(QString::fromStdString(caption));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setFocusPolicy(Qt::NoFocus);  // speed buttons never take the focus
  return button;
}

}  // namespace

std::string WindowServices::defaultProgramFolder() {
  return platform::programFolder();
}

std::function<void(const std::string&)> WindowServices::defaultStartProgram() {
  return [](const std::string& commandLine) { platform::startProgram(commandLine); };
}

std::string WindowServices::defaultReportFolder() {
  return store::defaultReportFolder();
}

std::function<bool()> WindowServices::defaultResetProgramWindowExists() {
  return [] { return store::resetProgramWindowExists(); };
}

QFont windowFont() {
  QFont font;
  const QString preferred = QString::fromUtf8("細明體");
  font.setFamily(QFontDatabase::families().contains(preferred) ? preferred
                                                               : QStringLiteral("AR PL UMing TW"));
  font.setPixelSize(13);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}

TFormKestrane::TFormKestrane(Dialogs& dialogs, WindowServices services, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      services_(std::move(services)),
      store_(store::singleStore(services_.settingsFiles)),
      openStore_(store_.settings) {
  store_.programFolder = services_.programFolder;
  store_.reportFolder = services_.reportFolder;
  buildControls();
  wireHandlers();
  guarded([this] { formCreated(); });
  // Once the window is on the screen: where the store stands, before anything is pressed.
  QTimer::singleShot(0, this, [this] { refreshStanding(); });
}

TFormKestrane::~TFormKestrane() {
  // The controls go after this part of the window: their focus changes must not reach it.
  disconnect(qApp, nullptr, this, nullptr);
  // An action still working finishes (a backup its verify log) before the window and its
  // database objects go; its result box is no longer shown.
  for (const Action& action : actions_) {
    action.thread->quit();
    action.thread->wait();
  }
  if (runThread_) {
    // Nothing waits for the window any more: the worker's marks go nowhere, it ends its run.
    disconnect(runWorker_, nullptr, this, nullptr);
    disconnect(runWorker_, nullptr, ProgressBar1, nullptr);
    runThread_->quit();
    runThread_->wait();
  }
}

void TFormKestrane::closeEvent(QCloseEvent* event) {
  // Closing mid-run would leave the operator without the run's end on screen.
  if (running()) {
    event->ignore();
    dialogs_.warning("結轉進行中，請等它結束後再關閉視窗。");
    return;
  }
  if (const Action* action = windowAction()) {
    event->ignore();
    dialogs_.warning("「" + action->name + "」進行中，請等它結束後再關閉視窗。");
    return;
  }
  // A shutdown asks nothing: no one may be there to answer.
  if (!closingOnSignal_) {
    refreshStanding();
    if (standing_.leftOff() && !dialogs_.confirm(closeWithLeftOffQuestion(standing_))) {
      event->ignore();
      return;
    }
  }
  QWidget::closeEvent(event);
}

void TFormKestrane::refreshStanding() {
  // An embedded database gbak holds cannot be opened beside it; the action's end refreshes.
  if (actionRunning()) return;
  standing_ = store::readStanding(store_);
  // Wrapped into the label's two lines; what does not fit opens with a click, whole.
  const QString text = QString::fromStdString(standingText(standing_));
  StatusLabel->setText(fitLines(text, StatusLabel->fontMetrics(), StatusLabel->width(),
                                kStatusLines, QString::fromUtf8(kStatusMore), statusCut_));
  StatusLabel->setCursor(statusCut_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  StatusLabel->setToolTip(text + QStringLiteral("\n") + QString::fromStdString(standing_.database));
  StatusLabel->setStyleSheet(standing_.leftOff() || standing_.problem
                                 ? QStringLiteral("QLabel { color: #b00000; }")
                                 : QString());
}

void TFormKestrane::statusClicked() {
  if (!statusCut_) return;
  const std::string text = standingText(standing_);
  if (standing_.problem || standing_.leftOff())
    dialogs_.warning(text, standing_.problemDetails);
  else
    dialogs_.information(text);
}

void TFormKestrane::closeOnSignal(const std::string& signal) {
  // No question on the screen for a shutdown. A run stops between two statements and rolls
  // back (past its commit it finishes); the window closes when it has ended.
  if (running()) {
    std::cerr << applicationTitle() << ": 收到 " << signal
              << "，結轉在目前的指令之後停止（還沒提交的部分全部撤銷），停止後關閉視窗。"
              << std::endl;
    closeAfterRun_ = true;
    platform::requestStop();
    return;
  }
  // An action goes on to its own end, and the reason is in the log.
  if (windowAction()) {
    std::cerr << applicationTitle() << ": 收到 " << signal << "，但"
              << (running() ? std::string("結轉") : "「" + windowAction()->name + "」")
              << "進行中，視窗不關閉；等它結束後再關閉視窗。" << std::endl;
    return;
  }
  closingOnSignal_ = true;
  close();
  closingOnSignal_ = false;
}

void TFormKestrane::buildControls() {
  setObjectName(QStringLiteral("FormKestrane"));
  setWindowTitle(QString::fromUtf8("年度結轉"));
  setFont(windowFont());
  resize(kClientWidth, kClientHeight);
  if (QScreen* desktop = screen()) {
    QRect outer(0, 0, kOuterWidth, kOuterHeight);
    outer.moveCenter(desktop->geometry().center());
    move(outer.topLeft());
  }

  // Panel1 on top, Panel3 at the bottom, Panel2 takes the rest.
  auto* panels = new QVBoxLayout(this);
  panels->setContentsMargins(0, 0, 0, 0);
  panels->setSpacing(0);
  Panel1 = makePanel(this, "Panel1");
  Panel1->setFixedHeight(41);
  Panel2 = makePanel(this, "Panel2");
  Panel3 = makePanel(this, "Panel3");
  Panel3->setFixedHeight(41);
  panels->addWidget(Panel1);
  panels->addWidget(Panel2, 1);
  panels->addWidget(Panel3);

  Label1 = new QLabel(QString::fromUtf8("期末日期"), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(24, 14, 56, 13);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  MaskEdit1 = new MaskEdit(Panel1);
  MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
  MaskEdit1->setGeometry(88, 11, 89, 21);

  SpeedButton1 = makeSpeedButton(Panel1, "SpeedButton1", {180, 8, 71, 28}, kStartCaption);

  // Right of 開始, in the panel's free width: two short lines, the second one a warning.
  StatusLabel = new QLabel(Panel1);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->setGeometry(262, 2, 414, 37);
  StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  StatusLabel->setTextFormat(Qt::PlainText);
  StatusLabel->setWordWrap(false);  // broken into lines by refreshStanding
  StatusLabel->installEventFilter(new ClickFilter(StatusLabel, [this] { statusClicked(); }));

  // The checklist is aligned left in Panel2 (inside its one-pixel bevel): it follows the
  // panel's height. Everything else in Panel2 keeps its place.
  CheckListBox1 = new QListWidget(Panel2);
  CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
  CheckListBox1->setItemDelegate(new RowHeightDelegate(CheckListBox1));
  CheckListBox1->setUniformItemSizes(true);
  CheckListBox1->setFixedWidth(224);
  CheckListBox1->setGeometry(1, 1, 224, 382);
  for (const char* text : rollover::kChecklistItems) {
    auto* row = new QListWidgetItem(QString::fromUtf8(text), CheckListBox1);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    row->setCheckState(Qt::Unchecked);
  }
  auto* checklistColumn = new QHBoxLayout(Panel2);
  checklistColumn->setContentsMargins(0, 0, 0, 0);  // the bevel gives the one pixel
  checklistColumn->setSpacing(0);
  checklistColumn->addWidget(CheckListBox1);
  checklistColumn->addStretch(1);

  SpeedButton2 = makeSpeedButton(Panel2, "SpeedButton2", {248, 6, 305, 39}, kBackupCaption);
  SpeedButton3 = makeSpeedButton(Panel2, "SpeedButton3", {248, 48, 305, 41},
                                 std::string(kArchiveButton) + kArchiveCaptionTail);
  SpeedButton7 = makeSpeedButton(Panel2, "SpeedButton7", {248, 92, 305, 41}, kResetCaption);
  SpeedButton4 = makeSpeedButton(Panel2, "SpeedButton4", {248, 137, 305, 43}, kStartAtDateCaption);
  SpeedButton5 = makeSpeedButton(Panel2, "SpeedButton5", {248, 185, 305, 41}, kOpeningCaption);

  Button1 = new QPushButton(QString::fromUtf8(kRestoreCaption), Panel2);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(248, 232, 305, 41);
  Button1->setAutoDefault(false);

  SpeedButton6 = makeSpeedButton(Panel2, "SpeedButton6", {248, 280, 305, 41}, kQuantityCaption);

  // Made last so it is drawn over the right edge of buttons 4 and 5.
  Shape1 = new Shape(Panel2);
  Shape1->setObjectName(QStringLiteral("Shape1"));
  Shape1->setGeometry(552, 136, 10, 90);

  ProgressBar1 = new QProgressBar(Panel3);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  ProgressBar1->setGeometry(1, 1, 678, 39);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  auto* barFill = new QHBoxLayout(Panel3);
  barFill->setContentsMargins(0, 0, 0, 0);
  barFill->setSpacing(0);
  barFill->addWidget(ProgressBar1);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(store::kResetPollMilliseconds);

  setTabOrder(MaskEdit1, CheckListBox1);
  setTabOrder(CheckListBox1, Button1);
  MaskEdit1->setFocus();
}

void TFormKestrane::wireHandlers() {
  auto wire = [this](QAbstractButton* button, void (TFormKestrane::*handler)()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
  };
  wire(SpeedButton1, &TFormKestrane::startClicked);
  wire(SpeedButton2, &TFormKestrane::backUpClicked);
  wire(SpeedButton3, &TFormKestrane::archiveClicked);
  wire(Button1, &TFormKestrane::restoreLeftOffClicked);
  wire(SpeedButton7, &TFormKestrane::startResetProgramClicked);
  wire(SpeedButton6, &TFormKestrane::checkQuantitiesClicked);
  // SpeedButton4 and SpeedButton5 do nothing when pressed.
  connect(Timer1, &QTimer::timeout, this, &TFormKestrane::onResetPollTick);
  connect(qApp, &QApplication::focusChanged, this, &TFormKestrane::onFocusChanged);
}

void TFormKestrane::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    const store::ErrorParts parts = store::errorParts(error, store_);
    dialogs_.error(applicationTitle(), parts.sentence, parts.details);
  } catch (...) {
    dialogs_.error(applicationTitle(), store::kUnexplainedError,
                   platform::errorBoxText("Unknown error"));
  }
}

std::string TFormKestrane::applicationTitle() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

void TFormKestrane::formCreated() {
  openStore_.suspendedTriggers().clear();
}

void TFormKestrane::startClicked() {
  // A second press while work goes on does nothing (a backup included: gbak reads the
  // database, and the close would meet it as a stranger).
  if (running() || actionRunning()) return;
  const std::string typed = MaskEdit1->maskedText().toStdString();
  const auto periodEnd = rollover::PeriodEnd::parse(typed);
  if (!periodEnd) {
    dialogs_.warning(rollover::badDateText(typed));
    return;
  }
  startRun(*periodEnd);
}

void TFormKestrane::startRun(const rollover::PeriodEnd& periodEnd) {
  platform::clearStopRequest();  // only a stop asked during this run stops it
  store::CloseOptions options;
  options.startProgram = services_.startProgram;
  options.decorate = services_.decoratePreFlight;
  auto* worker = new Worker([this, periodEnd, options = std::move(options)](
                                store::CloseAdapter& adapter) -> ActionFinish {
    const RunOutcome outcome = runOutcome(
        store::closeStore(store_, periodEnd, openStore_.lease(), adapter, options), store_);
    return [this, outcome] { onRunFinished(outcome); };
  });
  runWorker_ = worker;
  runThread_ = new QThread(this);
  worker->moveToThread(runThread_);
  // Marks and the question wait for the window; the end comes back as an event.
  connect(worker, &Worker::maximumSet, ProgressBar1, &QProgressBar::setMaximum,
          Qt::BlockingQueuedConnection);
  connect(worker, &Worker::positionSet, ProgressBar1, &QProgressBar::setValue,
          Qt::BlockingQueuedConnection);
  // The list follows the running step; only a run ticks it, so after a preview and a run
  // the ticks are the run's.
  connect(
      worker, &Worker::positionSet, this,
      [this](int row) {
        if (row >= 0 && row < CheckListBox1->count())
          CheckListBox1->scrollToItem(CheckListBox1->item(row));
      },
      Qt::BlockingQueuedConnection);
  connect(
      worker, &Worker::itemTicked, this,
      [this](int item) {
        if (!previewing_) CheckListBox1->item(item)->setCheckState(Qt::Checked);
      },
      Qt::BlockingQueuedConnection);
  connect(worker, &Worker::preFlightReady, this, &TFormKestrane::onPreFlight,
          Qt::BlockingQueuedConnection);
  connect(worker, &Worker::attachedFound, this, &TFormKestrane::onAttached,
          Qt::BlockingQueuedConnection);
  // A wait on other connections (the sale date index) is written on the bar while it lasts.
  connect(worker, &Worker::noted, this, [this](const QString& text) {
    ProgressBar1->setFormat(text);
    ProgressBar1->setTextVisible(true);
  });
  connect(
      worker, &Worker::finished, this, [this](const ActionFinish& finish) { guarded(finish); },
      Qt::QueuedConnection);
  connect(runThread_, &QThread::started, worker, &Worker::work);
  connect(runThread_, &QThread::finished, worker, &QObject::deleteLater);
  setControlsEnabled(false);
  ProgressBar1->setFormat(QString::fromUtf8(kReadingPreFlight));
  ProgressBar1->setTextVisible(true);
  runThread_->start();
}

void TFormKestrane::onPreFlight(const rollover::PreFlight* preFlight, Choice* choice) {
  // Read: the bar goes back to the run's own marks.
  ProgressBar1->setTextVisible(false);
  ProgressBar1->resetFormat();
  *choice = dialogs_.confirmRun(rollover::describePreFlight(*preFlight, windowHowTo()));
  previewing_ = *choice == Choice::preview;
  // A period end after today deletes documents still to come: asked a second time, No first.
  if (*choice == Choice::run && preFlight->afterToday &&
      !dialogs_.confirm(rollover::futureDocumentsText(*preFlight) +
                        "\n確定要結轉到今天以後的日期嗎？（否：不做任何變更）"))
    *choice = Choice::cancel;
}

void TFormKestrane::onAttached(const std::vector<rollover::OtherAttachment>* attached,
                               bool* endThem) {
  std::string list;
  for (const auto& a : *attached) list += "  " + rollover::describeAttachment(a) + "\n";
  // No first: ending a till in the middle of a sale is the operator's call.
  *endThem = dialogs_.confirm(
      "還有 " + std::to_string(attached->size()) + " 個程式連著這個資料庫：\n" + list +
      "結轉會關閉觸發程序；那段期間其他程式的寫入不經過觸發程序（例如收銀的銷售不會扣庫存）。"
      "\n要先結束這些程式的連線再結轉嗎？它們未完成的交易會撤銷，結轉完成並按「6.Trigger "
      "復原」前它們連不上。（否：不結轉，請先讓它們離線）");
}

void TFormKestrane::onRunFinished(const RunOutcome& outcome) {
  runThread_->quit();
  runThread_->wait();
  runThread_->deleteLater();
  runThread_ = nullptr;
  runWorker_ = nullptr;
  ProgressBar1->setTextVisible(false);
  ProgressBar1->resetFormat();
  setControlsEnabled(true);
  if (closeAfterRun_) {
    // Asked to close by a shutdown: no box waits for an answer; the report and the log tell.
    closeAfterRun_ = false;
    std::cerr << applicationTitle() << ": "
              << (outcome.failure ? *outcome.failure : std::string("結轉已結束。"))
              << (outcome.failureDetails.empty() ? "" : "\n" + outcome.failureDetails)
              << (outcome.leftOffAdvice.empty() ? "" : "\n" + outcome.leftOffAdvice) << std::endl;
    emit runEnded();
    closingOnSignal_ = true;
    close();
    closingOnSignal_ = false;
    return;
  }
  if (outcome.refusal) {
    dialogs_.warning(*outcome.refusal +
                     (outcome.leftOffAdvice.empty() ? "" : "\n" + outcome.leftOffAdvice));
  } else if (outcome.failure) {
    dialogs_.error(applicationTitle(), *outcome.failure, outcome.failureDetails);
    if (!outcome.leftOffAdvice.empty())
      dialogs_.warning("結轉沒有完成，資料庫已回復到結轉前的單據與期初餘額。\n" +
                       outcome.leftOffAdvice);
  } else if (outcome.started) {
    std::string text = outcome.preview() ? "預覽完成。" + report::previewDoneText() : "結轉完成。";
    if (outcome.triggersLeftOff > 0 && !outcome.preview())
      text += "\n有 " + std::to_string(outcome.triggersLeftOff) +
              " 個觸發程序仍為關閉：確認結果後請按「" + kRestoreCaption + "」重新啟用。";
    if (outcome.tillsKeptOut) text += "\n" + rollover::tillsKeptOutAdvice(windowHowTo());
    if (!outcome.writesWhileOff.empty()) text += "\n" + outcome.writesWhileOff;
    if (!outcome.preview()) text += std::string("\n") + rollover::kUntickedItemsRan;
    if (outcome.totals)
      dialogs_.endBox(text, *outcome.totals);
    else
      dialogs_.information(text);
  }
  if (outcome.started) {
    if (outcome.reportFile.empty())
      dialogs_.warning("無法寫入結轉報表：請檢查資料夾 " + store_.reportFolder + " 的權限。");
    else
      dialogs_.showReport(outcome.reportFile);
  }
  refreshStanding();
  emit runEnded();
}

void TFormKestrane::setControlsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{MaskEdit1, SpeedButton1, SpeedButton2,
                                                          SpeedButton3, SpeedButton4, SpeedButton5,
                                                          SpeedButton6, SpeedButton7, Button1})
    control->setEnabled(enabled);
}

void TFormKestrane::backUpClicked() {
  // Cancel means no backup (the default drive stands in the box for OK).
  const std::optional<std::string> drive =
      dialogs_.inputBox(kBackupDriveCaption, kBackupDrivePrompt, store::kDefaultBackupDrive);
  if (!drive) return;
  const auto& environment = services_.backupEnvironment;
  // The database the window shows, whether or not it has connected yet: the store's section,
  // never the built-in list a connection holds before its first connect.
  const auto plan = store::planBackup(store_, *drive, environment);
  if (!plan) {
    dialogs_.warning(store::kBadBackupDrive);
    return;
  }
  releaseDatabase();
  // The operator waits for gbak: the busy box says what it does, the controls are off.
  startAction(
      SpeedButton2,
      [this, plan = *plan, environment](const StepReport& step) -> ActionFinish {
        const store::BackupCheck check = store::runBackup(store_, plan, environment, true, step);
        return [this, check] { showBackupResult(check); };
      },
      std::string(kBackupCaption) + " " +
          std::filesystem::path(plan->backupFile).filename().string());
}

void TFormKestrane::releaseDatabase() {
  // gbak is a process of its own: an embedded database the window holds is closed to it.
  // Nothing else uses the window's attachment now; the next piece of work connects again.
  if (running() || actionRunning()) return;
  openStore_.release();
}

void TFormKestrane::showBackupResult(const store::BackupCheck& check) {
  const std::string text = "備份結束\n" + store::backupText(check, false);
  if (check.verified)
    dialogs_.information(text, check.details);
  else
    dialogs_.warning(text, check.details);
}

void TFormKestrane::archiveClicked() {
  auto periodEnd = rollover::PeriodEnd::parse(MaskEdit1->maskedText().toStdString());
  if (!periodEnd) {
    const std::optional<std::string> answer =
        dialogs_.inputBox(kArchiveDateCaption, kArchiveDatePrompt, "");
    if (!answer) return;
    periodEnd = rollover::PeriodEnd::parse(*answer);
    if (!periodEnd) {
      dialogs_.warning(rollover::badDateText(*answer));
      return;
    }
  }
  const std::string file = store::archivePath(store_, *periodEnd);
  // After the close: refused before anything is asked; the pre-close backup is offered.
  std::optional<std::string> fromBackup;
  if (const auto closed = store::closedPeriodArchive(store_, *periodEnd)) {
    if (!closed->preCloseBackup) {
      dialogs_.warning(closed->text);
      return;
    }
    if (!dialogs_.confirm(closed->text + "\n\n" + kArchiveFromBackupQuestion)) return;
    fromBackup = closed->preCloseBackup->path;
  } else if (!dialogs_.confirm("將整個資料庫完整複製為封存檔:\n" + file +
                               "\n\n複製期間可繼續使用資料庫。要開始嗎?")) {
    return;
  }

  releaseDatabase();
  startAction(
      SpeedButton3,
      [this, periodEnd = *periodEnd, fromBackup](const StepReport& step) -> ActionFinish {
        // gbak's lines shown as the steps they are; its chatter keeps the last step up.
        const auto gbakStep = [&step](const std::string& line) {
          if (const std::string shown = store::gbakStep(line); !shown.empty()) step(shown);
        };
        const store::ArchiveDone done =
            fromBackup ? store::archiveFromBackup(store_, periodEnd, *fromBackup, gbakStep)
                       : store::archivePeriod(store_, periodEnd, gbakStep);
        return [this, done] {
          if (done.state == store::ArchiveDone::State::done)
            dialogs_.information(done.boxText, done.details);
          else
            dialogs_.warning(done.boxText, done.details);
        };
      },
      std::string(kArchiveButton) + " " + std::filesystem::path(file).filename().string());
}

// "7.結轉完成作數量較正": the quantities the last run wrote, checked against its snapshot.
void TFormKestrane::checkQuantitiesClicked() {
  startAction(SpeedButton6, [this](const StepReport&) -> ActionFinish {
    const auto text = rollover::describeQuantityCheck(store::checkQuantities(openStore_));
    return [this, text] { dialogs_.information(text); };
  });
}

void TFormKestrane::restoreLeftOffClicked() {
  // The window's own list, or after a restart the list the last run kept in the database.
  // A sale date index a stopped run left off is tried once: a till must not keep the
  // controls off.
  startAction(Button1, [this](const StepReport&) -> ActionFinish {
    store::RestoreOptions options;
    options.waitForIndexes = false;
    const auto text = rollover::describeRestore(store::restoreLeftOff(openStore_, options).outcome);
    return [this, text] { dialogs_.information(text); };
  });
}

void TFormKestrane::startAction(const QAbstractButton* button, ActionWork work,
                                const std::string& progressTitle) {
  // One piece of work at a time on the window's database objects (a direct call can get
  // past the controls that are off).
  if (running() || actionRunning()) return;
  auto* worker = new Worker(std::move(work));
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  actions_.push_back({thread, button->text().toStdString(), focusWidget()});
  setControlsEnabled(false);
  if (!progressTitle.empty()) {
    // Beside the window, not modal: the window's own loop paints it and takes its steps.
    progress_ = new QProgressDialog(this);
    progress_->setWindowTitle(QString::fromStdString(progressTitle));
    progress_->setWindowModality(Qt::NonModal);
    auto* step = new QLabel(progress_);
    step->setWordWrap(true);  // a step with a long file name is read whole
    progress_->setLabel(step);
    progress_->setRange(0, 0);  // busy: gbak gives no total to measure against
    progress_->setCancelButton(nullptr);
    progress_->setMinimumDuration(0);
    progress_->setMinimumWidth(420);
    progress_->setLabelText(QString::fromUtf8("準備中…"));
    progress_->show();
    connect(worker, &Worker::stepReached, progress_.data(), &QProgressDialog::setLabelText);
  }
  connect(
      worker, &Worker::finished, this,
      [this, thread](const ActionFinish& finish) { onActionFinished(thread, finish); },
      Qt::QueuedConnection);
  connect(thread, &QThread::started, worker, &Worker::work);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  thread->start();
}

void TFormKestrane::onActionFinished(QThread* thread, const ActionFinish& finish) {
  thread->quit();
  thread->wait();
  thread->deleteLater();
  const auto action = std::ranges::find(actions_, thread, &Action::thread);
  const Action ended = *action;
  actions_.erase(action);
  if (progress_) {
    progress_->close();
    progress_->deleteLater();
  }
  setControlsEnabled(true);
  // Switching the controls off moved the focus on; it goes back where the operator left it.
  if (ended.focus) ended.focus->setFocus(Qt::OtherFocusReason);
  guarded(finish);
  refreshStanding();
  emit actionEnded();
}

const TFormKestrane::Action* TFormKestrane::windowAction() const {
  return actions_.empty() ? nullptr : &actions_.front();
}

void TFormKestrane::startResetProgramClicked() {
  showMinimized();
  services_.startProgram(store::resetCommandLine(services_.programFolder));
  // Switching on a timer that is on already must not restart its count.
  if (!Timer1->isActive()) Timer1->start();
}

void TFormKestrane::pollResetProgram() {
  if (!services_.resetProgramWindowExists()) {
    showNormal();
    Timer1->stop();
  }
}

void TFormKestrane::onResetPollTick() {
  guarded([this] { pollResetProgram(); });
}

void TFormKestrane::onFocusChanged(QWidget* old, QWidget* now) {
  // The date edit refuses to hand the focus to another control of this window while a year
  // digit is missing; leaving for another window or a box is not checked.
  if (old != MaskEdit1 || now == nullptr || now->window() != this) return;
  // Switched off for a piece of work: the operator did not move the focus.
  if (!MaskEdit1->isEnabled()) return;
  if (MaskEdit1->yearComplete()) return;
  MaskEdit1->setFocus(Qt::OtherFocusReason);
  QApplication::beep();
  // The toolkit's own message stays, under the sentence that says what to type.
  dialogs_.error(applicationTitle(), std::string(MaskEdit::kYearMissingSentence) + "\n" +
                                         platform::errorBoxText(MaskEdit::kInvalidInputMessage));
}

}  // namespace kestrane::app
