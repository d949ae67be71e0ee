// One runner for the window's long work: a second start while one runs is refused at once
// (never waited for), the commands that start work are disabled meanwhile, and the quit
// question and the hand-over of archives read the same state.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app/voAbout.h"
#include "app/voDiskUsage.h"
#include "app/voDragOutData.h"
#include "app/voFileTable.h"
#include "app/voFileTableModel.h"
#include "app/voLevelIndicator.h"
#include "app/voNewArchive.h"
#include "app/voProgress.h"
#include "app/platform/UiLoader.h"
#include "app_test_support.h"
#include "common/safe_fs.h"

using namespace apptest;

namespace {

const QString kBusyWord = "Busy: try again when the running operation has ended.";

// Holds workers until the test opens it; opens by itself after a long deadline, so that a
// fault never hangs the run.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  int waiting = 0;

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
  }
  void open() {
    std::lock_guard lock(mutex);
    closed = false;
    changed.notify_all();
  }
  bool hasWaiter() {
    std::lock_guard lock(mutex);
    return waiting > 0;
  }
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.wait_for(lock, std::chrono::seconds(60), [this] { return !closed; });
    --waiting;
  }
};

// Archives that exist only in the test: "/t/gate.zip" holds /a.txt and /b.txt, whose
// extraction passes the gate first; "/t/endless.tar" lists for a minute unless its listing is
// stopped through the progress callback, as a long member of a compressed tar does.
class TestEngine : public vo_archive_handler {
 public:
  TestEngine(Gate& gate, bool endless) : gate_(gate), endless_(endless) {}
  bool open(const std::string& path) override { return path == (endless_ ? "/t/endless.tar" : "/t/gate.zip"); }
  void load_entries() override {
    clear_failure();
    entries = {vo_archive_entry(0, "/a.txt", 2, 1700000000, false, false),
               vo_archive_entry(1, "/b.txt", 2, 1700000000, false, false)};
    if (endless_) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < end) {
        if (!notify_progress(0, this, 0, 0, std::string())) {
          set_failure(vo_failure_kind::cancelled, vo_reason::cancelled);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    loaded = true;
  }
  bool extract_to_file(uint64_t index, const std::string& destination) override {
    gate_.pass();
    if (!notify_progress(1, this, 0, 1, destination)) return false;
    vortel::fs::AtomicFile file(destination, true);
    const char* data = index == 0 ? "a\n" : "b\n";
    return file.is_open() && file.write_all(data, 2) && file.commit();
  }

 private:
  Gate& gate_;
  bool endless_;
};

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot); }

QList<int> rowsNamed(AppDelegate& app, const QStringList& names) {
  QList<int> rows;
  const std::vector<voFileRow>& all = app.outlets._tableModel->rows();
  for (size_t i = 0; i < all.size(); ++i) {
    if (names.contains(all[i].name)) rows << int(i);
  }
  return rows;
}

// The quit question once it has come up over whichever window holds the keyboard, or null.
QMessageBox* quitQuestion(const QString& stop = "Stop and Quit") {
  QMessageBox* found = nullptr;
  (void)QTest::qWaitFor(
      [&found, &stop] {
        for (QWidget* widget : QApplication::allWidgets()) {
          auto* box = qobject_cast<QMessageBox*>(widget);
          if (!box || !box->isVisible()) continue;
          for (QAbstractButton* button : box->buttons()) {
            if (button->text() == stop) found = box;
          }
        }
        return found != nullptr;
      },
      5000);
  return found;
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

}  // namespace

class RunnerTest : public QObject {
  Q_OBJECT
  Gate gate_;
  QStringList asked_;
  QList<QString> viewed_;
  int quits_ = 0;
  std::function<void()> duringQuestion_;

  std::unique_ptr<AppDelegate> makeApp(const QStringList& languages = {"en-US"}, ManualClock* clock = nullptr) {
    asked_.clear();
    viewed_.clear();
    quits_ = 0;
    duringQuestion_ = nullptr;
    auto app = std::make_unique<AppDelegate>([languages] { return languages; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->quitApplication = [this] { ++quits_; };
    app->openForViewing = [this](const QString& path, std::function<void()>) { viewed_ << path; };
    app->prompt = [this](const QString& title, const QString& message, const QString&, const QString&,
                         const QString&) {
      asked_ << title + "|" + message;
      if (duringQuestion_) duringQuestion_();
      return PromptAnswer{1000, true};
    };
    if (clock) clock->install(*app);
    app->makeEngine = [this](vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
      if (kind != kEngineZip && kind != kEngineTar) return make_engine(kind, delegate);
      std::unique_ptr<vo_archive_handler> engine = std::make_unique<TestEngine>(gate_, kind == kEngineTar);
      engine->delegate = delegate;
      engine->has_delegate = delegate != nullptr;
      return engine;
    };
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    return app;
  }

  // Opens the gated archive and waits until its listing has ended.
  void openGated(AppDelegate& app) {
    app.doOpenArchive("/t/gate.zip");
    QTRY_VERIFY_WITH_TIMEOUT(!app.workerRunning() && !app.session._populating && app.outlets._tableModel->rowCount() == 2, 20000);
  }

  // Waits until the runner is idle with nothing of the operation left on the main queue.
  static void waitIdle(AppDelegate& app) {
    QTRY_VERIFY_WITH_TIMEOUT(!app.workerRunning() && !app.session._populating && !app.outlets._progress->showing(), 30000);
  }

 private slots:
  void init() { gate_.open(); }

  // While an operation runs (a drag's copies without a sheet, an extraction with one), every
  // other start is refused at once: the commands are disabled, a view from the table's keys or
  // a double-click says so in the status line, and a start made anyway never runs, also not
  // after the first has ended. Nothing waits in a nested event loop for the first to end.
  void secondStartIsRefused_data() {
    QTest::addColumn<bool>("withSheet");
    QTest::newRow("drag copies") << false;
    QTest::newRow("operation with its sheet") << true;
  }
  void secondStartIsRefused() {
    QFETCH(bool, withSheet);
    auto app = makeApp();
    openGated(*app);
    const QString status = app->outlets.lblStatusbar->text();
    QTemporaryDir dest;
    gate_.close();
    // Opens the gate however the test goes on: a fault below must not hang the run.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [this] { gate_.open(); });
    failsafe.start(15000);
    std::unique_ptr<voDragOutData> drag;
    if (withSheet) {
      app->startOperation(makeWindowTask(*app, [this, app = app.get()](WindowOperation&) {
        app->showProgress();
        gate_.pass();
        app->hideProgress();
      }));
      QTRY_VERIFY(app->outlets._progress->showing());
    } else {
      drag.reset(app->dragDataForRows(rowsNamed(*app, {"a.txt"})));
      QVERIFY(drag);
      QVERIFY(!app->outlets._progress->showing());
    }
    QTRY_VERIFY(gate_.hasWaiter());
    QVERIFY(app->workerRunning());
    for (QAction* item : {app->outlets.tbtnExtractAll.data(), app->outlets.tbtnExtractSelected.data(), app->outlets.tbtnOpenArchive.data(),
                          app->outlets.tbtnNewArchive.data(), app->outlets.miOpen.data(), app->outlets.miClose.data()}) {
      QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
    }

    // Each way in, tried from inside a later pass of the event loop, returns at once.
    bool bodyRan = false;
    QElapsedTimer took;
    took.start();
    app->tvFileListDoubleClicked(rowsNamed(*app, {"b.txt"}).value(0));
    app->startWorker([&bodyRan] { bodyRan = true; });
    QVERIFY(!app->dragDataForRows(rowsNamed(*app, {"b.txt"})));
    QVERIFY2(took.elapsed() < 5000, "a start waited for the running operation");
    QCOMPARE(app->outlets.lblStatusbar->text(), kBusyWord);

    if (drag) drag->notDropped();
    gate_.open();
    waitIdle(*app);
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), status);
    QVERIFY(app->outlets.tbtnExtractAll->isEnabled());
    QVERIFY(app->outlets.miOpen->isEnabled());
    QVERIFY(!bodyRan);
    QVERIFY(viewed_.isEmpty());
    closeWindow(*app);
  }

  // A start from inside a running operation's question, and from inside its progress sheet,
  // is refused without touching the running operation, which ends as it would have.
  void startFromInsideARunningOperation() {
    auto app = makeApp();
    openGated(*app);
    QTemporaryDir dest;
    const QString folder = QDir(dest.path()).canonicalPath();
    writeFile(folder + "/a.txt", "old\n");
    int refusedInQuestion = 0;
    duringQuestion_ = [&] {
      const bool before = app->workerRunning();
      app->tvFileListDoubleClicked(rowsNamed(*app, {"b.txt"}).value(0));
      app->startWorker([] {});
      app->outlets.tbtnExtractAll->trigger();
      if (before && app->workerRunning() && app->outlets.lblStatusbar->text() == kBusyWord) ++refusedInQuestion;
    };
    int refusedInProgress = 0;
    QTimer whileShowing;
    QObject::connect(&whileShowing, &QTimer::timeout, [&] {
      if (!app->outlets._progress->showing() || refusedInProgress > 0) return;
      app->startWorker([] {});
      app->tvFileListDoubleClicked(rowsNamed(*app, {"b.txt"}).value(0));
      if (app->workerRunning()) ++refusedInProgress;
    });
    whileShowing.start(5);
    gate_.close();
    QTimer::singleShot(15000, [this] { gate_.open(); });
    app->tbtnExtractAllClicked();
    QFileDialog* panel = nullptr;
    QTRY_VERIFY((panel = app->outlets.window->findChild<QFileDialog*>()) && panel->isVisible());
    panel->setDirectory(folder);
    QMetaObject::invokeMethod(panel, "accept");
    QTRY_VERIFY(gate_.hasWaiter());
    QTRY_VERIFY(refusedInProgress > 0);
    gate_.open();
    waitIdle(*app);
    whileShowing.stop();
    QCOMPARE(asked_.size(), 1);  // the question about a.txt
    QCOMPARE(refusedInQuestion, 1);
    QCOMPARE(readFile(folder + "/a.txt"), QByteArray("a\n"));
    QCOMPARE(readFile(folder + "/b.txt"), QByteArray("b\n"));
    QVERIFY(viewed_.isEmpty());
    QVERIFY(!app->outlets.window->findChild<QFileDialog*>());
    closeWindow(*app);
  }

  // A folder chosen for an extraction while a drop's direct save is under way is not taken
  // silently: Extract All is disabled meanwhile, and a choice that arrives all the same is
  // answered with an alert; the direct save still writes its rows.
  void extractionChosenDuringADirectSave() {
    auto app = makeApp();
    QByteArray written;
    app->directSaveDestination = [&written] { return written; };
    openGated(*app);
    QTemporaryDir target, chosen;
    const QString saveFolder = QDir(target.path()).canonicalPath();
    gate_.close();
    QTimer::singleShot(15000, [this] { gate_.open(); });
    std::unique_ptr<voDragOutData> drag(app->dragDataForRows(rowsNamed(*app, {"a.txt"})));
    QVERIFY(drag);
    drag->dropped();
    written = QUrl::fromLocalFile(saveFolder + "/a.txt").toEncoded();
    QCOMPARE(drag->data("XdndDirectSave0"), QByteArray("S"));
    drag.reset();
    QTRY_VERIFY(gate_.hasWaiter());
    QVERIFY(!app->outlets.tbtnExtractAll->isEnabled());
    // As if the panel had been opened just before: its folder comes while the save runs.
    app->tbtnExtractAllClicked();
    QFileDialog* panel = nullptr;
    QTRY_VERIFY((panel = app->outlets.window->findChild<QFileDialog*>()) && panel->isVisible());
    panel->setDirectory(chosen.path());
    QMetaObject::invokeMethod(panel, "accept");
    QCOMPARE(acceptAlert(*app), "Nothing was extracted|" + kBusyWord);
    gate_.open();
    QTRY_VERIFY_WITH_TIMEOUT(filesIn(saveFolder) == QStringList{"a.txt"}, 20000);
    waitIdle(*app);
    QVERIFY(filesIn(chosen.path()).isEmpty());
    closeWindow(*app);
  }

  // An archive handed over while a sheet or another window is up opens once it has gone, as
  // one handed over during an operation does.
  void handOverWaitsForTheWindowInTheWay_data() {
    QTest::addColumn<QString>("inTheWay");
    QTest::newRow("new-archive window") << "new";
    QTest::newRow("About") << "about";
    QTest::newRow("Disk Usage") << "disk";
    QTest::newRow("Open panel") << "panel";
  }
  void handOverWaitsForTheWindowInTheWay() {
    QFETCH(QString, inTheWay);
    ManualClock clock;
    auto app = makeApp({"en-US"}, &clock);
    const QString path = "/t/gate.zip";
    std::function<void()> takeAway;
    if (inTheWay == "new") {
      app->tbtnNewArchiveClicked();
      QVERIFY(app->outlets._newarch->showing());
      takeAway = [&app] { app->outlets._newarch->btnCancelClicked(); };
    } else if (inTheWay == "about") {
      app->miAboutClicked();
      QVERIFY(app->outlets._about->showing());
      takeAway = [&app] { app->outlets._about->hideModal(); };
    } else if (inTheWay == "disk") {
      app->btnManageDiskUsageClicked();
      QTRY_VERIFY(app->outlets._du->showing());
      takeAway = [&app] { app->outlets._du->hideModal(); };
    } else {
      showOpenPanel(*app);
      takeAway = [&app] { closePanels(*app); };
    }
    app->handOver({path});
    clock.advance(1000);  // past the desktop's opening delay
    QVERIFY(app->session._currentArchive.isEmpty());
    takeAway();
    // The open is due once the window has noticed that nothing is in the way.
    QTRY_VERIFY([&] {
      clock.advance(1000);
      return !app->session._currentArchive.isEmpty();
    }());
    QTRY_VERIFY_WITH_TIMEOUT(app->session._currentArchive == path && !app->session._populating && !app->workerRunning(), 20000);
    QTRY_COMPARE(app->outlets._tableModel->rowCount(), 2);
    closeWindow(*app);
  }

  // Quitting while the new-archive window writes its archive asks first, from the menu, the
  // keyboard's Quit over that window and the main window's close; Stop and Quit stops the
  // writing, which leaves no archive behind.
  void quitDuringACreation() {
    auto app = makeApp();
    QTemporaryDir dir;
    const QString input = dir.filePath("input.txt");
    writeFile(input, "some words\n");
    const QString output = dir.filePath("made.zip");
    voNewArchive& sheet = *app->outlets._newarch;
    sheet.chooseSavePath = [output](QWidget*, const QString&, const QString&) { return output; };
    sheet.informModal = [](const QString&, const QString&) {};
    sheet.creationDelay = std::chrono::milliseconds(1500);
    app->tbtnNewArchiveClicked();
    sheet.uiAddFiles({input});
    QTRY_VERIFY(!sheet.busy() && sheet._tableModel->rowCount() == 1);
    QAction* quit = requireOutlet<QAction>(app->outlets.mainMenu, "miQuit");
    QVERIFY(sheet.window()->actions().contains(quit));

    sheet.btnCreateClicked();
    QVERIFY(sheet.busy());
    QVERIFY(app->workerRunning());
    QVERIFY(sheet._progress->window()->actions().contains(quit));
    app->outlets.window->close();
    QPointer<QMessageBox> box = quitQuestion();
    QVERIFY(box);
    QVERIFY(app->outlets.window->isVisible());
    box->defaultButton()->click();  // Keep Working
    QTRY_VERIFY(!box || !box->isVisible());
    quit->trigger();
    box = quitQuestion();
    QVERIFY(box);
    QCOMPARE(quits_, 0);
    buttonNamed(box, "Stop and Quit")->click();
    QCOMPARE(quits_, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!app->workerRunning(), 20000);
    QVERIFY(!QFileInfo::exists(output));
    closeWindow(*app);
  }

  // Stop and Quit during a listing stops the listing at its next progress report instead of
  // waiting for its end.
  void stopAndQuitDuringAListing() {
    auto app = makeApp();
    app->doOpenArchive("/t/endless.tar");
    QTRY_VERIFY(app->outlets._progress->showing());
    app->requestQuit();
    QMessageBox* box = quitQuestion();
    QVERIFY(box);
    buttonNamed(box, "Stop and Quit")->click();
    QCOMPARE(quits_, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!app->workerRunning() && !app->session._populating, 15000);
    closeWindow(*app);
  }

  // The quit question goes once the operation it asks about has ended, and the quit asked for
  // goes ahead. Its buttons say what they do, in English and in German.
  void quitQuestionFollowsTheOperation_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("keep");
    QTest::addColumn<QString>("stop");
    QTest::newRow("English") << "en-US" << "Keep Working" << "Stop and Quit";
    QTest::newRow("German") << "de-DE" << "Weiterarbeiten" << "Anhalten und beenden";
  }
  void quitQuestionFollowsTheOperation() {
    QFETCH(QString, language);
    QFETCH(QString, keep);
    QFETCH(QString, stop);
    auto app = makeApp({language});
    gate_.close();
    QTimer::singleShot(15000, [this] { gate_.open(); });
    app->startOperation(makeWindowTask(*app, [this](WindowOperation&) { gate_.pass(); }));
    QTRY_VERIFY(gate_.hasWaiter());
    app->requestQuit();
    QMessageBox* box = quitQuestion(stop);
    QVERIFY(box);
    QStringList buttons;
    for (QAbstractButton* button : box->buttons()) buttons << button->text();
    const QString byDefault = box->defaultButton()->text();
    QPointer<QMessageBox> question = box;
    gate_.open();
    QTRY_VERIFY(!question || !question->isVisible());
    QTRY_COMPARE(quits_, 1);
    QStringList expected{keep, stop};
    buttons.sort();
    expected.sort();
    QCOMPARE(buttons, expected);
    QCOMPARE(byDefault, keep);
    closeWindow(*app);
  }

  // The layouts make the windows' own widget classes, which the application registers, and
  // only where a layout names them.
  void layoutsMakeTheWindowsOwnWidgets() {
    auto app = makeApp();
    QVERIFY(dynamic_cast<voFileTable*>(app->outlets.tvFileList.data()));
    QVERIFY(!dynamic_cast<voFileTable*>(app->outlets._newarch->tvFileList));
    QVERIFY(app->outlets.window->findChild<voLevelIndicator*>());
    closeWindow(*app);
  }

  // Quitting while an operation runs and another waits to follow it: the quit work stops the
  // running one, drops the follower and leaves no thread behind to be destroyed unjoined.
  void quitWithAnOperationRunningAndOneWaiting() {
    auto app = makeApp();
    std::atomic<bool> stopped{false}, followed{false};
    QVERIFY(app->startOperation(makeWindowTask(*app, [&stopped](WindowOperation& operation) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!operation.cancelled() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      stopped = operation.cancelled();
    })));
    QVERIFY(app->runner().startNext(std::make_shared<TaskOperation>(app->clock, [&followed] { followed = true; })));
    QVERIFY(!app->startOperation(std::make_shared<TaskOperation>(app->clock, [] {})));
    app->applicationWillTerminate();
    QVERIFY(stopped);
    QVERIFY(!followed);
    QVERIFY(!app->workerRunning());
    closeWindow(*app);
  }

 private:
  static void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
  }
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

QTEST_MAIN(RunnerTest)
#include "runner_test.moc"
