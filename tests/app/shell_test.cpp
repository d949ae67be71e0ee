#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QFileDialog>
#include <QLabel>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app/voArchiveInfo.h"
#include "app/voProgress.h"
#include "app/platform/NativePath.h"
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
    app->outlets.window->show();
    return app;
  }

  static void closeWindow(AppDelegate& app) { delete app.outlets.window.data(); }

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

  // A program bundle archive under a name that is not UTF-8 ("caf\xe9.zip"), in `folder`, with a
  // user attribute when the file system keeps them; its path as the file system names it.
  static QByteArray byteNamedArchive(const QTemporaryDir& folder, bool* attributed) {
    const QByteArray path = QFile::encodeName(folder.path()) + "/caf\xe9.zip";
    QFile source(apptest::fixture("extract/bundle.zip"));
    if (!source.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = source.readAll();
    FILE* file = std::fopen(path.constData(), "wb");
    if (!file) return {};
    const bool written = std::fwrite(data.constData(), 1, size_t(data.size()), file) == size_t(data.size());
    std::fclose(file);
    *attributed = ::setxattr(path.constData(), "user.vortel.test", "v1", 2, 0) == 0;
    return written ? path : QByteArray();
  }

  // The archive at `bytes` open and listed, its name shown with U+FFFD, and Extract All into its
  // own folder giving back its files (and the archive's attributes on the bundle).
  static void checkOpenedAndExtracted(AppDelegate& app, const QByteArray& bytes, bool attributed) {
    const QString path = native::fromBytes(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(app.session._currentArchive == path && !app.session._populating && !app.outlets._progress_showing, 20000);
    apptest::waitForOperation(app);
    QCOMPARE(app.session._file_open, int(kEngineZip));
    QVERIFY(app.session._total_files > 0);
    const QString shownName = QString("caf") + QChar(QChar::ReplacementCharacter) + ".zip";
    QCOMPARE(app.outlets.window->windowTitle(), shownName + QString::fromUtf8(" \u2013 Vortel"));
    QVERIFY2(app.outlets.lblStatusbar->text().startsWith(shownName + ":/, "), qPrintable(app.outlets.lblStatusbar->text()));

    app.outlets.tbtnInfo->trigger();
    QVERIFY(app.outlets._archiveinfo->showing());
    const auto& details = app.outlets._archiveinfo->details();
    QCOMPARE(details[0].second, QFileInfo(path).path() + "/" + shownName);
    struct stat file {};
    QCOMPARE(::stat(bytes.constData(), &file), 0);
    QCOMPARE(details[2].second, voHelp().stringForFileSize(uint64_t(file.st_size)));
    app.outlets._archiveinfo->btnCloseClicked();

    const QString folder = QFileInfo(path).path();
    app.tbtnExtractAllClicked();
    QFileDialog* panel = nullptr;
    QTRY_VERIFY((panel = app.outlets.window->findChild<QFileDialog*>()) && panel->isVisible());
    panel->setDirectory(folder);
    QMetaObject::invokeMethod(panel, "accept");
    QTRY_VERIFY_WITH_TIMEOUT(!app.workerRunning() && !app.outlets._progress->showing(), 30000);
    QFile tool(QDir(folder).filePath("Tool.app/Contents/MacOS/tool"));
    QVERIFY(tool.open(QIODevice::ReadOnly));
    QCOMPARE(tool.readAll(), QByteArray("#!/bin/sh\n"));
    if (attributed) {
      char value[8] = {};
      QCOMPARE(::getxattr(QFile::encodeName(QDir(folder).filePath("Tool.app")).constData(), "user.vortel.test", value,
                          sizeof value),
               ssize_t(2));
    }
    QVERIFY(app.outlets.window->findChildren<QMessageBox*>().isEmpty());
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  void everyOutletInTheLayouts() {
    auto app = makeApp();
    auto* toolbar = app->outlets.window->findChild<QToolBar*>();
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
    QVERIFY(app->outlets.window->menuBar() == app->outlets.mainMenu);
    QVERIFY(app->outlets.miOpen && app->outlets.miClose && app->outlets.lblStatusbar && app->outlets.pcArchive && app->outlets.tvFileList);
    QAbstractItemModel* model = app->outlets.tvFileList->model();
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
    QVERIFY(app->session._zip && app->session._uni && app->session._rar && app->session._svenz);
    QCOMPARE(app->session._zip->delegate, app->engineDelegate());
    QVERIFY(app->session._svenz->has_delegate);
    QCOMPARE(app->session._archive, nullptr);
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("Welcome to Vortel!"));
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

  // A start removes what the writers of an instance no longer running left beside their
  // destinations: a hidden file, and a split set's hidden folder, which only the ZIP kit knows
  // how to take apart. (The private-folder tests kill real writers for every case.)
  void startUpRemovesAbandonedWrites() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const auto restore = qScopeGuard([&] {
      if (tmpdir.isNull()) {
        qunsetenv("TMPDIR");
      } else {
        qputenv("TMPDIR", tmpdir);
      }
    });
    const QString hiddenFile = temp.filePath(".new.zip.vortel-0123456789ab");
    const QString hiddenFolder = temp.filePath(".set.zip.vortel-ba9876543210");
    QFile file(hiddenFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir().mkdir(hiddenFolder));
    const QString journal = temp.filePath("vortel-journal-00112233aabb");
    QFile list(journal);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QFile::encodeName(hiddenFile) + '\0' + QFile::encodeName(hiddenFolder) + '\0');
    list.close();

    auto app = makeApp();
    QVERIFY(!QFileInfo::exists(hiddenFile));
    QVERIFY(!QFileInfo::exists(hiddenFolder));
    QVERIFY(!QFileInfo::exists(journal));
    closeWindow(*app);
  }

  void germanWindow() {
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"de-DE"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    QCOMPARE(app->outlets.tbtnExtractAll->text(), QString("Alles entpacken"));
    QCOMPARE(app->outlets.miClose->text(), QString("Schließen"));
    QCOMPARE(app->outlets.tvFileList->model()->headerData(2, Qt::Horizontal).toString(), QString("Änderungsdatum"));
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("Willkommen bei Vortel!"));
    closeWindow(*app);
  }

  void toolbarAndMenuStates() {
    auto app = makeApp();
    app->applicationDidFinishLaunching();
    QAction* miHelp = app->outlets.mainMenu->findChild<QAction*>("miHelp");
    // No archive.
    QVERIFY(app->outlets.tbtnNewArchive->isEnabled() && app->outlets.tbtnOpenArchive->isEnabled());
    for (QAction* item : {app->outlets.tbtnSelectAll, app->outlets.tbtnSelectNone, app->outlets.tbtnExtractSelected, app->outlets.tbtnExtractAll,
                          app->outlets.tbtnAdd, app->outlets.tbtnDelete, app->outlets.tbtnEncrypt, app->outlets.tbtnInfo}) {
      QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
    }
    QVERIFY(!app->validateMenuItem(app->outlets.miClose));
    QVERIFY(app->validateMenuItem(app->outlets.miOpen));
    QVERIFY(app->validateMenuItem(miHelp));

    // One archive open.
    apptest::pretendArchiveOpen(*app);
    app->setActionButtonsEnabled(true);
    QVERIFY(app->outlets.tbtnInfo->isEnabled() && app->outlets.tbtnSelectAll->isEnabled());
    QVERIFY(app->validateMenuItem(app->outlets.miClose));
    app->validateMenus();
    QVERIFY(app->outlets.miClose->isEnabled());

    // A sheet up: everything but Close is refused; so while the Open panel is up.
    app->outlets._progress->showModal(app->outlets.window, false);
    QVERIFY(!app->validateMenuItem(app->outlets.miOpen));
    QVERIFY(!app->validateMenuItem(miHelp));
    QVERIFY(app->validateMenuItem(app->outlets.miClose));
    app->outlets._progress->hideModal();
    apptest::showOpenPanel(*app);
    QVERIFY(!app->validateMenuItem(app->outlets.miOpen));
    QVERIFY(app->validateMenuItem(app->outlets.miClose));
    apptest::closePanels(*app);

    // A worker running: Close is disabled whatever else holds.
    std::promise<void> release;
    app->startWorker([released = release.get_future().share()] { released.wait(); });
    QVERIFY(!app->validateMenuItem(app->outlets.miClose));
    app->validateMenus();
    QVERIFY(!app->outlets.miClose->isEnabled());
    release.set_value();
    QTRY_VERIFY(!app->workerRunning());
    QVERIFY(app->validateMenuItem(app->outlets.miClose));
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
      app->session._temporaryFiles << path;
    }
    QVERIFY(QFile::remove(gone));
    app->applicationWillTerminate();
    QVERIFY(!QFile::exists(kept));
    QVERIFY(app->_closing);
    QCOMPARE(app->session._file_open, 0);
    QVERIFY(!app->session._zip && !app->session._uni && !app->session._rar && !app->session._svenz);
    QTest::qWait(50);
    QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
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
    QTRY_VERIFY(app->outlets._progress->showing());
    const auto question = [&app] {
      QMessageBox* box = nullptr;
      const auto shown = [&] { return (box = app->outlets._progress->window()->findChild<QMessageBox*>()) != nullptr; };
      return QTest::qWaitFor(shown, 5000) ? box : nullptr;
    };

    app->outlets.window->close();
    QMessageBox* box = question();
    QVERIFY(box);
    QCOMPARE(box->text(), QString("Stop the running operation and quit?"));
    QVERIFY(app->outlets.window->isVisible());
    box->defaultButton()->click();  // Cancel
    QTRY_VERIFY(!app->outlets._progress->window()->findChild<QMessageBox*>());
    QCOMPARE(quits, 0);
    QVERIFY(!running->cancelled());

    app->handOver({apptest::fixture("app/one.zip")});
    app->handOver({apptest::fixture("rar/volumes.part1.rar")});

    requireOutlet<QAction>(app->outlets.mainMenu, "miQuit")->trigger();
    box = question();
    QVERIFY(box);
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QLatin1String("Stop and Quit")) button->click();
    }
    QCOMPARE(quits, 1);
    QVERIFY(running->cancelled());

    release.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!app->session._populating && app->session._currentArchive == apptest::fixture("rar/volumes.part1.rar"),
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
    QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
    app->applicationDidFinishLaunching();
    clock.advance(500);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = app->outlets.window->findChild<QMessageBox*>()));
    QCOMPARE(box->text(), QString("Error Loading"));
    QVERIFY(box->informativeText().startsWith("'notes.zip' is of an unsupported format"));
    box->accept();
    QCOMPARE(app->session._file_open, 0);
    // Kept while the Open panel is up, and carried out once it has gone.
    apptest::showOpenPanel(*app);
    QVERIFY(app->applicationOpenFile(path));
    clock.advance(1000);
    const auto shownAlert = [&app] {
      for (QMessageBox* alert : app->outlets.window->findChildren<QMessageBox*>()) {
        if (alert->isVisible()) return alert;
      }
      return static_cast<QMessageBox*>(nullptr);
    };
    QVERIFY(!shownAlert());
    apptest::closePanels(*app);
    QTRY_VERIFY([&] {
      clock.advance(1000);
      return (box = shownAlert()) != nullptr;
    }());
    QCOMPARE(box->text(), QString("Error Loading"));
    box->accept();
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

  // A second start hands over a name that is not UTF-8 as the bytes it was given; the wire
  // carries plain UTF-8 for every other name, as earlier versions sent it.
  void handOverKeepsBytes() {
    QTemporaryDir runtime;
    const QString socketPath = runtime.filePath("vortel.socket");
    SingleInstance instance;
    std::vector<QStringList> received;
    QVERIFY(instance.listen(socketPath, [&received](const QStringList& paths) { received.push_back(paths); }));
    const QByteArray latin = "/tmp/caf\xe9.zip";
    const QByteArray utf8 = "/home/u/\xc3\x9c" "bung/a.zip";
    {
      QLocalSocket sender;
      sender.connectToServer(socketPath);
      QVERIFY(sender.waitForConnected());
      sender.write(utf8 + '\0' + latin + '\0');
      QVERIFY(sender.waitForBytesWritten());
      sender.disconnectFromServer();
    }
    QTRY_COMPARE(received.size(), size_t(1));
    QCOMPARE(received[0], QStringList({QString::fromUtf8(utf8), native::fromBytes(latin)}));
    QCOMPARE(native::toBytes(received[0][1]), latin);

    std::thread second([&] { SingleInstance::handOver(socketPath, {native::fromBytes(latin)}); });
    QTRY_COMPARE(received.size(), size_t(2));
    second.join();
    QCOMPARE(native::toBytes(received[1].value(0)), latin);
  }

  // An archive named on the command line with bytes that are not UTF-8 opens as main() reads
  // its arguments, given with its whole path or relative to the working folder.
  void byteNameFromCommandLine_data() {
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute") << false;
    QTest::newRow("relative") << true;
  }
  void byteNameFromCommandLine() {
    QFETCH(bool, relative);
    QTemporaryDir folder;
    bool attributed = false;
    const QByteArray bytes = byteNamedArchive(folder, &attributed);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeArchive = qScopeGuard([&bytes] { ::unlink(bytes.constData()); });
    QVERIFY(!bytes.isEmpty());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const QByteArray argument = relative ? QByteArray("./caf\xe9.zip") : bytes;
    const char* argv[] = {"vortel", argument.constData()};
    const QStringList paths = native::argumentPaths(2, argv);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(paths.size(), 1);
    QCOMPARE(native::toBytes(paths[0]), bytes);

    auto app = apptest::launchApp();
    for (const QString& path : paths) QVERIFY(app->applicationOpenFile(path));
    checkOpenedAndExtracted(*app, bytes, attributed);
    apptest::closeWindow(*app);
  }

  // The program itself, started a second time with such a name, hands it over to the window
  // that runs, which opens it in place of the archive open there.
  void byteNameFromSecondStart() {
    QTemporaryDir runtime, folder;
    bool attributed = false;
    const QByteArray bytes = byteNamedArchive(folder, &attributed);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeArchive = qScopeGuard([&bytes] { ::unlink(bytes.constData()); });
    QVERIFY(!bytes.isEmpty());
    auto app = apptest::launchApp();
    SingleInstance instance;
    QVERIFY(instance.listen(runtime.filePath("vortel.socket"),
                            [&app](const QStringList& paths) { app->handOver(paths); }));
    apptest::openAndWait(*app, apptest::fixture("app/one.zip"));
    QCOMPARE(app->session._file_open, int(kEngineZip));

    // A shell passes the byte, relative to the working folder; a QProcess argument is text.
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(folder.path());
    second.start("/bin/sh", {"-c", "exec \"$0\" \"$(printf 'caf\\351.zip')\"", VORTEL_PROGRAM});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    checkOpenedAndExtracted(*app, bytes, attributed);
    apptest::closeWindow(*app);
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
    app->outlets._progress->showModal(app->outlets.window, false);
    QuitSignals quitSignals;
    bool quitWorkRan = false;
    auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&quitWorkRan] { quitWorkRan = true; });
    QTimer::singleShot(100, [] { ::raise(SIGTERM); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });  // the signal was not followed
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(quitWorkRan);
    QObject::disconnect(connection);
    app->outlets._progress->hideModal();
    closeWindow(*app);
  }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
