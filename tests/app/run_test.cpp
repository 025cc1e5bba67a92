// The Start button's run seen from the window: the date it takes, the bar and the checklist
// moving with the step table, errors that stop it, and the restore button after it.
#include <QApplication>
#include <QDialog>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/frm_kestrane.h"
#include "app/qt_dialogs.h"
#include "db/error.h"
#include "db/sql_query.h"
#include "db/trace.h"
#include "maintenance/archive.h"
#include "rollover/run_driver.h"
#include "store/backup.h"
#include "store/error_text.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/app/store_database.h"
#include "tests/support/cli_runner.h"

using kestrane::app::TFormKestrane;
using kestrane::app::WindowServices;
using kestrane::test::ScriptedDialogs;

namespace {

const std::string kTitle = "run_test";
const std::string kFolder = "/opt/kestrane/";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<int> allRowsBut31And45() {
  std::set<int> rows;
  for (int i = 0; i < 46; ++i)
    if (i != 31 && i != 45) rows.insert(i);
  return rows;
}

std::set<int> rowsUpTo(int last) {
  std::set<int> rows;
  for (int i = 0; i <= last; ++i)
    if (i != 31) rows.insert(i);
  return rows;
}

// One text from a separate connection to the test's database.
std::string readOne(const kestrane::db::SettingsFiles& files, const std::string& sql) {
  kestrane::db::SQLConnection connection(files);
  kestrane::db::SQLQuery query(connection);
  kestrane::db::OpenCatalog(query, {sql});
  return query.FieldByName("V").AsString();
}

void execAll(const kestrane::db::SettingsFiles& files, const std::vector<std::string>& sqls) {
  kestrane::db::SQLConnection connection(files);
  kestrane::db::SQLQuery query(connection);
  for (const std::string& sql : sqls) kestrane::db::ExecStatement(query, {sql});
}

const char* const kCountDocuments =
    "SELECT (SELECT COUNT(*) FROM POS_MASTER) + (SELECT COUNT(*) FROM SAL_MASTER) AS V "
    "FROM RDB$DATABASE";
const char* const kScratchTables =
    "SELECT COUNT(*) AS V FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'TMP_'";
const char* const kInactiveUserTriggers =
    "SELECT COUNT(*) AS V FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$TRIGGER_INACTIVE = 1";

// Marks as the window shows them and the work the run sends, in one sequence.
class RunLog : public kestrane::db::TraceSink {
 public:
  void record(const kestrane::db::TraceEntry&) override { add("W"); }
  void add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The threads statements are sent from.
class ThreadLog : public kestrane::db::TraceSink {
 public:
  void record(const kestrane::db::TraceEntry&) override {
    std::lock_guard lock(mutex_);
    threads_.insert(QThread::currentThread());
  }
  std::set<QThread*> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::set<QThread*> threads_;
};

// Every text the window's busy box shows while it is up, watched every 5 ms.
struct BusySteps {
  explicit BusySteps(QWidget& window) {
    QObject::connect(&timer, &QTimer::timeout, [this, &window] {
      for (auto* box : window.findChildren<QProgressDialog*>())
        if (box->isVisible()) seen.insert(box->labelText());
    });
    timer.start(5);
  }
  std::set<QString> seen;
  QTimer timer;
};

}  // namespace

class RunTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<kestrane::test::StoreDatabase> store;
  kestrane::test::ScriptedDialogs dialogs;
  std::unique_ptr<TFormKestrane> form;
  std::vector<std::string> started;
  std::function<void()> onFollowUp;  // runs in row 46's work, on the run's thread
  std::function<bool()> resetWindowExists;
  kestrane::maintenance::BackupEnvironment backup;

  void makeForm(const kestrane::db::SettingsFiles& files) {
    WindowServices services;
    services.settingsFiles = files;
    services.programFolder = kFolder;
    services.startProgram = [this](const std::string& line) {
      started.push_back(line);
      if (onFollowUp) onFollowUp();
    };
    services.resetProgramWindowExists = [this] { return resetWindowExists(); };
    services.backupEnvironment = backup;
    services.reportFolder = store->dir.path() + "/reports";
    form = std::make_unique<TFormKestrane>(dialogs, services);
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
  }
  // Types the date, presses 開始 and waits for the run's end (a refused or cancelled run ends
  // at once).
  void start(QTestEventList date) {
    date.simulate(form->MaskEdit1);
    pressStart();
  }
  void pressStart() {
    QSignalSpy ended(form.get(), &TFormKestrane::runEnded);
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    if (form->running()) QVERIFY(ended.wait(300000));
    QVERIFY(!form->running());
  }
  // Waits for the result of the action a press started; it comes back through the event loop.
  void waitForAction() {
    if (!form->actionRunning()) return;
    QSignalSpy ended(form.get(), &TFormKestrane::actionEnded);
    QVERIFY(ended.wait(300000));
    QVERIFY(!form->actionRunning());
  }
  // A run that went through: the pre-flight question, the end box with the totals, then where
  // the closing report is, and nothing else.
  void verifyQuestionThenDone() {
    QVERIFY2(dialogs.shown.size() == 3, dialogs.describe().c_str());
    QCOMPARE(dialogs.shown[0].kind, std::string("summary"));
    QCOMPARE(dialogs.shown[1].kind, std::string("end"));
    QVERIFY2(dialogs.shown[1].text.starts_with("結轉完成。"), dialogs.describe().c_str());
    QVERIFY(!dialogs.totals.empty());
    QVERIFY2(dialogs.totals.back().heading.starts_with("結轉數字核對"), dialogs.describe().c_str());
    QCOMPARE(dialogs.shown[2].kind, std::string("report"));
    QVERIFY(std::filesystem::exists(dialogs.shown[2].text));
  }
  // The restore's one box: how many triggers it switched on, then that the store's tills may
  // connect again (the close kept them out until now).
  void verifyRestored(const std::string& count) {
    QVERIFY2(dialogs.shown.size() == 1, dialogs.describe().c_str());
    QCOMPARE(dialogs.shown[0].kind, std::string("information"));
    const std::string& text = dialogs.shown[0].text;
    QVERIFY2(text.starts_with("已重新啟用 " + count +
                              " 個觸發程序。\n門市的收銀與後台程式現在可以重新連線"),
             text.c_str());
  }
  std::set<int> ticked() const {
    std::set<int> rows;
    for (int i = 0; i < form->CheckListBox1->count(); ++i)
      if (form->CheckListBox1->item(i)->checkState() == Qt::Checked) rows.insert(i);
    return rows;
  }

 private slots:
  void init() {
    store = std::make_unique<kestrane::test::StoreDatabase>();
    dialogs = {};
    started.clear();
    onFollowUp = nullptr;
    resetWindowExists = [] { return false; };
    backup = kestrane::maintenance::defaultBackupEnvironment();
  }
  void cleanup() {
    form.reset();
    store.reset();
  }

  void fullWalk_data() {
    QTest::addColumn<QTestEventList>("typed");
    QTest::addColumn<QString>("periodEnd");
    QTestEventList endOfYear;
    endOfYear.addKeyClicks("20041231");
    QTest::newRow("2004/12/31") << endOfYear << "2004/12/31";
    QTestEventList leapDay;
    leapDay.addKeyClicks("20000229");
    QTest::newRow("leap day") << leapDay << "2000/02/29";
  }
  void fullWalk() {
    QFETCH(QTestEventList, typed);
    QFETCH(QString, periodEnd);
    makeForm(store->files);
    // What the window shows while row 46's work runs: the marks are there before the work.
    int barAtFollowUp = -1;
    std::set<int> tickedAtFollowUp;
    onFollowUp = [&] {
      QMetaObject::invokeMethod(
          form.get(),
          [&] {
            barAtFollowUp = form->ProgressBar1->value();
            tickedAtFollowUp = ticked();
          },
          Qt::BlockingQueuedConnection);
    };
    start(typed);

    verifyQuestionThenDone();
    // The question names the database, the period and what goes.
    QVERIFY(dialogs.shown[0].text.find(store->path) != std::string::npos);
    QVERIFY(dialogs.shown[0].text.find("期末日期：" + periodEnd.toStdString()) !=
            std::string::npos);
    QCOMPARE(form->ProgressBar1->maximum(), 46);
    QCOMPARE(form->ProgressBar1->value(), 46);
    QCOMPARE(ticked(), allRowsBut31And45());
    QCOMPARE(started,
             std::vector<std::string>{kFolder + "Pellworth.exe " + periodEnd.toStdString()});
    QCOMPARE(barAtFollowUp, 46);
    QCOMPARE(tickedAtFollowUp, allRowsBut31And45());
    QVERIFY(!form->running());
  }

  void marksInStepTableOrder() {
    makeForm(store->files);
    form->ProgressBar1->setValue(5);  // so that going back to 0 shows
    RunLog log;
    form->openStore().connection().setTrace(&log);
    connect(form->ProgressBar1, &QProgressBar::valueChanged, this,
            [&](int position) { log.add("P" + std::to_string(position)); });
    connect(form->CheckListBox1, &QListWidget::itemChanged, this, [&](QListWidgetItem* item) {
      log.add("T" + std::to_string(form->CheckListBox1->row(item)));
    });
    onFollowUp = [&] { log.add("S"); };
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    verifyQuestionThenDone();

    // The step table as the window must see it: position, tick, then the row's work.
    const std::set<int> withoutWork = {2, 7, 9, 27, 31, 37, 45};
    std::string expected;
    std::string seen;
    for (const std::string& entry : log.entries())
      if (entry != "W" || !seen.ends_with("W ")) seen += entry + " ";  // a row's work as one W
    expected = "W ";                                                   // the pre-flight reads
    for (int row = 0; row <= 46; ++row) {
      expected += "P" + std::to_string(row) + " ";
      if (row != 31 && row < 45) expected += "T" + std::to_string(row) + " ";
      if (row == 46)
        expected += "S W ";  // the follow-up program, then the count of triggers left off
      else if (!withoutWork.count(row))
        expected += "W ";
    }
    QCOMPARE(QString::fromStdString(seen), QString::fromStdString(expected));
  }

  void badDateTouchesNothing() {
    makeForm(store->files);
    QTestEventList yearOnly;
    yearOnly.addKeyClicks("2004");
    RunLog log;
    form->openStore().connection().setTrace(&log);
    start(yearOnly);
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    QCOMPARE(dialogs.shown[0].kind, std::string("warning"));
    QVERIFY2(
        dialogs.shown[0].text.starts_with("日期格式錯誤.!\n期末日期請依 yyyy/mm/dd 的格式輸入"),
        dialogs.describe().c_str());
    QVERIFY(log.entries().empty());
    QVERIFY(!form->openStore().connection().connected());
    QCOMPARE(form->ProgressBar1->value(), 0);
    QCOMPARE(form->ProgressBar1->maximum(), 100);
    QVERIFY(ticked().empty());
  }

  void failingRowLeavesMarks_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("message");  // the driver's whole text, or "~" and a part of it
    QTest::newRow("purge refused, row 20")
        << "collection held"
        << "20041231" << 20 << "~violation of FOREIGN KEY constraint";
  }
  void failingRowLeavesMarks() {
    QFETCH(QString, failure);
    QFETCH(QString, date);
    QFETCH(int, bar);
    QFETCH(QString, message);
    if (failure == "no connections file") {
      makeForm({"/nonexistent/dbxconnections.ini", store->files.drivers});
    } else {
      if (failure == "collection held") {
        // A collection dated in the period that another table still points at.
        execAll(store->files,
                {"ALTER TABLE REC_MASTER ADD CONSTRAINT UQ_REC_MASTER UNIQUE (MASTERBILLID)",
                 "CREATE TABLE HOLD_REC (MASTERBILLID VARCHAR(20) REFERENCES "
                 "REC_MASTER(MASTERBILLID))",
                 "INSERT INTO REC_MASTER (MASTERBILLID, BILL_DATE) VALUES ('R1', '2004/06/30')",
                 "INSERT INTO HOLD_REC (MASTERBILLID) VALUES ('R1')"});
      }
      makeForm(store->files);
    }
    QTestEventList typed;
    typed.addKeyClicks(date);
    start(typed);

    QCOMPARE(form->ProgressBar1->maximum(), 46);
    QCOMPARE(form->ProgressBar1->value(), bar);
    QCOMPARE(ticked(), rowsUpTo(bar));
    // The question, the error box, what is still off and how to switch it back on, and the
    // report of the failed run.
    QVERIFY2(dialogs.shown.size() == 4, dialogs.describe().c_str());
    QCOMPARE(dialogs.shown[3].kind, std::string("report"));
    QVERIFY(kestrane::test::readFile(dialogs.shown[3].text).find("未提交任何變更") !=
            std::string::npos);
    QCOMPARE(dialogs.shown[0].kind, std::string("summary"));
    QCOMPARE(dialogs.shown[1].kind, std::string("error"));
    QCOMPARE(dialogs.shown[1].caption, kTitle);
    QCOMPARE(dialogs.shown[2].kind, std::string("warning"));
    QVERIFY2(dialogs.shown[2].text.find("6.Trigger 復原") != std::string::npos,
             dialogs.describe().c_str());
    // The box opens with the sentence; the driver's English is folded under 技術細節.
    QCOMPARE(dialogs.shown[1].text, std::string(kestrane::store::kUnexplainedError));
    const QString details = QString::fromStdString(dialogs.shown[1].details);
    if (message.startsWith('~'))
      QVERIFY2(details.contains(message.mid(1)), qPrintable(details));
    else
      QCOMPARE(details, message);
    QVERIFY(started.empty());
    QVERIFY(!form->running());

    // The window is usable again: every control is back on.
    QVERIFY(form->SpeedButton1->isEnabled());
    QVERIFY(form->Button1->isEnabled());
    QVERIFY(form->MaskEdit1->isEnabled());
  }

  // Without a connections file the pre-flight cannot read: the error box, nothing marked.
  void noConnectionsFileStopsBeforeRowZero() {
    makeForm({"/nonexistent/dbxconnections.ini", store->files.drivers});
    QTestEventList typed;
    typed.addKeyClicks("20041231");
    start(typed);
    QCOMPARE(
        dialogs.shown,
        (std::vector<ScriptedDialogs::Shown>{
            {"error", kTitle,
             "找不到連線設定檔 /nonexistent/dbxconnections.ini：請把 dbxconnections.ini "
             "放在程式的資料夾，或用環境變數 KESTRANE_CONNECTIONS_FILE（命令列 --connections）"
             "指定它，再試一次。",
             "Driver/Connection Registry File '/nonexistent/dbxconnections.ini' not found."}}));
    QCOMPARE(form->ProgressBar1->value(), 0);
    QVERIFY(ticked().empty());
  }

  // No at the question: nothing is sent but the pre-flight reads, nothing is marked.
  void noAtTheQuestionChangesNothing() {
    execAll(store->files,
            {"INSERT INTO POS_MASTER (MASTERBILLID, SAL_DATE) VALUES ('P1', '2004/06/30')"});
    makeForm(store->files);
    dialogs.runAnswers = {kestrane::store::Choice::cancel};
    const std::string before = readOne(store->files, kCountDocuments);
    QCOMPARE(before, std::string("1"));
    QTestEventList typed;
    typed.addKeyClicks("20041231");
    typed.simulate(form->MaskEdit1);
    // The press returns while the pre-flight reads: the bar says so until the question.
    QSignalSpy ended(form.get(), &TFormKestrane::runEnded);
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QVERIFY(form->running());
    QVERIFY(form->ProgressBar1->isTextVisible());
    QCOMPARE(form->ProgressBar1->text(), QString::fromUtf8(kestrane::app::kReadingPreFlight));
    QVERIFY(ended.wait(300000));
    QVERIFY(!form->ProgressBar1->isTextVisible());
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    QCOMPARE(dialogs.shown[0].kind, std::string("summary"));
    QVERIFY2(dialogs.shown[0].text.find("門市銷售資料刪除：1 張") != std::string::npos,
             dialogs.describe().c_str());
    QCOMPARE(form->ProgressBar1->value(), 0);
    QCOMPARE(form->ProgressBar1->maximum(), 100);
    QVERIFY(ticked().empty());
    QVERIFY(started.empty());
    QCOMPARE(readOne(store->files, kCountDocuments), before);
    QCOMPARE(readOne(store->files, kInactiveUserTriggers), std::string("0"));
    QCOMPARE(readOne(store->files, kScratchTables), std::string("0"));
  }

  // While a run works, the controls are off and a second press of 開始 starts nothing.
  void secondPressDuringARunDoesNothing() {
    makeForm(store->files);
    bool enabledDuringRun = true;
    int pressesSeen = 0;
    onFollowUp = [&] {
      QMetaObject::invokeMethod(
          form.get(),
          [&] {
            enabledDuringRun = form->SpeedButton1->isEnabled() || form->Button1->isEnabled() ||
                               form->MaskEdit1->isEnabled();
            form->startClicked();  // pressed again, even past the disabled button
            pressesSeen = form->running() ? 1 : 0;
          },
          Qt::BlockingQueuedConnection);
    };
    QTestEventList typed;
    typed.addKeyClicks("20041231");
    start(typed);
    QVERIFY(!enabledDuringRun);
    QCOMPARE(pressesSeen, 1);
    verifyQuestionThenDone();  // one question, one run
    QCOMPARE(started.size(), std::size_t{1});
    QVERIFY(form->SpeedButton1->isEnabled());
  }

  // A second run to the same period end is refused before anything is sent but reads: the
  // warning names the new period start, the marks of the first run stay.
  void secondRunIsRefusedAndKeepsTicks() {
    execAll(store->files,
            {"INSERT INTO PUB_PARAM (STORE_ID, BEGIN_DATE) VALUES ('S1', '2004/01/01')"});
    makeForm(store->files);
    form->CheckListBox1->item(31)->setCheckState(Qt::Checked);  // by hand
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    verifyQuestionThenDone();
    std::set<int> afterFirst = allRowsBut31And45();
    afterFirst.insert(31);
    QCOMPARE(ticked(), afterFirst);

    dialogs.shown.clear();
    pressStart();
    QVERIFY2(dialogs.shown.size() == 1, dialogs.describe().c_str());
    QCOMPARE(dialogs.shown[0].kind, std::string("warning"));
    QVERIFY2(dialogs.shown[0].text.find("2005/01/01") != std::string::npos,
             dialogs.describe().c_str());
    QCOMPARE(form->ProgressBar1->value(), 46);
    QCOMPARE(ticked(), afterFirst);
    QCOMPARE(started.size(), std::size_t{1});
  }

  // A preview ticks nothing, so after a preview and a run the ticks are exactly the run's;
  // the list has followed the run to its last rows, and the end box says the two rows the
  // step table leaves unticked did their work.
  void previewThenRunTicksOnlyTheRun() {
    makeForm(store->files);
    dialogs.runAnswers = {kestrane::store::Choice::preview, kestrane::store::Choice::run};
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    QVERIFY2(dialogs.shown.size() == 3, dialogs.describe().c_str());
    QVERIFY2(dialogs.shown[1].text.starts_with("預覽完成"), dialogs.describe().c_str());
    // What a preview is, in the words the report and the CLI use; no advice for after a close.
    QCOMPARE(dialogs.shown[1].kind, std::string("end"));
    QVERIFY2(dialogs.shown[1].text.find(kestrane::report::previewDoneText()) != std::string::npos,
             dialogs.describe().c_str());
    QVERIFY2(dialogs.totals[0].heading.starts_with("預覽的數字核對"), dialogs.describe().c_str());
    QVERIFY2(dialogs.shown[1].text.find("備份還原") == std::string::npos,
             dialogs.describe().c_str());
    QCOMPARE(ticked(), std::set<int>{});

    dialogs.shown.clear();
    pressStart();
    verifyQuestionThenDone();
    QCOMPARE(ticked(), allRowsBut31And45());
    QVERIFY2(dialogs.shown[1].text.find(kestrane::rollover::kUntickedItemsRan) != std::string::npos,
             dialogs.describe().c_str());
    const QRect lastRow = form->CheckListBox1->visualItemRect(form->CheckListBox1->item(45));
    QVERIFY(form->CheckListBox1->viewport()->rect().contains(lastRow));
  }

  // The end box a person sees: the totals a table, read here cell by cell. A card that a
  // member and a sub-card both hold is written twice, so the stored value's opening is its
  // amount more than its closing: amber, with the amount and the direction; what agrees, green.
  // A picture of the box is kept in tests/output.
  void endBoxShowsTheTotalsCellByCell() {
    execAll(store->files,
            {"INSERT INTO MEMBER (MEMBER_ID, CARD_ID, BEFORE_POINT, BEFORE_AMT, BEFORE_ADDCASH) "
             "VALUES ('M1', 'C1', 10, 0, 1500)",
             "INSERT INTO VIPCARD_SUB (MEMBER_ID, SUBCARD_ID, BEFORE_ADDCASH) "
             "VALUES ('M1', 'C1', 1500)"});
    makeForm(store->files);
    std::vector<std::vector<QString>> cells;
    std::vector<QColor> resultColours;
    QStringList headings;
    bool numbersRight = true, scrolls = true;
    const std::string picture =
        (std::filesystem::path(KESTRANE_BIN_DIR).parent_path() / "tests" / "output" / "end-box.png")
            .string();
    std::filesystem::create_directories(std::filesystem::path(picture).parent_path());
    dialogs.showEndBox = [&](const std::string& text, const kestrane::report::TotalsTable& t) {
      QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        QVERIFY(box != nullptr);
        auto* table = box->findChild<QTableWidget*>(QStringLiteral("totals"));
        QVERIFY(table != nullptr);
        for (int c = 0; c < table->columnCount(); ++c)
          headings << table->horizontalHeaderItem(c)->text();
        for (int r = 0; r < table->rowCount(); ++r) {
          std::vector<QString> row;
          for (int c = 0; c < table->columnCount(); ++c) {
            row.push_back(table->item(r, c)->text());
            if (c > 0 && c + 1 < table->columnCount() &&
                !(table->item(r, c)->textAlignment() & Qt::AlignRight))
              numbersRight = false;
          }
          cells.push_back(row);
          resultColours.push_back(table->item(r, table->columnCount() - 1)->foreground().color());
        }
        // Every column in view: nothing to scroll to the side.
        scrolls = table->horizontalScrollBar()->maximum() > 0;
        box->grab().save(QString::fromStdString(picture));
        static_cast<QDialog*>(box)->accept();
      });
      kestrane::app::QtDialogs(form.get()).endBox(text, t);
    };
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    verifyQuestionThenDone();
    QCOMPARE(headings,
             QStringList({"項目", "期末合計", "筆數", "期初合計", "筆數", "差額", "結果"}));
    QVERIFY(numbersRight);
    QVERIFY(!scrolls);
    const auto rowOf = [&](const QString& name) -> int {
      for (size_t r = 0; r < cells.size(); ++r)
        if (cells[r][0] == name) return static_cast<int>(r);
      return -1;
    };
    const int stored = rowOf(QString::fromUtf8("會員儲值餘額"));
    QVERIFY(stored >= 0);
    QCOMPARE(cells[stored],
             (std::vector<QString>{"會員儲值餘額", "1,500.00", "1", "3,000.00", "2", "1,500.00",
                                   "期初比期末多 1,500.00，已逐筆說明"}));
    QCOMPARE(resultColours[stored], QColor("#b26a00"));
    const int points = rowOf(QString::fromUtf8("會員點數"));
    QVERIFY(points >= 0);
    QCOMPARE(cells[points],
             (std::vector<QString>{"會員點數", "10.00", "1", "10.00", "1", "0.00", "相符"}));
    QCOMPARE(resultColours[points], QColor("#2e7d32"));
    QVERIFY(std::filesystem::file_size(picture) > 1000);
  }

  // A shutdown signal during a run stops it between two statements; past its commit (here, at
  // the follow-up program) the run finishes. Either way the window closes once the run has
  // ended, with no box left waiting for an answer. Before the commit it rolls back.
  void endSignalDuringARunClosesTheWindowAfterIt() {
    for (const bool beforeCommit : {false, true}) {
      cleanup();
      init();
      makeForm(store->files);
      bool visibleDuringRun = false;
      auto signal = [&] {
        QMetaObject::invokeMethod(
            form.get(),
            [&] {
              form->closeOnSignal("SIGTERM");
              visibleDuringRun = form->isVisible();
            },
            Qt::BlockingQueuedConnection);
      };
      if (beforeCommit)
        connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), [&](int row) {
          if (row == 22) form->closeOnSignal("SIGTERM");
        });
      else
        onFollowUp = signal;
      const std::string startBefore =
          readOne(store->files, "SELECT MAX(BEGIN_DATE) AS V FROM PUB_PARAM");
      QTestEventList date;
      date.addKeyClicks("20041231");
      start(date);
      QVERIFY(beforeCommit || visibleDuringRun);
      QVERIFY2(dialogs.shown.size() == 1, dialogs.describe().c_str());  // the question only
      QVERIFY(!form->isVisible());
      QCOMPARE(readOne(store->files, "SELECT MAX(BEGIN_DATE) AS V FROM PUB_PARAM"),
               beforeCommit ? startBefore : std::string("2005/01/01"));
    }
  }

  void restoreButtonAfterRun() {
    makeForm(store->files);
    const std::string before = readOne(store->files, kInactiveUserTriggers);
    QCOMPARE(before, std::string("0"));
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    verifyQuestionThenDone();
    const std::string count = std::to_string(form->openStore().suspendedTriggers().size());
    QVERIFY(!form->openStore().suspendedTriggers().empty());
    QVERIFY2(dialogs.shown[1].text.find("有 " + count + " 個觸發程序仍為關閉") != std::string::npos,
             dialogs.describe().c_str());
    QCOMPARE(readOne(store->files, kInactiveUserTriggers), count);

    dialogs.shown.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    waitForAction();
    verifyRestored(count);
    QCOMPARE(readOne(store->files, kInactiveUserTriggers), std::string("0"));
    QCOMPARE(form->ProgressBar1->value(), 46);  // the restore moves no mark
  }

  // The window says where the store stands as soon as it is open and after each piece of
  // work; triggers a run left off are named, and closing the window with them off asks first
  // (No keeps it open). After 6.Trigger 復原 the warning is gone and closing asks nothing.
  void standingIsShownAndClosingWithTriggersOffAsks() {
    makeForm(store->files);
    QTRY_VERIFY(!form->StatusLabel->text().isEmpty());
    const std::string opened = form->StatusLabel->text().toStdString();
    QVERIFY2(opened.find("資料庫：store.fdb") != std::string::npos, opened.c_str());
    QVERIFY(form->StatusLabel->toolTip().toStdString().find(store->path) != std::string::npos);
    QVERIFY2(opened.find("目前期初日期：2000/01/01") != std::string::npos, opened.c_str());
    QVERIFY2(opened.find("觸發程序") == std::string::npos, opened.c_str());
    QVERIFY(!form->openStore().connection().connected());  // read on an attachment of its own

    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    verifyQuestionThenDone();
    const std::string count = std::to_string(form->openStore().suspendedTriggers().size());
    const std::string afterRun = form->StatusLabel->text().toStdString();
    QVERIFY2(afterRun.find("目前期初日期：2005/01/01") != std::string::npos, afterRun.c_str());
    QVERIFY2(afterRun.find(count + " 個觸發程序") != std::string::npos, afterRun.c_str());
    QVERIFY2(afterRun.find("6.Trigger 復原") != std::string::npos, afterRun.c_str());

    dialogs.shown.clear();
    dialogs.confirmations = {false};
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QVERIFY2(dialogs.shown.size() == 1 && dialogs.shown[0].kind == "confirm" &&
                 dialogs.shown[0].text.find(count + " 個觸發程序") != std::string::npos,
             dialogs.describe().c_str());

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    waitForAction();
    const std::string restored = form->StatusLabel->text().toStdString();
    QVERIFY2(restored.find("觸發程序") == std::string::npos, restored.c_str());
    dialogs.shown.clear();
    QVERIFY(form->close());
    QVERIFY2(dialogs.shown.empty(), dialogs.describe().c_str());
  }

  // A database that cannot be opened is said on the status line, without a box.
  void standingOfAMissingDatabase() {
    const std::string missing = store->dir.path() + "/none.fdb";
    makeForm(kestrane::test::writeSettingsFiles(store->dir.path(), missing));
    QTRY_VERIFY(form->StatusLabel->text().startsWith(QStringLiteral("無法讀取資料庫")));
    QVERIFY(form->StatusLabel->toolTip().toStdString().find(missing) != std::string::npos);
    QVERIFY2(dialogs.shown.empty(), dialogs.describe().c_str());
  }

  // "7.結轉完成作數量較正" checks, reading only, the opening quantities against the last
  // run's snapshot: before any run there is nothing to check, after one every pair agrees,
  // and a quantity changed by hand afterwards is named.
  void quantityCheckAfterARun() {
    execAll(store->files, {"INSERT INTO STORE_QTY (STOCK_ID, PROD_ID, BEFORE_QTY) VALUES "
                           "('W1', 'P1', 5)"});
    makeForm(store->files);
    form->SpeedButton6->click();
    waitForAction();
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    QVERIFY2(dialogs.shown[0].text.find("還沒有結轉過") != std::string::npos,
             dialogs.describe().c_str());

    QTestEventList date;
    date.addKeyClicks("20041231");
    dialogs.shown.clear();
    start(date);
    dialogs.shown.clear();
    form->SpeedButton6->click();
    waitForAction();
    QVERIFY2(dialogs.shown.size() == 1 &&
                 dialogs.shown[0].text.find("沒有需要較正的資料") != std::string::npos,
             dialogs.describe().c_str());

    execAll(store->files, {"UPDATE STORE_QTY SET BEFORE_QTY = 6"});
    dialogs.shown.clear();
    form->SpeedButton6->click();
    waitForAction();
    QVERIFY2(dialogs.shown.size() == 1 && dialogs.shown[0].text.find("W1/P1") != std::string::npos,
             dialogs.describe().c_str());
  }

  // The window closed after a run and opened again has no list of its own: the restore
  // button switches back every trigger the run switched off, from the list the run kept.
  void restoreButtonInANewWindow() {
    makeForm(store->files);
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    const std::string count = std::to_string(form->openStore().suspendedTriggers().size());
    QCOMPARE(readOne(store->files, kInactiveUserTriggers), count);
    form.reset();

    makeForm(store->files);
    QVERIFY(form->openStore().suspendedTriggers().empty());
    dialogs.shown.clear();
    form->Button1->click();  // the date edit of the new window is still empty
    waitForAction();
    verifyRestored(count);
    QCOMPARE(readOne(store->files, kInactiveUserTriggers), std::string("0"));
  }

  // A fresh window backs up the database it shows, before and after its first connect alike;
  // Cancel in the drive box backs up nothing.
  void backupTakesTheStoresDatabaseAndCancelStartsNothing() {
    kestrane::test::TempDir driveC;
    qputenv("KESTRANE_DRIVE_C", QByteArray::fromStdString(driveC.path()));
    qunsetenv("KESTRANE_PASSWORD");
    std::vector<std::pair<std::string, std::string>> runs;  // command line, ISC_PASSWORD
    backup.programFolder = kFolder;
    backup.run = [&](const std::string& line, const std::map<std::string, std::string>& env) {
      runs.emplace_back(line, env.count("ISC_PASSWORD") ? env.at("ISC_PASSWORD") : "<none>");
      return 9;  // gbak failed
    };
    const auto files = kestrane::test::writeSettingsFiles(store->dir.path(), store->path, "s3cret");
    makeForm(files);
    const std::string script = driveC.path() + "/Backup.sh";
    const ScriptedDialogs::Shown ask{"input", "INPUT", "備份磁碟機"};

    dialogs.answers = {std::nullopt};  // Cancel
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    QCOMPARE(dialogs.shown, std::vector<ScriptedDialogs::Shown>{ask});
    QVERIFY(!form->actionRunning());
    QVERIFY(runs.empty());
    QVERIFY(!std::filesystem::exists(script));

    for (const bool connected : {false, true}) {
      if (connected) form->openStore().connection().connection();
      dialogs.shown.clear();
      QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
      waitForAction();
      QCOMPARE(dialogs.shown.size(), std::size_t{2});
      QCOMPARE(dialogs.shown[0], ask);
      QCOMPARE(dialogs.shown[1].kind, std::string("warning"));
      QVERIFY2(dialogs.shown[1].text.find("gbak 失敗 (結束碼 9)") != std::string::npos,
               dialogs.shown[1].text.c_str());
      QCOMPARE(runs.back().second, std::string("s3cret"));
      QVERIFY(fileText(script).find(store->path) != std::string::npos);
      QVERIFY(fileText(script).find("POSDATA.GDB") == std::string::npos);
      QVERIFY(fileText(script).find("s3cret") == std::string::npos);
    }
    QCOMPARE(runs.size(), std::size_t{2});
    qunsetenv("KESTRANE_DRIVE_C");
  }

  // While gbak works the window says so in a busy box with the step, its controls are off,
  // Start (even called past them) closes nothing and the window does not close; when gbak
  // ends the box goes, the controls come back and the result is shown.
  void backupHoldsTheWindowWithABusyBox() {
    kestrane::test::TempDir driveC;
    qputenv("KESTRANE_DRIVE_C", QByteArray::fromStdString(driveC.path()));
    std::atomic<bool> release{false};
    backup.programFolder = kFolder;
    backup.run = [&](const std::string&, const std::map<std::string, std::string>&) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return 9;
    };
    makeForm(store->files);
    QTestEventList date;
    date.addKeyClicks("20041231");
    date.simulate(form->MaskEdit1);
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    QVERIFY(form->actionRunning());
    for (QWidget* control :
         {static_cast<QWidget*>(form->SpeedButton1), static_cast<QWidget*>(form->SpeedButton2),
          static_cast<QWidget*>(form->SpeedButton3), static_cast<QWidget*>(form->Button1),
          static_cast<QWidget*>(form->MaskEdit1)})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    const auto boxes = form->findChildren<QProgressDialog*>();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0]->isVisible());
    QVERIFY2(boxes[0]->windowTitle().startsWith(QString::fromUtf8("1.資料備份 ")) &&
                 boxes[0]->windowTitle().endsWith(".gbk"),
             qPrintable(boxes[0]->windowTitle()));
    QTRY_VERIFY2(boxes[0]->labelText().startsWith(
                     QString::fromUtf8("第 1 步，共 2 步：gbak 正在把整個資料庫備份到 ")),
                 qPrintable(boxes[0]->labelText()));

    dialogs.shown.clear();
    form->startClicked();
    QVERIFY(!form->running());
    QVERIFY(!form->close());
    QCOMPARE(dialogs.shown,
             (std::vector<ScriptedDialogs::Shown>{
                 {"warning", "", "「1.資料備份」進行中，請等它結束後再關閉視窗。"}}));
    release = true;
    waitForAction();
    QVERIFY(form->SpeedButton1->isEnabled() && form->MaskEdit1->isEnabled());
    for (auto* box : form->findChildren<QProgressDialog*>()) QVERIFY(!box->isVisible());
    QVERIFY2(dialogs.shown.size() == 2 && dialogs.shown[1].kind == "warning" &&
                 dialogs.shown[1].text.starts_with("備份結束\n"),
             dialogs.describe().c_str());
    QCOMPARE(readOne(store->files, kInactiveUserTriggers), std::string("0"));
    qunsetenv("KESTRANE_DRIVE_C");
  }

  void backupRefusesADriveThatIsNotOneLetter() {
    kestrane::test::TempDir driveC;
    qputenv("KESTRANE_DRIVE_C", QByteArray::fromStdString(driveC.path() + "/c"));
    makeForm(store->files);
    dialogs.answers = {"C & x"};
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    QCOMPARE(dialogs.shown, (std::vector<ScriptedDialogs::Shown>{
                                {"input", "INPUT", "備份磁碟機"},
                                {"warning", "", kestrane::store::kBadBackupDrive}}));
    QVERIFY(!form->actionRunning());
    QVERIFY(!std::filesystem::exists(driveC.path() + "/c"));
    qunsetenv("KESTRANE_DRIVE_C");
  }

  // A real gbak through the loopback server while the window holds its connection: the
  // click returns, the busy box shows the steps, and the end comes back as a verified result
  // with its size in KB or MB.
  void backupShowsItsStepsAndIsVerified() {
    std::string whyNot;
    auto* server = kestrane::test::LoopbackServer::instance(&whyNot);
    if (!server) QSKIP(whyNot.c_str());
    kestrane::test::TempDir driveC;
    qputenv("KESTRANE_DRIVE_C", QByteArray::fromStdString(driveC.path()));
    const std::string settings = store->dir.path() + "/server";
    std::filesystem::create_directories(settings);
    makeForm(kestrane::test::writeSettingsFiles(settings, server->databaseString(store->path),
                                                server->password()));
    form->openStore().connection().connection();
    BusySteps busy(*form);
    const std::set<QString>& steps = busy.seen;
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    QVERIFY(form->actionRunning());  // the click has returned; gbak still works
    waitForAction();
    busy.timer.stop();
    QCOMPARE(dialogs.shown.size(), std::size_t{2});
    QCOMPARE(dialogs.shown[1].kind, std::string("information"));
    QVERIFY2(dialogs.shown[1].text.find("驗證: 通過") != std::string::npos,
             dialogs.describe().c_str());
    QVERIFY2((dialogs.shown[1].text.find(" KB\n") != std::string::npos ||
              dialogs.shown[1].text.find(" MB\n") != std::string::npos) &&
                 dialogs.shown[1].text.find("bytes") == std::string::npos,
             dialogs.describe().c_str());
    bool verifyStep = false;
    for (const QString& step : steps)
      verifyStep = verifyStep || step.startsWith(QString::fromUtf8("第 2 步，共 2 步："));
    QVERIFY2(verifyStep, qPrintable(QStringList(steps.begin(), steps.end()).join('\n')));
    qunsetenv("KESTRANE_DRIVE_C");
  }

  // The default set-up: an embedded database the window has already opened (a preview). The
  // window lets it go for gbak, the backup is verified, and the window connects again after.
  void backupOfTheEmbeddedDatabaseTheWindowHolds() {
    kestrane::test::TempDir driveC;
    qputenv("KESTRANE_DRIVE_C", QByteArray::fromStdString(driveC.path()));
    makeForm(store->files);
    dialogs.runAnswers = {kestrane::store::Choice::preview};
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    QVERIFY(form->openStore().connection().connected());
    dialogs.shown.clear();
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    waitForAction();
    QCOMPARE(dialogs.shown.size(), std::size_t{2});
    QVERIFY2(dialogs.shown[1].kind == "information", dialogs.describe().c_str());
    QVERIFY2(dialogs.shown[1].text.find("驗證: 通過") != std::string::npos,
             dialogs.describe().c_str());
    QVERIFY(!form->actionRunning());
    form->openStore().connection().connection();  // the next piece of work connects again
    QVERIFY(form->openStore().connection().connected());
    qunsetenv("KESTRANE_DRIVE_C");
  }

  void archiveCopiesTheDatabaseOnceAndShowsItsSteps() {
    kestrane::test::TempDir archive;
    qputenv("KESTRANE_ARCHIVE_DIR", QByteArray::fromStdString(archive.path()));
    makeForm(store->files);
    // The store (the connection section) has a folder of its own.
    const std::string file = archive.path() + "/Halvern/POSDATA200412.FDB";
    QTestEventList date;
    date.addKeyClicks("20041231");
    date.simulate(form->MaskEdit1);

    // No: nothing is made.
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    QCOMPARE(dialogs.shown[0].kind, std::string("confirm"));
    QVERIFY2(dialogs.shown[0].text.find(file) != std::string::npos, dialogs.describe().c_str());
    QVERIFY(!std::filesystem::exists(file));

    // Yes: the busy box shows gbak's steps while the window keeps handling events.
    BusySteps busy(*form);
    const std::set<QString>& steps = busy.seen;
    dialogs.confirmations = {true};
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    waitForAction();
    busy.timer.stop();
    QCOMPARE(dialogs.shown.size(), std::size_t{3});
    QCOMPARE(dialogs.shown[2].kind, std::string("information"));
    QVERIFY2(dialogs.shown[2].text.find("已完成並驗證") != std::string::npos,
             dialogs.describe().c_str());
    QVERIFY(std::filesystem::is_regular_file(file));
    // gbak's lines come as the steps they are, in Chinese; none of its own lines is shown.
    const QString shownSteps = QStringList(steps.begin(), steps.end()).join('\n');
    bool tableStep = false;
    for (const QString& step : steps) {
      QVERIFY2(!step.contains("gbak:"), qPrintable(shownSteps));
      tableStep = tableStep || step.startsWith(QString::fromUtf8("備份資料表 ")) ||
                  step.startsWith(QString::fromUtf8("還原資料表 "));
    }
    QVERIFY2(tableStep, qPrintable(shownSteps));
    QVERIFY2(dialogs.shown[2].text.find(" MB\n") != std::string::npos ||
                 dialogs.shown[2].text.find(" KB\n") != std::string::npos,
             dialogs.describe().c_str());

    // Again: refused, the archive untouched.
    const auto written = std::filesystem::last_write_time(file);
    dialogs.confirmations = {true};
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    waitForAction();
    QCOMPARE(dialogs.shown.size(), std::size_t{5});
    QCOMPARE(dialogs.shown[4].kind, std::string("warning"));
    QVERIFY(dialogs.shown[4].text.find("已存在，不會覆寫") != std::string::npos);
    QCOMPARE(std::filesystem::last_write_time(file), written);
    qunsetenv("KESTRANE_ARCHIVE_DIR");
  }

  // After the close, 2 refuses before it asks anything: with a backup from before the close
  // it names that backup and, answered yes, restores it as the verified archive; without one
  // it says so and asks nothing.
  void archiveAfterTheCloseOffersThePreCloseBackup_data() {
    QTest::addColumn<bool>("backedUp");
    QTest::newRow("backed up before the close") << true;
    QTest::newRow("no backup") << false;
  }
  void archiveAfterTheCloseOffersThePreCloseBackup() {
    QFETCH(bool, backedUp);
    kestrane::test::TempDir archive;
    kestrane::test::TempDir driveC;
    qputenv("KESTRANE_ARCHIVE_DIR", QByteArray::fromStdString(archive.path()));
    qputenv("KESTRANE_DRIVE_C", QByteArray::fromStdString(driveC.path()));
    makeForm(store->files);
    if (backedUp) {
      QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown.size(), std::size_t{2}, 120000);
      QVERIFY2(dialogs.shown[1].text.find("驗證: 通過") != std::string::npos,
               dialogs.describe().c_str());
      QTRY_VERIFY(!form->actionRunning());
    }
    std::string backupFile;
    for (const auto& entry : std::filesystem::directory_iterator(driveC.path()))
      if (entry.path().extension() == ".gbk") backupFile = entry.path().string();
    QCOMPARE(backupFile.empty(), !backedUp);
    dialogs.shown.clear();
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    verifyQuestionThenDone();
    const std::string file = archive.path() + "/Halvern/POSDATA200412.FDB";

    dialogs.shown.clear();
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);  // answered No
    QVERIFY(!form->actionRunning());
    QVERIFY2(dialogs.shown.size() == 1, dialogs.describe().c_str());
    const auto& refusal = dialogs.shown[0];
    QVERIFY2(refusal.text.starts_with("2004/12/31 這一期已經結轉"), refusal.text.c_str());
    QVERIFY(!std::filesystem::exists(file));
    if (!backedUp) {
      QCOMPARE(refusal.kind, std::string("warning"));
      QVERIFY2(refusal.text.find("找不到這個資料庫在結轉前通過驗證的備份") != std::string::npos,
               refusal.text.c_str());
      qunsetenv("KESTRANE_ARCHIVE_DIR");
      qunsetenv("KESTRANE_DRIVE_C");
      return;
    }
    QCOMPARE(refusal.kind, std::string("confirm"));
    QVERIFY2(refusal.text.find(backupFile) != std::string::npos, refusal.text.c_str());
    QVERIFY2(refusal.text.ends_with("要從這份備份還原成封存檔嗎？還原期間可繼續使用資料庫。"),
             refusal.text.c_str());

    dialogs.confirmations = {true};
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    waitForAction();
    QVERIFY2(dialogs.shown.size() == 3, dialogs.describe().c_str());
    QCOMPARE(dialogs.shown[2].kind, std::string("information"));
    QVERIFY2(dialogs.shown[2].text.find("已完成並驗證") != std::string::npos,
             dialogs.describe().c_str());
    QVERIFY(std::filesystem::is_regular_file(file));
    const auto entry = kestrane::maintenance::readArchiveEntry(file);
    QVERIFY(entry && entry->verified());
    QCOMPARE(entry->source, backupFile);
    qunsetenv("KESTRANE_ARCHIVE_DIR");
    qunsetenv("KESTRANE_DRIVE_C");
  }

  void archiveAsksForTheDateWhenTheEditIsEmpty() {
    kestrane::test::TempDir archive;
    qputenv("KESTRANE_ARCHIVE_DIR", QByteArray::fromStdString(archive.path()));
    makeForm(store->files);
    dialogs.answers = {"2005/06/30"};
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);  // answered No
    QCOMPARE(dialogs.shown.size(), std::size_t{2});
    QCOMPARE(dialogs.shown[0],
             (ScriptedDialogs::Shown{"input", "INPUT", "封存的期末日期 (yyyy/mm/dd)"}));
    QVERIFY2(dialogs.shown[1].text.find(archive.path() + "/Halvern/POSDATA200506.FDB") !=
                 std::string::npos,
             dialogs.describe().c_str());
    qunsetenv("KESTRANE_ARCHIVE_DIR");
  }

  // The archive works on a worker: the press returns at once with the controls off, ticks
  // due meanwhile are handled by the window's own loop (none inside the click handler), the
  // window cannot be closed under it, and the result box comes afterwards.
  void archiveClickReturnsAndItsResultComesLater() {
    kestrane::test::TempDir archive;
    qputenv("KESTRANE_ARCHIVE_DIR", QByteArray::fromStdString(archive.path()));
    makeForm(store->files);
    QTestEventList date;
    date.addKeyClicks("20041231");
    date.simulate(form->MaskEdit1);
    bool inClick = false;
    int ticksInClick = 0;
    int ticksWhileWorking = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      if (inClick) ++ticksInClick;
      if (!inClick && form->actionRunning()) ++ticksWhileWorking;
    });
    ticks.start(1);
    dialogs.confirmations = {true};
    inClick = true;
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    inClick = false;

    QVERIFY(form->actionRunning());
    QVERIFY(!form->SpeedButton1->isEnabled() && !form->Button1->isEnabled());
    const auto boxes = form->findChildren<QProgressDialog*>();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0]->isVisible() && !boxes[0]->isModal());
    QCOMPARE(dialogs.shown.size(), std::size_t{1});  // the question; no result yet
    QVERIFY(!form->close());
    waitForAction();
    ticks.stop();

    QVERIFY2(dialogs.shown.size() == 3, dialogs.describe().c_str());
    QCOMPARE(
        dialogs.shown[1],
        (ScriptedDialogs::Shown{
            "warning", "", "「2.資料寫入新檔POSDATAYYYYMM.GDB」進行中，請等它結束後再關閉視窗。"}));
    QCOMPARE(dialogs.shown[2].kind, std::string("information"));
    QCOMPARE(ticksInClick, 0);
    QVERIFY(ticksWhileWorking > 0);
    QVERIFY(form->SpeedButton1->isEnabled() && form->Button1->isEnabled());
    for (auto* box : form->findChildren<QProgressDialog*>()) QVERIFY(!box->isVisible());
    qunsetenv("KESTRANE_ARCHIVE_DIR");
  }

  // "6.Trigger 復原" and "7.結轉完成作數量較正" send their statements from a worker: the
  // press returns with the controls off and the box comes afterwards. Pressed with an empty
  // date edit holding the focus: switching it off is not the operator leaving it.
  void databaseButtonsWorkOffTheWindowThread_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("6.Trigger 復原") << "Button1";
    QTest::newRow("7.結轉完成作數量較正") << "SpeedButton6";
  }
  void databaseButtonsWorkOffTheWindowThread() {
    QFETCH(QString, button);
    makeForm(store->files);
    ThreadLog log;
    form->openStore().connection().setTrace(&log);
    QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
    form->findChild<QAbstractButton*>(button)->click();
    QVERIFY(form->actionRunning());
    QVERIFY(!form->SpeedButton1->isEnabled() && !form->MaskEdit1->isEnabled());
    QVERIFY(dialogs.shown.empty());
    waitForAction();

    QVERIFY2(dialogs.shown.size() == 1 && dialogs.shown[0].kind == "information",
             dialogs.describe().c_str());
    const std::set<QThread*> threads = log.threads();
    QVERIFY(!threads.empty());
    QVERIFY(!threads.contains(QThread::currentThread()));
    QVERIFY(form->SpeedButton1->isEnabled() && form->MaskEdit1->isEnabled());
    QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
    form->openStore().connection().setTrace(nullptr);
  }

  // The run works beside the window: Timer1's ticks are handled while it runs.
  void timerTicksDuringARunAreHandled() {
    bool checkedDuringRun = false;
    resetWindowExists = [&] {
      checkedDuringRun = checkedDuringRun || form->running();
      return false;
    };
    makeForm(store->files);
    // Ticks fall due while the run's last row works.
    onFollowUp = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    form->Timer1->setInterval(1);
    form->Timer1->start();
    QTestEventList date;
    date.addKeyClicks("20041231");
    start(date);
    verifyQuestionThenDone();
    QCOMPARE(form->ProgressBar1->value(), 46);
    QVERIFY(checkedDuringRun);
    QVERIFY(!form->Timer1->isActive());
  }
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
