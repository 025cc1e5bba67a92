// The window: its controls, the date edit, the error box and the small handlers.
#include <QApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QtTest/QtTest>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>

#include "app/frm_kestrane.h"
#include "app/qt_dialogs.h"
#include "db/error.h"
#include "store/error_text.h"
#include "tests/app/scripted_dialogs.h"

using kestrane::app::TFormKestrane;
using kestrane::app::WindowServices;
using Shown = kestrane::test::ScriptedDialogs::Shown;

namespace {

// One text for each checklist row, from the top down. checklistRows() compares them by index, so
// the order here is part of the expectation: a row added to or moved in the window needs the same
// change here, along with the 46 in the array bound and in that test.
const char* const kRowTexts[46] = {"期末庫存彙整",
                                   "期末平均成本匯整",
                                   "期末標準成本匯整",
                                   "會員期末點數匯整",
                                   "會員期末金額匯整",
                                   "廠商期末預付匯整",
                                   "廠商期末應付匯整",
                                   "客戶期末預收匯整",
                                   "客戶期末應收匯整",
                                   "觸發程序關閉中",
                                   "採購單資料刪除",
                                   "進貨單資料刪除",
                                   "退貨單資料刪除",
                                   "調撥單資料刪除",
                                   "調整單資料刪除",
                                   "撥出單資料刪除",
                                   "撥入單資料刪除",
                                   "報廢單資料刪除",
                                   "付款單資料刪除",
                                   "收款單資料刪除",
                                   "訂購單資料刪除",
                                   "銷貨單資料刪除",
                                   "銷退單資料刪除",
                                   "門市銷售資料刪除",
                                   "門市作廢資料刪除",
                                   "門市兌換資料刪除",
                                   "變價單資料刪除",
                                   "部門日常銷售檔資料刪除",
                                   "部門日結關帳檔資料刪除",
                                   "單品日結關帳檔資料刪除",
                                   "批次盤點檔清除",
                                   "工令單資料刪除",
                                   "領料單資料刪除",
                                   "完工入庫單資料刪除",
                                   "退料單資料刪除",
                                   "組合加工單資料刪除",
                                   "拆解加工單資料刪除",
                                   "期末庫存轉期初庫存",
                                   "期末成本轉期初成本",
                                   "期末帳款轉期初帳款",
                                   "期末點數轉期初點數",
                                   "期末金額轉期初金額",
                                   "期末儲值轉期初餘額",
                                   "開帳日期設置",
                                   "結轉完成",
                                   "期初帳款開帳"};

// The test program's file name: the application title, so the error box's caption.
const std::string kTitle = "window_test";
// What to type first, then the toolkit's own message with the error box's ".".
const std::string kMaskError =
    "期末日期的年份還沒輸入完整：請輸入四位數的年份（例如 2004/12/31），或按 Esc "
    "放棄這次修改，再移到其他欄位。\n"
    "Invalid input value.  Use escape key to abandon changes.";
// The line that says what to do; the driver's text, with the error box's ".", folded away.
const std::string kNoSettingsSentence =
    "找不到連線設定檔 /nonexistent/dbxconnections.ini：請把 dbxconnections.ini 放在程式的資料夾，"
    "或用環境變數 KESTRANE_CONNECTIONS_FILE（命令列 --connections）指定它，再試一次。";
// The driver's own text goes here unchanged. It already ends in a period, so the error box's rule
// adds no second one, and the same string serves the status line's warning, which shows these
// details too.
const std::string kNoSettingsDetails =
    "Driver/Connection Registry File '/nonexistent/dbxconnections.ini' not found.";
// The date warning: its own words, then what was expected.
const std::string kBadForm =
    "日期格式錯誤.!\n期末日期請依 yyyy/mm/dd 的格式輸入：四位數的年、兩位數的月和日，以「/」分隔"
    "（例如 2004/12/31）。";
// The date is passed in the slashed form even where the test types digits only: typing 20040230 is
// expected to be reported as "2004/02/30 這一天不存在…".
std::string noSuchDay(const std::string& date) {
  return "日期格式錯誤.!\n" + date +
         " 這一天不存在：請輸入月曆上有的日期（yyyy/mm/dd，例如 2004/12/31）。";
}
// The last day accepted is 9998/12/31, whose next day is 9999/01/01. badDateWarnsAndStops()
// reaches this text from both ends, with 0000/12/31 and 9999/12/31.
const std::string kOutOfRange =
    "日期格式錯誤.!\n期末日期須在 0001/01/01 到 9998/12/31 之間（新的期初日期是它的下一天）。";

// The caption or text a control shows ("" for one that shows none).
QString shownText(QWidget* control) {
  // The date edit is read with its mask, so an untouched one gives "    /  /  " and not an empty
  // string. The casts are tried in turn and the first that fits decides.
  if (auto* edit = qobject_cast<kestrane::app::MaskEdit*>(control)) return edit->maskedText();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  // A bar that hides its percentage counts as showing nothing, whatever text() would return.
  if (auto* bar = qobject_cast<QProgressBar*>(control))
    return bar->isTextVisible() ? bar->text() : "";
  // Panels, the checklist and the shape end here. A null QString compares equal to the "" in their
  // rows of controls_data().
  return {};
}

// Records the keys without sending them. Qt Test runs a _data function before init() has built the
// window, so a row can only carry the events; the test replays them on the edit with simulate().
QTestEventList typing(const QString& keys) {
  QTestEventList events;
  events.addKeyClicks(keys);
  return events;
}

// Whether the process whose /proc status file this is blocks SIGTERM (bit 15 of SigBlk).
bool blocksSigterm(const std::string& statusFile) {
  // A file that cannot be opened, such as that of a process already gone, yields no lines and so
  // false. The caller polls, so this only means "not yet" until its time runs out.
  std::ifstream status(statusFile);
  // The mask is hexadecimal and signal n sits n - 1 places from the right. For "SigBlk:
  // 0000000000004000" the text after the seven characters of the label reads as 0x4000; shifted
  // right by 14 (SIGTERM is 15) it leaves 1, so the signal is blocked.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
  // Reached when no SigBlk line was found.
  return false;
}

}  // namespace

// Drives the real window with its surroundings replaced: boxes go to a ScriptedDialogs that
// records them and answers from queues, program starts are only noted, and the database settings
// point nowhere. init() builds a new window for every test row and cleanup() destroys it, so a
// test starts from an untouched form. The usual course is to type or click, then compare
// dialogs.shown with the exact list of boxes expected, and finally to check that nothing else
// changed. Tests of the real Qt boxes close them from a timer.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the window that is handed it, so it is also destroyed after that window.
  kestrane::test::ScriptedDialogs dialogs;
  std::unique_ptr<TFormKestrane> form;
  std::vector<std::string> started;  // command lines of programs the window started
  // Read through the service callback each time the window asks, so a test can change the answer
  // between two polls.
  bool resetWindowThere = false;
  QList<QUrl> openedUrls;  // what the report box asked the desktop to open

  // Needed wherever focus matters: QApplication::focusWidget() is null while no window of the
  // program is active, and keys sent to it would have no target. Tests that look only at geometry
  // or painting can wait for exposure instead.
  void showActive() {
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
  }
  int tickedRows() const {
    int ticked = 0;
    for (int i = 0; i < form->CheckListBox1->count(); ++i)
      if (form->CheckListBox1->item(i)->checkState() == Qt::Checked) ++ticked;
    return ticked;
  }
  // Nothing a run or a database action would leave behind.
  void verifyUntouched() {
    // These are the values windowSettings() finds on a new window. The boxes shown are left to the
    // caller, since most of the tests using this expect a warning or an error first.
    QCOMPARE(form->ProgressBar1->value(), 0);
    QCOMPARE(form->ProgressBar1->maximum(), 100);
    QCOMPARE(tickedRows(), 0);
    // Holds also after a failed attempt to connect, as in
    // archiveWithoutSettingsShowsTheConnectError().
    QVERIFY(!form->openStore().connection().connected());
    QVERIFY(started.empty());
  }

 private slots:
  void init() {
    // Clears the queued answers as well as the record, so an answer one test did not use cannot
    // reach the next. The object itself stays in place; only its contents are replaced.
    dialogs = {};
    started.clear();
    resetWindowThere = false;
    WindowServices services;
    // No database is needed here; a settings folder that does not exist proves none is used.
    services.settingsFiles = {"/nonexistent/dbxconnections.ini", "/nonexistent/dbxdrivers.ini"};
    // The window puts the program's name straight after this, so the closing slash matters:
    // resetHandOff() expects "/opt/kestrane/Corvane.exe 0 1".
    services.programFolder = "/opt/kestrane/";
    // Nothing is launched; the command line is kept for the test to compare.
    services.startProgram = [this](const std::string& line) { started.push_back(line); };
    services.resetProgramWindowExists = [this] { return resetWindowThere; };
    // The services are complete before this point because the window receives them in its
    // constructor.
    form = std::make_unique<TFormKestrane>(dialogs, services);
  }
  // Qt Test calls this after a failed test too, so the old window is gone before init() resets the
  // dialogs. A test that has already dropped the window itself does no harm: resetting an empty
  // pointer does nothing.
  void cleanup() { form.reset(); }

  void windowSettings() {
    QCOMPARE(form->objectName(), QStringLiteral("FormKestrane"));
    QCOMPARE(form->windowTitle(), QString::fromUtf8("年度結轉"));
    QCOMPARE(form->size(), QSize(680, 466));
    // The window is centred by an outer size 16 wider and 36 taller than its 680 x 466 client
    // area. On a 1920 x 1080 screen at the origin, QRect's centre is (959, 539) and the expected
    // corner is (612, 289), not the corner that centring the client area alone would give.
    QRect outer(QPoint(), QSize(696, 502));
    outer.moveCenter(form->screen()->geometry().center());
    QCOMPARE(form->pos(), outer.topLeft());

    // QFontInfo tells which font was really matched, while form->font() would only repeat the
    // request. A machine with neither family therefore fails here, with the substitute's name in
    // the message.
    const QFontInfo font(form->font());
    QVERIFY2(font.family() == QString::fromUtf8("細明體") ||
                 font.family() == QStringLiteral("AR PL UMing TW"),
             qPrintable(font.family()));
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(form->CheckListBox1->font(), form->font());  // controls inherit it

    QCOMPARE(form->Timer1->objectName(), QStringLiteral("Timer1"));
    QCOMPARE(form->Timer1->interval(), 3000);
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(form->ProgressBar1->minimum(), 0);
    QCOMPARE(form->ProgressBar1->maximum(), 100);
    QCOMPARE(form->ProgressBar1->value(), 0);
    QCOMPARE(form->MaskEdit1->maskedText(), QStringLiteral("    /  /  "));
    QVERIFY(form->openStore().suspendedTriggers().empty());
    QVERIFY(!form->openStore().connection().connected());
  }

  // Each row's name is also the control's object name: controls() looks the widget up by the
  // current data tag. Places are relative to the parent, so the panels stack as 41 + 384 + 41 =
  // 466, the window's height, and the checklist and bar lie one pixel inside their panels (384 - 2
  // = 382).
  void controls_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("takesFocus");
    auto row = [](const char* name, const char* parent, QRect place, const char* text,
                  bool takesFocus) {
      QTest::newRow(name) << QString::fromLatin1(parent) << place << QString::fromUtf8(text)
                          << takesFocus;
    };
    row("Panel1", "FormKestrane", {0, 0, 680, 41}, "", false);
    row("Label1", "Panel1", {24, 14, 56, 13}, "期末日期", false);
    row("MaskEdit1", "Panel1", {88, 11, 89, 21}, "    /  /  ", true);
    row("SpeedButton1", "Panel1", {180, 8, 71, 28}, "開始", false);
    row("Panel2", "FormKestrane", {0, 41, 680, 384}, "", false);
    row("CheckListBox1", "Panel2", {1, 1, 224, 382}, "", true);
    row("SpeedButton2", "Panel2", {248, 6, 305, 39}, "1.資料備份", false);
    row("SpeedButton3", "Panel2", {248, 48, 305, 41}, "2.資料寫入新檔POSDATAYYYYMM.GDB", false);
    row("SpeedButton7", "Panel2", {248, 92, 305, 41}, "3. 客戶預收帳款重置", false);
    row("SpeedButton4", "Panel2", {248, 137, 305, 43}, "4.日期選定開始結轉", false);
    row("SpeedButton5", "Panel2", {248, 185, 305, 41}, "5.期初帳款開帳", false);
    row("Button1", "Panel2", {248, 232, 305, 41}, "6.Trigger 復原", true);
    row("SpeedButton6", "Panel2", {248, 280, 305, 41}, "7.結轉完成作數量較正", false);
    // The shape starts at x 552 while the buttons end at 248 + 305 = 553, so it overlaps their
    // last pixel column. It runs from 136 to 226, from just above SpeedButton4 to the lower edge
    // of SpeedButton5.
    row("Shape1", "Panel2", {552, 136, 10, 90}, "", false);
    row("Panel3", "FormKestrane", {0, 425, 680, 41}, "", false);
    row("ProgressBar1", "Panel3", {1, 1, 678, 39}, "", false);
  }
  // SIGTERM (a shutdown, a logout) closes the idle window as a user close does: the program
  // ends normally instead of being killed by the signal or spinning in the engine's handler.
  void sigtermClosesTheIdleWindow() {
    // A separate process, because a signal acts on a whole process and sending it here would hit
    // the test program. This needs the built kestrane binary in KESTRANE_BIN_DIR; the window made
    // by init() plays no part.
    QProcess window;
    // Passes the child's output on to the test's own, so a start that fails leaves its reason in
    // the log.
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(QStringLiteral(KESTRANE_BIN_DIR "/kestrane"), {});
    QVERIFY(window.waitForStarted());
    // Sent once the program has taken the signal over, so the test shows its handling.
    const std::string status = "/proc/" + std::to_string(window.processId()) + "/status";
    // The blocked signal in the status file is the sign that the program has taken SIGTERM over.
    // Sent earlier, the signal's default action would end the process and the test would fail on
    // timing alone.
    QTRY_VERIFY_WITH_TIMEOUT(blocksSigterm(status), 20000);
    // On Unix this sends SIGTERM; kill() would send SIGKILL, which no program can handle.
    window.terminate();
    QVERIFY(window.waitForFinished(20000));
    // Death by a signal reports CrashExit, so this and the exit code together show that the
    // program returned from main by itself or called exit.
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
  }

  void controls() {
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, takesFocus);
    form->show();
    // Geometry is read only after the window is up, when the layout has given the children their
    // final places.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    auto* control = form->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control != nullptr);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), place);
    QCOMPARE(shownText(control), text);
    // Any policy other than NoFocus counts, so the row says whether the control can take the
    // focus, not by which means.
    QCOMPARE(control->focusPolicy() != Qt::NoFocus, takesFocus);
  }

  void checklistRows() {
    QCOMPARE(form->CheckListBox1->count(), 46);
    for (int i = 0; i < 46; ++i) {
      const QListWidgetItem* row = form->CheckListBox1->item(i);
      QCOMPARE(row->text(), QString::fromUtf8(kRowTexts[i]));
      QVERIFY(row->flags() & Qt::ItemIsUserCheckable);
      QCOMPARE(row->checkState(), Qt::Unchecked);
    }
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Row rectangles are measured once the list is on screen. The second row must start exactly 13
    // pixels below the first, so the height is 13 and there is no gap between rows.
    QCOMPARE(form->CheckListBox1->visualItemRect(form->CheckListBox1->item(0)).height(), 13);
    QCOMPARE(form->CheckListBox1->visualItemRect(form->CheckListBox1->item(1)).top(),
             form->CheckListBox1->visualItemRect(form->CheckListBox1->item(0)).top() + 13);
  }

  void shapeIsWhiteWithBlackBorder() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // grab() paints the widget into an image of its own, so other windows cannot cover it. The
    // image is measured in device pixels: 10 x 90 holds for a pixel ratio of 1.
    const QImage shape = form->Shape1->grab().toImage();
    QCOMPARE(shape.size(), QSize(10, 90));
    // Pixels count from 0, so the far corner of a 10 x 90 shape is (9, 89).
    for (QPoint border : {QPoint(0, 0), QPoint(9, 0), QPoint(0, 89), QPoint(9, 89), QPoint(0, 45)})
      QCOMPARE(QColor(shape.pixel(border)), QColor(Qt::black));
    // (1, 1) and (8, 88) are the first pixels inside the corners; white there shows that the
    // border is one pixel wide.
    for (QPoint inside : {QPoint(1, 1), QPoint(5, 45), QPoint(8, 88)})
      QCOMPARE(QColor(shape.pixel(inside)), QColor(Qt::white));
  }

  void resizingStretchesChecklistAndBar() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->resize(900, 600);
    // The new size may reach the panels through later events, so the first comparison retries and
    // the rest follow once it holds. The bottom panel keeps its 41 pixels and moves to 600 - 41 =
    // 559; the middle one gets 600 - 41 - 41 = 518, and its checklist 518 - 2 = 516.
    QTRY_COMPARE(form->Panel3->geometry(), QRect(0, 559, 900, 41));
    QCOMPARE(form->Panel1->geometry(), QRect(0, 0, 900, 41));
    QCOMPARE(form->Panel2->geometry(), QRect(0, 41, 900, 518));
    QCOMPARE(form->CheckListBox1->geometry(), QRect(1, 1, 224, 516));
    QCOMPARE(form->ProgressBar1->geometry(), QRect(1, 1, 898, 39));
    // From here on: the buttons, the shape and the date edit keep their places and sizes however
    // large the window becomes.
    QCOMPARE(form->SpeedButton2->geometry(), QRect(248, 6, 305, 39));
    QCOMPARE(form->Button1->geometry(), QRect(248, 232, 305, 41));
    QCOMPARE(form->Shape1->geometry(), QRect(552, 136, 10, 90));
    QCOMPARE(form->MaskEdit1->geometry(), QRect(88, 11, 89, 21));
  }

  void tabOrderAndFocus() {
    showActive();
    QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
    // The year comes first because the edit holds on to the focus until four year digits are
    // there; without it the first Tab would bring up the error box.
    QTest::keyClicks(form->MaskEdit1, "2004");
    // Each key goes to whatever has the focus at that moment, so the test follows the real chain:
    // edit, checklist, Button1 and back to the edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->CheckListBox1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->Button1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
    // A speed button takes no focus, also with an incomplete date.
    form->MaskEdit1->clear();
    // The edit is empty again and would refuse to be left. No box appears because clicking a speed
    // button never moves the focus, so the rule is not asked.
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
    QVERIFY(dialogs.shown.empty());
  }

  // readBack is what the program reads, with a space for each empty position; shown is what the
  // user sees, with underscores. Keeping the two apart catches a blank character that leaks from
  // the display into the value.
  void maskReadBack_data() {
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QString>("shown");
    QTest::newRow("untouched") << QTestEventList() << "    /  /  "
                               << "____/__/__";
    QTest::newRow("year only") << typing("2004") << "2004/  /  "
                               << "2004/__/__";
    QTest::newRow("full") << typing("20041231") << "2004/12/31"
                          << "2004/12/31";
    // The letters, hyphen, blank and period are dropped and the digits 2 0 0 4 1 2 3 1 close up
    // over them.
    QTest::newRow("letters refused") << typing("2a0-04 1x2.31") << "2004/12/31"
                                     << "2004/12/31";
    // After "20041" the cursor stands on the second month position. Right steps past it without
    // filling it, and "31" lands in the day, leaving "2004/1 /31".
    QTestEventList innerBlank = typing("20041");
    innerBlank.addKeyClick(Qt::Key_Right);
    innerBlank.addKeyClicks("31");
    QTest::newRow("inner blank") << innerBlank << "2004/1 /31"
                                 << "2004/1_/31";
    QTestEventList backspace = typing("20041231");
    backspace.addKeyClick(Qt::Key_Backspace);
    QTest::newRow("last digit erased") << backspace << "2004/12/3 "
                                       << "2004/12/3_";
    QTestEventList tooMany = typing("2004123199");
    QTest::newRow("no eleventh character") << tooMany << "2004/12/31"
                                           << "2004/12/31";
  }
  void maskReadBack() {
    QFETCH(QTestEventList, events);
    QFETCH(QString, readBack);
    QFETCH(QString, shown);
    showActive();
    events.simulate(form->MaskEdit1);
    QCOMPARE(form->MaskEdit1->maskedText(), readBack);
    // The width stays at ten characters however little was typed, so length alone does not tell a
    // full date from an empty one.
    QCOMPARE(form->MaskEdit1->maskedText().size(), 10);
    QCOMPARE(form->MaskEdit1->displayText(), shown);
  }

  // Only the year decides whether the edit may be left: "200" is refused, "2004" passes although
  // month and day are empty. The target shows that the rule is the same for Tab and for a focus
  // change by other means.
  void focusRule_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("target");  // "tab" or the control given the focus
    QTest::addColumn<bool>("refused");
    QTest::newRow("untouched, tab") << ""
                                    << "tab" << true;
    QTest::newRow("untouched, checklist") << ""
                                          << "CheckListBox1" << true;
    QTest::newRow("three year digits, restore button") << "200"
                                                       << "Button1" << true;
    QTest::newRow("year, tab") << "2004"
                               << "tab" << false;
    QTest::newRow("year, restore button") << "2004"
                                          << "Button1" << false;
    QTest::newRow("full date, checklist") << "20041231"
                                          << "CheckListBox1" << false;
  }
  void focusRule() {
    QFETCH(QString, typed);
    QFETCH(QString, target);
    QFETCH(bool, refused);
    showActive();
    QTest::keyClicks(form->MaskEdit1, typed);
    // Tab goes to the next stop in the tab order, the checklist; any other target replaces this
    // below.
    QWidget* expected = form->CheckListBox1;
    if (target == "tab") {
      QTest::keyClick(form->MaskEdit1, Qt::Key_Tab);
    } else {
      expected = form->findChild<QWidget*>(target);
      // Stands for a click on the target, without depending on where in the control a click would
      // fall.
      expected->setFocus(Qt::MouseFocusReason);
    }
    if (refused) {
      // Both halves matter: the focus is back in the edit, and exactly one box came up, so
      // returning the focus did not set the rule off again.
      QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
      QCOMPARE(dialogs.shown, (std::vector<Shown>{{"error", kTitle, kMaskError}}));
    } else {
      QCOMPARE(QApplication::focusWidget(), expected);
      QVERIFY(dialogs.shown.empty());
    }
  }

  void focusRuleWithTheRealErrorBox() {
    // The same refusal with Qt's own box: it comes up over the window and, once closed,
    // the focus is back in the date edit.
    form.reset();
    // Declared before the window so that it outlives it. The window needs the dialogs in its
    // constructor, so the parent can only be set afterwards.
    kestrane::app::QtDialogs boxes;
    WindowServices services;
    services.settingsFiles = {"/nonexistent/dbxconnections.ini", "/nonexistent/dbxdrivers.ini"};
    TFormKestrane window(boxes, services);
    boxes.setParentWidget(&window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QString seenTitle, seenText;
    int seenIcon = -1;
    // Queued before the key press because the box runs its own event loop: keyClick() returns only
    // when the box is closed, and the timer fires inside that loop to read and close it.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      seenTitle = box->windowTitle();
      seenText = box->text();
      seenIcon = box->icon();
      box->accept();
    });
    QTest::keyClick(window.MaskEdit1, Qt::Key_Tab);
    QCOMPARE(seenTitle, QString::fromStdString(kTitle));
    QCOMPARE(seenText, QString::fromStdString(kMaskError));
    QCOMPARE(seenIcon, int(QMessageBox::Critical));
    QCOMPARE(window.focusWidget(), window.MaskEdit1);  // what the window gives the focus to
  }

  // A driver's text the tool cannot explain: the box opens with the Chinese sentence and
  // keeps the text, with the "." rule, under 技術細節. The tool's own Chinese is the sentence.
  // Clicked anywhere in the empty edit, typing starts at its first position, not where the
  // click fell ("____/_2/__").
  void emptyDateTypesFromItsStartWhereverClicked_data() {
    // x is the click's place within the edit, which is 89 pixels wide; the rows fall further and
    // further to the right.
    QTest::addColumn<int>("x");
    QTest::newRow("year") << 12;
    QTest::newRow("month") << 45;
    QTest::newRow("day") << 80;
  }
  void emptyDateTypesFromItsStartWhereverClicked() {
    QFETCH(int, x);
    showActive();
    QTest::mouseClick(form->MaskEdit1, Qt::LeftButton, {}, QPoint(x, 10));
    QTest::keyClicks(form->MaskEdit1, "2004");
    QCOMPARE(form->MaskEdit1->maskedText(), QStringLiteral("2004/  /  "));
    // A date partly typed keeps the click's place: an inner position can be mended.
    QTest::keyClicks(form->MaskEdit1, "1231");
    // The date is now complete, so the cursor must stay near the click. Position 5 is the first
    // month digit, just after "2004/"; anything beyond it shows that the cursor was not sent back
    // to the start.
    QTest::mouseClick(form->MaskEdit1, Qt::LeftButton, {}, QPoint(80, 10));
    QVERIFY2(form->MaskEdit1->cursorPosition() > 5,
             qPrintable(QString::number(form->MaskEdit1->cursorPosition())));
    QVERIFY(dialogs.shown.empty());
  }

  // Esc gives up what was typed since the edit took the focus, as the message says.
  void escapeGivesUpTheChange() {
    showActive();
    QTest::keyClicks(form->MaskEdit1, "20");
    QTest::keyClick(form->MaskEdit1, Qt::Key_Escape);
    // The edit was empty when it took the focus, so that is what Esc returns to.
    QCOMPARE(form->MaskEdit1->maskedText(), QStringLiteral("    /  /  "));
    QTest::keyClicks(form->MaskEdit1, "20041231");
    QTest::keyClick(form->MaskEdit1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->CheckListBox1);
    // Taking the focus again sets a new starting point: the Esc below must bring back 2004/12/31,
    // not the empty edit of the first half.
    form->MaskEdit1->setFocus(Qt::MouseFocusReason);
    // End puts the cursor after the last digit, so the two Backspaces take away the day, "31".
    QTest::keyClick(form->MaskEdit1, Qt::Key_End);
    QTest::keyClick(form->MaskEdit1, Qt::Key_Backspace);
    QTest::keyClick(form->MaskEdit1, Qt::Key_Backspace);
    QCOMPARE(form->MaskEdit1->maskedText(), QStringLiteral("2004/12/  "));
    QTest::keyClick(form->MaskEdit1, Qt::Key_Escape);
    QCOMPARE(form->MaskEdit1->maskedText(), QStringLiteral("2004/12/31"));
    QVERIFY(dialogs.shown.empty());
  }

  // The status line keeps to its two lines; a sentence longer than that ends in a hint and
  // opens whole, with the driver's text folded, when the line is clicked.
  void statusLineCutShortOpensWhole() {
    showActive();
    // Retried, as the status text may arrive after the window is already active.
    QTRY_VERIFY(form->statusCut());
    const QStringList lines = form->StatusLabel->text().split('\n');
    QCOMPARE(lines.size(), kestrane::app::kStatusLines);
    QVERIFY2(lines[0].startsWith(QString::fromUtf8("無法讀取資料庫：找不到連線設定檔")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(QString::fromUtf8(kestrane::app::kStatusMore)),
             qPrintable(lines[1]));
    // Measured in the label's own font, so a cut line that still runs past the label's edge fails
    // here.
    for (const QString& line : lines)
      QVERIFY2(
          form->StatusLabel->fontMetrics().horizontalAdvance(line) <= form->StatusLabel->width(),
          qPrintable(line));
    // The box has the whole sentence, not the shortened label text, and only here does the
    // driver's text appear.
    QTest::mouseClick(form->StatusLabel, Qt::LeftButton);
    QCOMPARE(dialogs.shown,
             (std::vector<Shown>{{"warning", "",
                                  "無法讀取資料庫：" + kNoSettingsSentence + "\n（讀不到連線設定）",
                                  kNoSettingsDetails}}));
  }

  // The rows pin down when the box adds a period to the driver's text: when its last character
  // sorts after "." in ASCII. "c:/" becomes "c:/." because "/" is 0x2F and "." is 0x2E; the comma,
  // minus, quote and blank are lower and stay as they are, and so does an empty text.
  void errorBoxRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("details");
    QTest::addColumn<bool>("own");
    const QString unexplained = QString::fromUtf8(kestrane::store::kUnexplainedError);
    auto row = [&](const char* name, const char* message, const char* details) {
      QTest::newRow(name) << QString::fromUtf8(message) << unexplained << QString::fromUtf8(details)
                          << false;
    };
    row("letter", "Table unknown", "Table unknown.");
    row("period", "Stopped.", "Stopped.");
    row("blank", "ends in a blank ", "ends in a blank ");
    row("minus, before period", "count -", "count -");
    row("comma, before period", "a, b,", "a, b,");
    row("slash, after period", "c:/", "c:/.");
    row("digit", "code 335544569", "code 335544569.");
    row("quote, before period", "Table 'X'", "Table 'X'");
    row("empty", "", "");
    // The tool's own words are the sentence itself: nothing is folded away and no period is added.
    QTest::newRow("bang, own words") << QString::fromUtf8("日期格式錯誤.!")
                                     << QString::fromUtf8("日期格式錯誤.!") << QString() << true;
    QTest::newRow("chinese, own words")
        << QString::fromUtf8("資料錯誤：請重新輸入。")
        << QString::fromUtf8("資料錯誤：請重新輸入。") << QString() << true;
  }
  void errorBoxRule() {
    QFETCH(QString, message);
    QFETCH(QString, sentence);
    QFETCH(QString, details);
    QFETCH(bool, own);
    const std::string text = message.toStdString();
    // The tool's own words come as a Said; everything else as the driver's error.
    form->guarded([&] {
      // The exception's type alone decides how the text is shown, not its language or content.
      // guarded() must catch both kinds, or the exception would leave the test.
      if (own) throw kestrane::Said(text);
      throw kestrane::db::DbError(text);
    });
    QCOMPARE(
        dialogs.shown,
        (std::vector<Shown>{{"error", kTitle, sentence.toStdString(), details.toStdString()}}));
    // The window goes on: the next handler runs as usual.
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    // One error box, then two from the click: the input box, which gives back its default as no
    // answer is queued, and the warning about that date.
    QCOMPARE(dialogs.shown.size(), std::size_t{3});  // the archive asks for its date
    QCOMPARE(dialogs.shown.back().kind, std::string("warning"));
  }

  void restoreButtonErrorReachesTheBox() {
    // With triggers to restore and no reachable database, the handler's error is shown.
    form->openStore().suspendedTriggers() = {"TRG_SAL "};
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The click returns before the restore has ended, so the test waits for actionEnded and reads
    // the boxes after that. Checking at once would race with the work.
    QSignalSpy ended(form.get(), &TFormKestrane::actionEnded);  // the restore works beside
    QVERIFY(ended.wait());
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    QCOMPARE(dialogs.shown[0].kind, std::string("error"));
    QCOMPARE(dialogs.shown[0].caption, kTitle);
    QCOMPARE(dialogs.shown[0].text, kNoSettingsSentence);
    QCOMPARE(dialogs.shown[0].details, kNoSettingsDetails);
  }

  // The order of checks shows in the warnings: "2004-12-31" names a real day but fails on its
  // form, while "2004/02/30" has the right form and fails on the calendar, so its warning names
  // the date. An empty answer fails on its form.
  void archiveAsksForADateTheEditDoesNotHold_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("warning");
    QTest::newRow("cancel") << "" << QString::fromStdString(kBadForm);
    QTest::newRow("no such day") << "2004/02/30" << QString::fromStdString(noSuchDay("2004/02/30"));
    QTest::newRow("not a date") << "2004-12-31" << QString::fromStdString(kBadForm);
  }
  void archiveAsksForADateTheEditDoesNotHold() {
    QFETCH(QString, answer);
    QFETCH(QString, warning);
    dialogs.answers = {answer.toStdString()};
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    const Shown ask{"input", "INPUT", "封存的期末日期 (yyyy/mm/dd)"};
    const Shown bad{"warning", "", warning.toStdString()};
    QCOMPARE(dialogs.shown, (std::vector<Shown>{ask, bad}));
    verifyUntouched();
  }

  void archiveWithoutSettingsShowsTheConnectError() {
    // With a full date in the edit no input box comes first, so the failed connection is the only
    // thing shown. The events go straight to the edit, which need not be visible for this.
    typing("20041231").simulate(form->MaskEdit1);
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    QCOMPARE(dialogs.shown,
             (std::vector<Shown>{{"error", kTitle, kNoSettingsSentence, kNoSettingsDetails}}));
    verifyUntouched();
  }

  void buttonsWithoutAction_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("4") << "SpeedButton4";
    QTest::newRow("5") << "SpeedButton5";
  }
  void buttonsWithoutAction() {
    QFETCH(QString, button);
    showActive();
    // Ticks can be set and taken off by hand. The row is left unticked, so that verifyUntouched()
    // can expect no ticked row after the button.
    form->CheckListBox1->item(3)->setCheckState(Qt::Checked);
    form->CheckListBox1->item(3)->setCheckState(Qt::Unchecked);  // by hand, both ways
    QTest::mouseClick(form->findChild<QToolButton*>(button), Qt::LeftButton);
    QVERIFY(dialogs.shown.empty());
    QVERIFY(!form->isMinimized());
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
    verifyUntouched();
  }

  // The rows go through the checks in turn: form, then calendar, then range. 2004/02/30 has the
  // right form but 2004 has only 29 days in February; year 0000 is reported as out of range and
  // not as a missing day.
  void badDateWarnsAndStops_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");
    auto row = [](const char* name, const char* typed, const std::string& warning) {
      QTest::newRow(name) << typed << QString::fromStdString(warning);
    };
    row("untouched", "", kBadForm);
    row("year only", "2004", kBadForm);
    row("year and month", "200412", kBadForm);
    row("day missing one digit", "2004123", kBadForm);
    row("no such day", "20040230", noSuchDay("2004/02/30"));
    row("no such month", "20041301", noSuchDay("2004/13/01"));
    row("year zero", "00001231", kOutOfRange);
    row("no next day", "99991231", kOutOfRange);
  }
  void badDateWarnsAndStops() {
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    showActive();
    QTest::keyClicks(form->MaskEdit1, typed);
    // A speed button takes no focus, so the edit is not left and its own mask error stays away.
    // Even with nothing typed, the date warning is the only box.
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QCOMPARE(dialogs.shown, (std::vector<Shown>{{"warning", "", warning.toStdString()}}));
    verifyUntouched();
  }

  // An empty month or day position compares wrongly with the stored dates: refused like an
  // incomplete date, although the edit reads back ten characters.
  void innerBlankDateIsRefused() {
    showActive();
    QTest::keyClicks(form->MaskEdit1, "20041");
    QTest::keyClick(form->MaskEdit1, Qt::Key_Right);
    QTest::keyClicks(form->MaskEdit1, "31");
    QCOMPARE(form->MaskEdit1->maskedText(), QString("2004/1 /31"));
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QCOMPARE(dialogs.shown, (std::vector<Shown>{{"warning", "", kBadForm}}));
    verifyUntouched();
  }

  void resetHandOff() {
    showActive();
    QTest::mouseClick(form->SpeedButton7, Qt::LeftButton);
    QVERIFY(form->isMinimized());
    QCOMPARE(started, std::vector<std::string>{"/opt/kestrane/Corvane.exe 0 1"});
    QVERIFY(form->Timer1->isActive());
    QCOMPARE(form->Timer1->interval(), 3000);
    // Kept to compare after the second click: the same id shows that the running timer was not
    // replaced by a new one.
    const int timerId = form->Timer1->timerId();

    // Restored by hand, clicked again: a second start, and the timer keeps its count.
    form->showNormal();
    QTest::mouseClick(form->SpeedButton7, Qt::LeftButton);
    QVERIFY(form->isMinimized());
    QCOMPARE(started.size(), std::size_t{2});
    QCOMPARE(form->Timer1->timerId(), timerId);

    resetWindowThere = true;
    // Called directly, so the test need not wait three seconds for the timer. As long as the other
    // program's window exists, the form stays minimized and goes on polling.
    form->pollResetProgram();
    QVERIFY(form->isMinimized());
    QVERIFY(form->Timer1->isActive());

    resetWindowThere = false;
    // The other window is gone: this poll brings the form back and stops the timer.
    form->pollResetProgram();
    QVERIFY(!form->isMinimized());
    QVERIFY(!form->Timer1->isActive());
    QVERIFY(dialogs.shown.empty());
  }

  // The captions of the first two boxes are fixed by the box itself; the error box shows the one
  // its caller passes, here "kestrane".
  void qtDialogBoxes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::newRow("warning") << "warning"
                             << "Warning" << int(QMessageBox::Warning);
    QTest::newRow("information") << "information"
                                 << "Information" << int(QMessageBox::Information);
    QTest::newRow("error") << "error"
                           << "kestrane" << int(QMessageBox::Critical);
  }
  void qtDialogBoxes() {
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    kestrane::app::QtDialogs boxes(form.get());
    form->show();
    QString seenTitle, seenText;
    int seenIcon = -1;
    QList<QAbstractButton*> seenButtons;
    // Set up before the box is opened, since the call below does not return until the box is
    // closed. What the box showed is copied out, because it may not exist afterwards.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      seenTitle = box->windowTitle();
      seenText = box->text();
      seenIcon = box->icon();
      seenButtons = box->buttons();
      // value(0) gives a null pointer for an empty list, so a box without buttons fails the
      // comparison instead of reading past the end.
      QCOMPARE(box->standardButton(seenButtons.value(0)), QMessageBox::Ok);
      box->accept();
    });
    const std::string text = "請手動處理..!";
    if (kind == "warning") boxes.warning(text);
    if (kind == "information") boxes.information(text);
    if (kind == "error") boxes.error("kestrane", text);
    QCOMPARE(seenTitle, caption);
    QCOMPARE(seenText, QString::fromStdString(text));
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenButtons.size(), 1);
  }

  // The driver's text is in the box, folded under 「技術細節」: the sentence is what shows.
  void qtBoxFoldsTheDetails_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("warning") << "warning";
    QTest::newRow("information") << "information";
    QTest::newRow("error") << "error";
  }
  void qtBoxFoldsTheDetails() {
    QFETCH(QString, kind);
    kestrane::app::QtDialogs boxes(form.get());
    form->show();
    QString seenText, seenDetails;
    QStringList seenButtons;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      seenText = box->text();
      seenDetails = box->detailedText();
      for (QAbstractButton* button : box->buttons()) seenButtons << button->text();
      box->accept();
    });
    const std::string sentence = "找不到資料庫檔案：請確認路徑，再試一次。";
    const std::string details = "I/O error during \"open\" operation for file \"/x.fdb\".";
    if (kind == "warning") boxes.warning(sentence, details);
    if (kind == "information") boxes.information(sentence, details);
    if (kind == "error") boxes.error("kestrane", sentence, details);
    QCOMPARE(seenText, QString::fromStdString(sentence));
    QCOMPARE(seenDetails, QString::fromStdString(details));
    // The label asked for is the one for details still folded, so the button must offer to open
    // them: the box starts closed. detailedText() alone would not show that.
    QVERIFY2(seenButtons.contains(kestrane::app::technicalDetailsLabel(false)),
             qPrintable(seenButtons.join(" | ")));
  }

  // Enter and Escape close the report box; only its 開啟報表 button opens the report.
  void reportBoxKeys_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Enter") << "enter" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("開啟報表") << "open" << true;
  }
  void reportBoxKeys() {
    QFETCH(QString, answer);
    QFETCH(bool, opens);
    kestrane::app::QtDialogs boxes(form.get());
    form->show();
    // init() does not clear this list, so each row has to, or the URL from one row would be
    // counted in the next.
    openedUrls.clear();
    // Sends file addresses to urlOpened() instead of a browser. The handler is global to the
    // program and is taken back after the box has closed.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "urlOpened");
    bool stuck = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      // Becomes null by itself when the box is destroyed, which the later timer relies on.
      QPointer<QMessageBox> open(box);
      if (answer == "enter") QTest::keyClick(box, Qt::Key_Return);
      if (answer == "escape") QTest::keyClick(box, Qt::Key_Escape);
      if (answer == "open")
        for (QAbstractButton* button : box->buttons())
          if (button->text() == QString::fromUtf8("開啟報表")) button->click();
      // A key that did nothing leaves the box up: closed here so the test ends and fails.
      QTimer::singleShot(2000, [open, &stuck] {
        // This timer can fire after the test function has returned. The box is then gone or
        // hidden, so it leaves here, before touching the local variable stuck.
        if (!open || !open->isVisible()) return;
        stuck = true;
        open->done(0);
      });
    });
    boxes.showReport("/tmp/kestrane-report.html");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(!stuck);
    // For Enter and Escape this must be none: closing the box is not a request to open the report.
    QCOMPARE(openedUrls.size(), opens ? 1 : 0);
    if (opens) QCOMPARE(openedUrls[0].toLocalFile(), QStringLiteral("/tmp/kestrane-report.html"));
  }

 public slots:
  // Kept out of the private slots because Qt Test runs those as tests. It must remain a slot with
  // this name and a QUrl parameter, since the URL handler calls it by name.
  void urlOpened(const QUrl& url) { openedUrls << url; }

 private slots:
  // An emptied field confirmed with OK is an answer, the empty string; Cancel gives no answer at
  // all, even with "D" typed. The two must stay distinct.
  void qtInputBox_data() {
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::newRow("ok, edited") << true << "D"
                                << "D";
    QTest::newRow("ok, cleared") << true << ""
                                 << "";
    QTest::newRow("cancel: no answer") << false << "D"
                                       << "";
  }
  void qtInputBox() {
    QFETCH(bool, accept);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    kestrane::app::QtDialogs boxes(form.get());
    form->show();
    QString seenTitle, seenPrompt, seenDefault;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      seenTitle = box->windowTitle();
      seenPrompt = box->labelText();
      // Read before the new text is set, so it is the default the box opened with.
      seenDefault = box->textValue();
      box->setTextValue(typed);
      if (accept)
        box->accept();
      else
        box->reject();
    });
    // Blocks until the timer's function above has accepted or rejected the box.
    const std::optional<std::string> answer = boxes.inputBox("INPUT", "備份磁碟機", "C");
    QCOMPARE(seenTitle, QStringLiteral("INPUT"));
    QCOMPARE(seenPrompt, QString::fromUtf8("備份磁碟機"));
    QCOMPARE(seenDefault, QStringLiteral("C"));
    QCOMPARE(answer.has_value(), accept);
    if (answer) QCOMPARE(QString::fromStdString(*answer), result);
  }
};

// Supplies main() with the application object the widgets need and runs the private slots as
// tests. The moc file is included below because a class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
