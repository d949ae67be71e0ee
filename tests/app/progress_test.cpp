/*
 * Tests the progress sheet, the main-thread queue and how engine callbacks for progress, passwords
 * and missing parts reach the window. Each test builds its own AppDelegate over one shared, shown
 * main window. Time is driven by hand: either a lambda over a local counter, or
 * apptest::ManualClock, whose timed actions only run when advance reaches them. Work posted to the
 * main queue runs only while events are processed, so tests either drain it with drainMainQueue or
 * wait with QTRY macros. FakeEngine counts closes and can run a hook at the moment of closing.
 */
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <future>
#include <thread>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app_test_support.h"
#include "app/voProgress.h"
#include "app/platform/MainQueue.h"

namespace {

// An engine that records what the application does to it.
class FakeEngine : public vo_archive_handler {
 public:
  // Counts each call and runs onClose, if set, before reporting success. The tests read `closed`
  // to see whether the application closed this engine, and use onClose to record what held at that
  // moment.
  bool close() override {
    ++closed;
    if (onClose) onClose();
    return true;
  }
  int closed = 0;
  std::function<void()> onClose;
};

// Answers the next application-modal dialog that comes up: types `text` into a password
// question and accepts it, or rejects when `text` is null.
void answerNextPrompt(const QString& text) {
  // Polls every 10 ms and acts only once a QInputDialog is the active modal widget. So it can be
  // armed before the code that opens the dialog runs, whether that code is on a worker or the GUI
  // thread.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, text] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->deleteLater();
    // This check runs inside the timer's lambda, so a failing QCOMPARE returns from the lambda
    // only.
    QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
    // A null QString rejects, while an empty non-null one accepts an empty answer, as the third
    // case of passwordFromWorkerAndGuiThread does.
    if (text.isNull()) {
      dialog->reject();
    } else {
      dialog->setTextValue(text);
      dialog->accept();
    }
  });
  timer->start(10);
}

void drainMainQueue() {
  // Five rounds give items posted by earlier items their turn as well. It is a fixed count, not a
  // wait until the queue is empty.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

class ProgressTest : public QObject {
  Q_OBJECT
  QMainWindow mainWindow_;

  // The language list holds only en-US, and the shared main window becomes the app's window, so
  // the sheet and alerts have a parent to attach to.
  std::unique_ptr<AppDelegate> makeApp() {
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"en-US"}; });
    app->outlets.window = &mainWindow_;
    return app;
  }

 private slots:
  // Shown once for all tests, since the sheet is shown over it and alerts are looked for among its
  // children.
  void initTestCase() { mainWindow_.show(); }

  void sheetValueRules() {
    auto app = makeApp();
    voProgress& sheet = *app->outlets._progress;
    sheet.showModal(&mainWindow_, true);
    QVERIFY(sheet.showing());
    QVERIFY(sheet.window()->isVisible());
    sheet.reset();
    QProgressBar* bar = sheet.piProgress;

    sheet.setProgress("Status", "Sub", 40, true);
    QCOMPARE(bar->value(), 40);
    QVERIFY(!sheet.btnCancel->isHidden());
    sheet.setProgress("Status 2", "Sub 2", -1, false);  // texts and Cancel change, the bar does not
    QCOMPARE(bar->value(), 40);
    QCOMPARE(sheet.lblStatus->text(), QString("Status 2"));
    QCOMPARE(sheet.lblSubStatus->text(), QString("Sub 2"));
    QVERIFY(sheet.btnCancel->isHidden());
    // Values above 100 switch the bar to indeterminate (maximum 0). A -1 leaves it as it was, and
    // only an in-range value such as 100 brings back the 0..100 range.
    sheet.setProgress("S", "", 101, false);
    QCOMPARE(bar->maximum(), 0);  // indeterminate
    sheet.setProgress("S", "", 150, false);
    QCOMPARE(bar->maximum(), 0);
    sheet.setProgress("S", "", -1, false);
    QCOMPARE(bar->maximum(), 0);
    sheet.setProgress("S", "", 100, false);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 100);
    sheet.setProgress("S", "", -7, false);  // clamped, never below the bar's range
    QCOMPARE(bar->value(), 0);

    // Cancel: the flag for the workers, the button disabled; reset clears both.
    sheet.setProgress("S", "", 5, true);
    // A real click goes through the button's signal, so the connection is covered as well as the
    // handler.
    QTest::mouseClick(sheet.btnCancel, Qt::LeftButton);
    QVERIFY(sheet.userCancelled());
    QVERIFY(!sheet.btnCancel->isEnabled());
    sheet.reset();
    QVERIFY(!sheet.userCancelled());
    QVERIFY(sheet.btnCancel->isEnabled());
    QVERIFY(sheet.btnCancel->isHidden());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(sheet.lblSubStatus->text(), QString(""));
    QCOMPARE(sheet.lblStatus->text(), QString("S"));

    // Escape does not take the sheet away while it is meant to show.
    QTest::keyClick(sheet.window(), Qt::Key_Escape);
    QVERIFY(sheet.window()->isVisible());
    // showing() turns false at once, but the window may close later, hence QTRY. The second call
    // checks that hiding an already hidden sheet goes through.
    sheet.hideModal();
    QVERIFY(!sheet.showing());
    QTRY_VERIFY(!sheet.window()->isVisible());
    sheet.hideModal();
  }

  void showUpdateHideInOrder() {
    auto app = makeApp();
    QAction open("Open");
    app->outlets.miOpen = &open;
    WindowOperation operation(*app);
    // An operation's own progress call records whether Cancel is offered, even before any sheet
    // shows.
    operation.setProgress("dropped", "", 50, true);
    QVERIFY(operation._canCancel);
    // Two shows and two hides in a row. The app's flag changes at once, while the sheet itself
    // changes only once the main queue runs, and Open stays disabled while the sheet is up.
    app->showProgress();
    app->showProgress();
    QVERIFY(app->outlets._progress_showing);
    app->setProgress("Working", "item", 30, false);
    QVERIFY(!app->outlets._progress->showing());  // not before the queue runs
    QTRY_VERIFY(app->outlets._progress->showing());
    QTRY_COMPARE(app->outlets._progress->lblStatus->text(), QString("Working"));
    QCOMPARE(app->outlets._progress->piProgress->value(), 30);
    QVERIFY(!open.isEnabled());
    app->hideProgress();
    app->hideProgress();
    QTRY_VERIFY(!app->outlets._progress->showing());
    QVERIFY(open.isEnabled());
  }

  void mainQueueWaitsForNestedLoops() {
    QStringList order;
    MainQueue::instance().post(qApp, [&order] {
      order << "first begins";
      QEventLoop nested;
      QTimer::singleShot(50, &nested, &QEventLoop::quit);
      nested.exec();
      order << "first ends";
    });
    // Both items are posted before either runs. The expected order shows the queue does not start
    // the second inside the first item's nested loop, although that loop processes events.
    std::thread worker([&order] { MainQueue::instance().post(qApp, [&order] { order << "second"; }); });
    worker.join();
    QTRY_COMPARE(order, (QStringList{"first begins", "first ends", "second"}));
  }

  void engineProgressTexts() {
    auto app = makeApp();
    int64_t now = 1000;
    // Each report moves the clock by 400, enough to pass the throttle seen in throttleAndCancel,
    // so every report here reaches the sheet.
    app->clock = [&now] { return now; };
    WindowOperation operation(*app);
    app->showProgress();
    QTRY_VERIFY(app->outlets._progress->showing());
    voProgress& sheet = *app->outlets._progress;
    // The operation is the listener of the engine it drives.
    vo_archive_handler_delegate* delegate = &operation;
    FakeEngine engine;
    auto report = [&](uint32_t kind, uint64_t index, uint64_t max, const std::string& text) {
      now += 400;
      const bool goOn = delegate->on_archive_handler_progress(kind, &engine, index, max, text);
      drainMainQueue();
      return goOn;
    };

    operation._canCancel = true;
    QVERIFY(report(1, 0, 0, "a.txt"));
    QCOMPARE(sheet.lblStatus->text(), QString("Processing File (0%)"));
    QCOMPARE(sheet.lblSubStatus->text(), QString("a.txt"));
    QVERIFY(!sheet.btnCancel->isHidden());
    // The results fit index out of max+1, rounded down: 1 of 2 gives 50, 1 of 3 gives 33, and an
    // index past the end gives 100.
    report(1, 1, 1, "a.txt");
    QCOMPARE(sheet.lblStatus->text(), QString("Processing File (50%)"));
    QCOMPARE(sheet.piProgress->value(), 50);
    report(1, 1, 2, "a.txt");
    QCOMPARE(sheet.piProgress->value(), 33);
    // A maximum with all bits set neither divides by zero nor overflows.
    report(1, ~uint64_t{0}, ~uint64_t{0}, "huge");
    QCOMPARE(sheet.lblStatus->text(), QString("Processing File (99%)"));
    report(1, ~uint64_t{0}, 10, "past the end");
    QCOMPARE(sheet.piProgress->value(), 100);

    // Extracting three items, the second one.
    operation._multi_extract_mode = true;
    operation._multi_extract_current = 1;
    operation._multi_extract_total = 3;
    // The status counts files done, and the subtitle carries the item's own share, 2 of 9 shown as
    // 20%. With an empty name, the subtitle falls back to "File" and the current count.
    report(1, 2, 9, "dir/b.bin");
    QCOMPARE(sheet.lblStatus->text(), QString("Extracted 1 file"));
    QCOMPARE(sheet.lblSubStatus->text(), QString("dir/b.bin 20%"));
    QCOMPARE(sheet.piProgress->value(), 25);
    report(1, 2, 9, "");
    QCOMPARE(sheet.lblSubStatus->text(), QString("File 1 20%"));
    operation._multi_extract_current = 1234;
    operation._multi_extract_total = 5000;
    report(1, 100, 99, "c");
    QCOMPARE(sheet.lblSubStatus->text(), QString("c"));  // no suffix at 100 %
    QVERIFY(sheet.lblStatus->text().startsWith("Extracted 1"));
    operation._multi_extract_mode = false;

    // Encrypting: indeterminate, no Cancel, and the flag stays off.
    report(2, 5, 10, "x");
    QCOMPARE(sheet.lblStatus->text(), QString("Encrypting Archive ..."));
    QCOMPARE(sheet.lblSubStatus->text(), QString("This may take a while, do not exit Vortel."));
    QCOMPARE(sheet.piProgress->maximum(), 0);
    QVERIFY(sheet.btnCancel->isHidden());
    // Turned off here although it was set true before the first report.
    QVERIFY(!operation._canCancel);

    // Listing reports show nothing and never read the cancel flag.
    report(0, 1, 2, "listing");
    QCOMPARE(sheet.lblStatus->text(), QString("Encrypting Archive ..."));
  }

  void throttleAndCancel() {
    auto app = makeApp();
    int64_t now = 0;
    app->clock = [&now] { return now; };
    // The window's running operation, its reports made here on its behalf.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The task blocks on the shared future, so the operation stays the running one until release
    // is set at the end, and running->wait() then joins it.
    std::shared_ptr<WindowOperation> running = makeWindowTask(*app, [released](WindowOperation&) { released.wait(); });
    app->startOperation(running);
    app->showProgress();
    QTRY_VERIFY(app->outlets._progress->showing());
    voProgress& sheet = *app->outlets._progress;
    FakeEngine engine;
    auto report = [&](int64_t at, const std::string& text) {
      now = at;
      const bool goOn = running->on_archive_handler_progress(1, &engine, 1, 3, text);
      drainMainQueue();
      return goOn;
    };
    QVERIFY(report(399, "too soon after the start"));  // 0 counts as the last update
    QCOMPARE(sheet.lblSubStatus->text(), QString(""));
    // 400 after the start at 0 is let through. 500 is only 100 after it and is dropped.
    QVERIFY(report(400, "first"));
    QCOMPARE(sheet.lblSubStatus->text(), QString("first"));
    report(500, "second");
    QCOMPARE(sheet.lblSubStatus->text(), QString("first"));
    sheet.btnCancelClicked();
    QVERIFY(!report(600, "third"));  // throttled, but the cancel still reaches the engine
    QCOMPARE(sheet.lblSubStatus->text(), QString("first"));
    // 800 is 400 after the last shown update at 400, so it shows. The result stays false because
    // the cancel is still set.
    QVERIFY(!report(800, "fourth"));
    QCOMPARE(sheet.lblSubStatus->text(), QString("fourth"));
    QVERIFY(!running->on_archive_handler_progress(0, &engine, 0, 0, "listing"));  // a listing stops too
    release.set_value();
    running->wait();
  }

  void passwordFromWorkerAndGuiThread() {
    auto app = makeApp();
    FakeEngine engine;
    engine.password = "stale";

    answerNextPrompt("sécret");
    std::atomic<bool> done{false};
    // From a worker, the request blocks until the GUI thread has shown and answered the dialog, so
    // done is polled while events run. The answer replaces the stale password.
    std::thread worker([&] {
      app->engineDelegate()->on_archive_handler_password_requested(&engine);
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    worker.join();
    QCOMPARE(engine.password, std::string("sécret"));

    // A rejected question leaves an empty password, not the earlier one.
    answerNextPrompt(QString());
    app->engineDelegate()->on_archive_handler_password_requested(&engine);  // GUI thread: at once
    QCOMPARE(engine.password, std::string(""));

    answerNextPrompt("");
    engine.password = "stale";
    app->engineDelegate()->on_archive_handler_password_requested(&engine);
    QCOMPARE(engine.password, std::string(""));
  }

  void alertsAttachToTheRightWindow() {
    auto app = makeApp();
    apptest::ManualClock clock;
    clock.install(*app);
    QAction newArchive("New");
    newArchive.setEnabled(false);
    app->outlets.tbtnNewArchive = &newArchive;
    app->showProgress();
    app->alert("Title", "Message");
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = app->outlets._progress->window()->findChild<QMessageBox*>()));
    QCOMPARE(box->text(), QString("Title"));
    QCOMPARE(box->informativeText(), QString("Message"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    box->accept();
    // Accepting the box queues one timed action. New stays disabled at 999 and is enabled at 1000.
    QTRY_COMPARE(clock.pending(), size_t(1));
    clock.advance(999);
    drainMainQueue();
    QVERIFY(!newArchive.isEnabled());
    clock.advance(1);  // a second after dismissal
    QTRY_VERIFY(newArchive.isEnabled());

    // With the sheet hidden, the next alert goes to the main window instead.
    app->hideProgress();
    app->alert("Later", "On the main window");
    QTRY_VERIFY((box = mainWindow_.findChild<QMessageBox*>()));
    QCOMPARE(box->text(), QString("Later"));
    box->accept();
  }

  void missingPartClosesOnlyItsArchive() {
    auto app = makeApp();
    apptest::ManualClock clock;
    clock.install(*app);
    auto reporting = std::make_unique<FakeEngine>();
    FakeEngine* engine = reporting.get();
    // Handed over as the session's current archive, so the report below concerns the open one.
    app->useEngine(kEngineRar, std::move(reporting));
    const std::string text = "/home/user/set.part2.rar";
    app->engineDelegate()->on_archive_handler_part_missing(engine, text);
    QCOMPARE(app->session._multi_missing.load(), 1);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = mainWindow_.findChild<QMessageBox*>()));
    // The title uses only the file name of the reported path.
    QCOMPARE(box->text(), QString("set.part2.rar is a multipart archive"));
    QTRY_COMPARE(clock.pending(), size_t(1));
    // The close comes 2000 after the report, while the alert is still open.
    clock.advance(1999);
    QVERIFY(app->session._archive != nullptr);
    clock.advance(1);
    QVERIFY(app->session._archive == nullptr);  // without waiting for the alert
    QCOMPARE(app->session._file_open, 0);
    box->accept();

    // A report about an archive that has since been replaced closes nothing.
    auto other = std::make_unique<FakeEngine>();
    size_t delayed = clock.pending();
    // Reported by an engine that is not current. The current one is then replaced before the delay
    // runs out, and at 2600 nothing has been closed.
    app->engineDelegate()->on_archive_handler_part_missing(other.get(), text);
    app->useEngine(kEngineZip, std::make_unique<FakeEngine>());
    auto current = static_cast<FakeEngine*>(app->session._archive);
    QTRY_COMPARE(clock.pending(), delayed + 1);
    clock.advance(2600);
    QCOMPARE(app->session._archive, current);
    QCOMPARE(current->closed, 0);

    // Under a running worker the close waits for the worker to end before closing the engine.
    std::atomic<bool> workerDone{false};
    std::atomic<bool> closedBeforeWorkerEnded{false};
    current->onClose = [&] { closedBeforeWorkerEnded = !workerDone; };
    std::promise<void> release;
    app->startWorker([&workerDone, released = release.get_future().share()] {
      released.wait();
      workerDone = true;
    });
    delayed = clock.pending();
    app->engineDelegate()->on_archive_handler_part_missing(current, text);
    QTRY_COMPARE(clock.pending(), delayed + 1);
    // The worker is let go only once the close waits for it.
    QTimer::singleShot(0, [&release] { release.set_value(); });
    clock.advance(2000);
    QVERIFY(workerDone);
    QVERIFY(!closedBeforeWorkerEnded);
    // Dismisses any boxes left open so they do not outlast the test.
    for (QMessageBox* open : mainWindow_.findChildren<QMessageBox*>()) open->accept();
  }
};

// The widgets, dialogs and message boxes used here need a full QApplication.
QTEST_MAIN(ProgressTest)
#include "progress_test.moc"
