#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app/voProgress.h"
#include "app/platform/QuitSignals.h"
#include "app/platform/SingleInstance.h"
#include "app/platform/UiLoader.h"
#include "app_test_support.h"

namespace {

struct Started {
  QString program;
  QStringList arguments;
};

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

  // A delegate with its main window loaded, helpers recorded instead of run.
  std::unique_ptr<AppDelegate> makeApp(std::vector<Started>* started = nullptr,
                                       apptest::ManualClock* clock = nullptr) {
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"en-US"}; });
    if (clock) clock->install(*app);
    app->startProgram = [started](const QString& program, const QStringList& arguments) {
      if (started) started->push_back({program, arguments});
    };
    app->loadMainWindow();
    app->window->show();
    return app;
  }

  static void closeWindow(AppDelegate& app) { delete app.window.data(); }

  static QVariant stored(const QString& key) {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "vortel", "vortel").value(key);
  }

  // Starts the program itself, off screen, with its sockets in `runtime` and its settings in
  // `config`.
  static void startProgram(QProcess& program, const QString& runtime, const QString& config,
                           const QStringList& arguments = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", config);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(VORTEL_PROGRAM, arguments);
  }

  // Whether the program's start-up finished: the first-run settings are written then.
  static bool startedUp(const QString& config) {
    return QSettings(settingsFile(config), QSettings::IniFormat).contains("vortel.init");
  }
  static QString settingsFile(const QString& config) { return QDir(config).filePath("vortel/vortel.ini"); }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  void everyOutletInTheLayouts() {
    auto app = makeApp();
    auto* toolbar = app->window->findChild<QToolBar*>();
    QVERIFY(toolbar);
    QStringList items;
    for (QAction* action : toolbar->actions()) {
      if (!action->isSeparator()) items << action->objectName();
    }
    QCOMPARE(items, QStringList({"tbtnNewArchive", "tbtnOpenArchive", "tbtnSelectAll", "tbtnSelectNone",
                                 "tbtnExtractSelected", "tbtnExtractAll", "tbtnAdd", "tbtnDelete", "tbtnEncrypt",
                                 "tbtnInfo"}));
    for (QAction* action : toolbar->actions()) {
      if (!action->isSeparator()) QVERIFY2(!action->icon().isNull(), qPrintable(action->objectName()));
    }
    QVERIFY(app->window->menuBar() == app->mainMenu);
    QVERIFY(app->miOpen && app->miClose && app->lblStatusbar && app->pcArchive && app->tvFileList);
    QAbstractItemModel* model = app->tvFileList->model();
    QCOMPARE(model->columnCount(), 5);
    QStringList identifiers;
    for (int column = 0; column < 5; ++column) identifiers << model->headerData(column, Qt::Horizontal, Qt::UserRole).toString();
    QCOMPARE(identifiers, QStringList({"icon", "name", "date", "size", "kind"}));
    closeWindow(*app);
  }

  // First-run settings are written once; a later start keeps what the user changed.
  void startUp() {
    // Installed for this user: the program makes itself the handler of its types.
    QTemporaryDir data;
    QVERIFY(QDir(data.path()).mkpath("applications"));
    QFile desktopFile(data.filePath("applications/vortel.desktop"));
    QVERIFY(desktopFile.open(QIODevice::WriteOnly));
    desktopFile.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data.filePath("system")));
    std::vector<Started> started;
    auto app = makeApp(&started);
    app->applicationDidFinishLaunching();
    QCOMPARE(stored("vortel.init").toString(), QString("true"));
    QCOMPARE(stored("vortel.welcome").toString(), QString("true"));
    QCOMPARE(stored("vortel.file.action").toString(), QString("true"));
    QCOMPARE(stored("vortel.app.action").toString(), QString("false"));
    QVERIFY(app->_zip && app->_uni && app->_rar && app->_svenz);
    QCOMPARE(app->_zip->delegate, app->engineDelegate());
    QVERIFY(app->_svenz->has_delegate);
    QCOMPARE(app->_archive, nullptr);
    QCOMPARE(app->lblStatusbar->text(), QString("Welcome to Vortel!"));
    QCOMPARE(started.size(), size_t(1));
    QCOMPARE(started[0].program, QString("xdg-mime"));
    QCOMPARE(started[0].arguments.mid(0, 2), QStringList({"default", "vortel.desktop"}));
    QVERIFY(started[0].arguments.contains("application/zip"));
    QVERIFY(started[0].arguments.contains("application/x-7z-compressed"));
    closeWindow(*app);

    app->_hlp.setPref("vortel.welcome", false);
    auto second = makeApp();
    second->applicationDidFinishLaunching();
    QCOMPARE(stored("vortel.welcome").toString(), QString("false"));
    closeWindow(*second);
  }

  void germanWindow() {
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"de-DE"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    QCOMPARE(app->tbtnExtractAll->text(), QString("Alles entpacken"));
    QCOMPARE(app->miClose->text(), QString("Schließen"));
    QCOMPARE(app->tvFileList->model()->headerData(2, Qt::Horizontal).toString(), QString("Änderungsdatum"));
    QCOMPARE(app->lblStatusbar->text(), QString("Willkommen bei Vortel!"));
    closeWindow(*app);
  }

  void toolbarAndMenuStates() {
    auto app = makeApp();
    app->applicationDidFinishLaunching();
    QAction* miHelp = app->mainMenu->findChild<QAction*>("miHelp");
    // No archive.
    QVERIFY(app->tbtnNewArchive->isEnabled() && app->tbtnOpenArchive->isEnabled());
    for (QAction* item : {app->tbtnSelectAll, app->tbtnSelectNone, app->tbtnExtractSelected, app->tbtnExtractAll,
                          app->tbtnAdd, app->tbtnDelete, app->tbtnEncrypt, app->tbtnInfo}) {
      QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
    }
    QVERIFY(!app->validateMenuItem(app->miClose));
    QVERIFY(app->validateMenuItem(app->miOpen));
    QVERIFY(app->validateMenuItem(miHelp));

    // One archive open.
    apptest::pretendArchiveOpen(*app);
    app->setActionButtonsEnabled(true);
    QVERIFY(app->tbtnInfo->isEnabled() && app->tbtnSelectAll->isEnabled());
    QVERIFY(app->validateMenuItem(app->miClose));
    app->validateMenus();
    QVERIFY(app->miClose->isEnabled());

    // A sheet up: everything but Close is refused; so while the Open panel is up.
    app->_progress->showModal(app->window, false);
    QVERIFY(!app->validateMenuItem(app->miOpen));
    QVERIFY(!app->validateMenuItem(miHelp));
    QVERIFY(app->validateMenuItem(app->miClose));
    app->_progress->hideModal();
    apptest::showOpenPanel(*app);
    QVERIFY(!app->validateMenuItem(app->miOpen));
    QVERIFY(app->validateMenuItem(app->miClose));
    apptest::closePanels(*app);

    // A worker running: Close is disabled whatever else holds.
    std::promise<void> release;
    app->startWorker([released = release.get_future().share()] { released.wait(); });
    QVERIFY(!app->validateMenuItem(app->miClose));
    app->validateMenus();
    QVERIFY(!app->miClose->isEnabled());
    release.set_value();
    QTRY_VERIFY(!app->workerRunning());
    QVERIFY(app->validateMenuItem(app->miClose));
    app->miCloseClicked();
    closeWindow(*app);
  }

  void helpPage() {
    auto app = makeApp();
    app->webSite = "https://www.example.org";
    QUrl opened;
    app->openUrl = [&opened](const QUrl& url) { opened = url; };
    app->miHelpClicked();
    QVERIFY(opened.isValid());
    QVERIFY(opened.path().endsWith("/help_ng"));
    closeWindow(*app);
  }

  void quitDeletesTemporaryFiles() {
    auto app = makeApp();
    app->applicationDidFinishLaunching();
    QTemporaryDir folder;
    const QString kept = folder.filePath("viewed.txt");
    const QString gone = folder.filePath("already deleted.txt");
    for (const QString& path : {kept, gone}) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      app->_temporaryFiles << path;
    }
    QVERIFY(QFile::remove(gone));
    app->applicationWillTerminate();
    QVERIFY(!QFile::exists(kept));
    QVERIFY(app->_closing);
    QCOMPARE(app->_file_open, 0);
    QVERIFY(!app->_zip && !app->_uni && !app->_rar && !app->_svenz);
    QTest::qWait(50);
    QVERIFY(app->window->findChildren<QMessageBox*>().isEmpty());
    closeWindow(*app);
  }

  // While an operation runs, closing the window or quitting asks first whether to stop it, and
  // archives handed over meanwhile wait for its end, where the last one opens (both were
  // dropped for good).
  void busyWindowKeepsRequests() {
    auto app = makeApp();
    app->applicationDidFinishLaunching();
    int quits = 0;
    app->quitApplication = [&quits] { ++quits; };
    std::promise<void> release;
    auto operation = makeWindowTask(*app, [app = app.get(), released = release.get_future().share()](WindowOperation&) {
      app->showProgress();
      released.wait();
      app->hideProgress();
    });
    WindowOperation* running = operation.get();
    app->startOperation(std::move(operation));
    QTRY_VERIFY(app->_progress->showing());
    const auto question = [&app] {
      QMessageBox* box = nullptr;
      const auto shown = [&] { return (box = app->_progress->window()->findChild<QMessageBox*>()) != nullptr; };
      return QTest::qWaitFor(shown, 5000) ? box : nullptr;
    };

    app->window->close();
    QMessageBox* box = question();
    QVERIFY(box);
    QCOMPARE(box->text(), QString("Stop the running operation and quit?"));
    QVERIFY(app->window->isVisible());
    box->defaultButton()->click();  // Cancel
    QTRY_VERIFY(!app->_progress->window()->findChild<QMessageBox*>());
    QCOMPARE(quits, 0);
    QVERIFY(!running->cancelled());

    app->handOver({apptest::fixture("app/one.zip")});
    app->handOver({apptest::fixture("rar/volumes.part1.rar")});

    requireOutlet<QAction>(app->mainMenu, "miQuit")->trigger();
    box = question();
    QVERIFY(box);
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QLatin1String("Stop and Quit")) button->click();
    }
    QCOMPARE(quits, 1);
    QVERIFY(running->cancelled());

    release.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!app->_populating && app->_currentArchive == apptest::fixture("rar/volumes.part1.rar"),
                             10000);
    closeWindow(*app);
  }

  // Once quitting has begun (a stop signal may end a question that an operation's worker
  // asked), the worker's next questions get their second answer (Skip, Cancel) without a
  // window that would hold the quit up.
  void noQuestionsWhileQuitting() {
    auto app = makeApp();
    app->applicationDidFinishLaunching();
    app->applicationWillTerminate();
    int shown = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
      if (QWidget* question = QApplication::activeModalWidget()) {
        ++shown;
        question->close();
      }
    });
    closer.start(200);
    QCOMPARE(app->prompt("File Exists", "'a.txt' already exists", "Overwrite", "Skip", "Apply to all").button, 1001);
    QCOMPARE(app->prompt("Error Extracting", "Unable to extract", "Continue", "Cancel", "Apply to all").button, 1001);
    QVERIFY(!app->passwordPrompt(false));
    QCOMPARE(shown, 0);
    closeWindow(*app);
  }

  // A desktop request made before start-up has finished is carried out after it.
  void openBeforeLaunchIsKept() {
    apptest::ManualClock clock;
    auto app = makeApp(nullptr, &clock);
    QTemporaryDir folder;
    const QString path = folder.filePath("notes.zip");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("plain text, no archive\n");
    file.close();
    QVERIFY(app->applicationOpenFile(path));
    clock.advance(700);
    QVERIFY(app->window->findChildren<QMessageBox*>().isEmpty());
    app->applicationDidFinishLaunching();
    clock.advance(500);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = app->window->findChild<QMessageBox*>()));
    QCOMPARE(box->text(), QString("Error Loading"));
    QVERIFY(box->informativeText().startsWith("'notes.zip' is of an unsupported format"));
    box->accept();
    QCOMPARE(app->_file_open, 0);
    // Refused while busy.
    apptest::showOpenPanel(*app);
    QVERIFY(!app->applicationOpenFile(path));
    apptest::closePanels(*app);
    closeWindow(*app);
  }

  void singleInstanceHandOver() {
    QTemporaryDir runtime;
    const QString socketPath = runtime.filePath("vortel.socket");
    QVERIFY(!SingleInstance::handOver(socketPath, {"/tmp/a.zip"}));  // nobody listens yet

    // A socket file and a lock left behind by a program that ended are taken over.
    {
      QFile stale(socketPath);
      QVERIFY(stale.open(QIODevice::WriteOnly));
      QFile staleLock(socketPath + ".lock");
      QVERIFY(staleLock.open(QIODevice::WriteOnly));
      staleLock.write("999999999\nvortel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    SingleInstance instance;
    std::vector<QStringList> received;
    QVERIFY(instance.listen(socketPath, [&received](const QStringList& paths) { received.push_back(paths); }));
    QCOMPARE(QFileInfo(socketPath).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup |
                                                    QFile::WriteGroup),
             QFileDevice::Permissions());

    const QStringList paths = {"/home/u/My Archives/a b.zip", "/home/u/Übung/line\nbreak.7z", "/x.tar.gz"};
    std::atomic<bool> handed{false};
    std::thread second([&] { handed = SingleInstance::handOver(socketPath, paths); });
    QTRY_COMPARE(received.size(), size_t(1));
    second.join();
    QVERIFY(handed);
    QCOMPARE(received[0], paths);

    std::thread plain([&] { SingleInstance::handOver(socketPath, {}); });
    QTRY_COMPARE(received.size(), size_t(2));
    plain.join();
    QVERIFY(received[1].isEmpty());

    SingleInstance rival;
    QVERIFY(!rival.listen(socketPath, [](const QStringList&) {}));
  }

  // The program itself: a second start hands its archive to the first and ends.
  void secondStartEnds() {
    QTemporaryDir runtime, config;
    QProcess first;
    startProgram(first, runtime.path(), config.path());
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath("vortel.socket")), 10000);
    for (const QStringList& arguments : {QStringList{runtime.filePath("some.zip")}, QStringList{}}) {
      QProcess second;
      startProgram(second, runtime.path(), config.path(), arguments);
      QVERIFY(second.waitForFinished(10000));
      QCOMPARE(second.exitCode(), 0);
    }
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
  }

  // Where the hand-over socket cannot be made (here its path is too long for a socket), the
  // program starts all the same, on its own.
  void startsWithoutHandOverSocket() {
    QTemporaryDir base, config;
    const QString runtime = base.filePath(QString(100, 'r'));
    QVERIFY(QDir().mkpath(runtime));
    QProcess program;
    startProgram(program, runtime, config.path());
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(startedUp(config.path()), 10000);
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
  }

  // A request to stop (the session ending, kill, Ctrl+C in a terminal) ends the program as
  // Quit does: its quit work runs (the window's place is kept) and the program exits normally.
  void stopSignalsQuit_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void stopSignalsQuit() {
    QFETCH(int, signalNumber);
    QTemporaryDir runtime, config;
    QProcess program;
    startProgram(program, runtime.path(), config.path());
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(startedUp(config.path()), 10000);
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(QSettings(settingsFile(config.path()), QSettings::IniFormat).contains("vortel.window.geometry"));
    QVERIFY(!QFileInfo::exists(runtime.filePath("vortel.socket")));
  }

  // The progress sheet does not let itself be closed while its operation runs; a stop signal
  // ends the program all the same.
  void stopSignalDuringAnOperation() {
    auto app = makeApp();
    app->applicationDidFinishLaunching();
    app->_progress->showModal(app->window, false);
    QuitSignals quitSignals;
    bool quitWorkRan = false;
    auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&quitWorkRan] { quitWorkRan = true; });
    QTimer::singleShot(100, [] { ::raise(SIGTERM); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });  // the signal was not followed
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(quitWorkRan);
    QObject::disconnect(connection);
    app->_progress->hideModal();
    closeWindow(*app);
  }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
