// Opening real archives the ways a user does: files that are not there, later volumes handed
// over on the command line or by a second start, split sets with a part removed, what the window
// shows of the open archive, and the Open panel's types.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

const QString kLaterVolumeText =
    "You did not open the first part of the archive.  Make sure all parts are located in the same folder and try "
    "again by selecting the first part.";

// The patterns of an Open-panel filter "Name (p1 p2 ...)".
QStringList filterPatterns(const QString& filter) {
  const int open = filter.lastIndexOf('(');
  return filter.mid(open + 1, filter.size() - open - 2).split(' ', Qt::SkipEmptyParts);
}

bool matchesAny(const QStringList& patterns, const QString& name) {
  for (const QString& pattern : patterns) {
    if (QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive).match(name).hasMatch()) return true;
  }
  return false;
}

}  // namespace

class OpeningTest : public QObject {
  Q_OBJECT

 private slots:
  // A RAR set without its second volume: one alert, naming the archive and the missing part, and
  // the archive closes (there were two alerts, the second promising a list that then went).
  void missingVolumeGivesOneAlert() {
    apptest::ManualClock clock;
    auto app = launchApp([&clock](AppDelegate& a) { clock.install(a); });
    const QString first = fixture("rar/missing/volumes.part1.rar");
    app->doOpenArchive(first);
    QTRY_VERIFY_WITH_TIMEOUT(!app->session._populating && !app->outlets._progress_showing, 20000);
    waitForOperation(*app);
    clock.advance(2000);
    QTRY_VERIFY(app->session._file_open == 0);
    QStringList alerts;
    for (QString text; !(text = acceptAlert(*app)).isEmpty();) alerts << text;
    QCOMPARE(alerts.size(), 1);
    QVERIFY2(alerts[0].startsWith("volumes.part1.rar is a multipart archive|"), qPrintable(alerts[0]));
    QVERIFY2(alerts[0].endsWith("Missing part: volumes.part2.rar"), qPrintable(alerts[0]));
    closeWindow(*app);
  }

  // The password question names the archive it asks for.
  void passwordPromptNamesTheArchive() {
    auto app = launchApp();
    QString label;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&label] {
      if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
        label = dialog->labelText();
        dialog->reject();
      }
    });
    answerer.start(10);
    app->doOpenArchive(fixture("rar/headers.rar"));
    QTRY_VERIFY_WITH_TIMEOUT(!label.isEmpty(), 10000);
    answerer.stop();
    QCOMPARE(label, QString("Enter Archive Password\nheaders.rar"));
    QTRY_VERIFY_WITH_TIMEOUT(!app->session._populating, 10000);
    while (!acceptAlert(*app).isEmpty()) {
    }
    closeWindow(*app);
  }

  // A file dropped on the window with nothing open is opened (it was refused with "Unable to add
  // one or more files.").
  void droppedArchiveOpens() {
    auto app = launchApp();
    app->tableViewAcceptDrop({fixture("app/one.zip")}, -1);
    QTRY_VERIFY_WITH_TIMEOUT(app->session._currentArchive == fixture("app/one.zip") && !app->session._populating, 10000);
    QVERIFY(app->session._file_open != 0);
    QCOMPARE(acceptAlert(*app), QString());
    closeWindow(*app);
  }

  // Handed over on the command line (kept until start-up has finished) or by a second start.
  void missingOrUnreadablePath_data() {
    QTest::addColumn<bool>("commandLine");
    QTest::addColumn<QString>("name");
    QTest::newRow("command line, missing file") << true << "gone.zip";
    QTest::newRow("second start, missing file") << false << "gone.zip";
    QTest::newRow("second start, a folder") << false << "folder.zip";
  }
  void missingOrUnreadablePath() {
    QFETCH(bool, commandLine);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder.zip"));
    const QString path = dir.filePath(name);

    auto app = std::make_unique<AppDelegate>([] { return QStringList{"en-US"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->loadMainWindow();
    if (commandLine) QVERIFY(app->applicationOpenFile(path));
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    if (!commandLine) app->handOver({path});
    QCOMPARE(acceptAlert(*app), QString("Error Loading|'%1' cannot be found or cannot be read.").arg(name));
    QCOMPARE(app->session._file_open, 0);
    closeWindow(*app);
  }

  // A later RAR volume goes through the same volume rules as the Open panel: refused with the
  // multi-part alert, and the archive open before stays open.
  void laterVolumeHandedOver_data() {
    QTest::addColumn<bool>("commandLine");
    QTest::newRow("command line") << true;
    QTest::newRow("second start") << false;
  }
  void laterVolumeHandedOver() {
    QFETCH(bool, commandLine);
    const QString later = fixture("rar/volumes.part3.rar");
    QVERIFY(QFile::exists(later));
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"en-US"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->loadMainWindow();
    if (commandLine) QVERIFY(app->applicationOpenFile(later));
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    if (commandLine) {
      QCOMPARE(acceptAlert(*app), "volumes.part3.rar is a multipart archive|" + kLaterVolumeText);
      QCOMPARE(app->session._file_open, 0);
      QVERIFY(!app->outlets.tbtnExtractAll->isEnabled());
      QCOMPARE(app->outlets.lblStatusbar->text(), QString("Welcome to Vortel!"));
    } else {
      openAndWait(*app, fixture("app/one.zip"));
      QCOMPARE(app->session._file_open, int(kEngineZip));
      app->handOver({later});
      QCOMPARE(acceptAlert(*app), "volumes.part3.rar is a multipart archive|" + kLaterVolumeText);
      QCOMPARE(app->session._file_open, int(kEngineZip));
      QCOMPARE(app->session._currentArchive, fixture("app/one.zip"));
      QCOMPARE(app->outlets._tableModel->rowCount(), 1);
    }
    // The first volume of the same set opens.
    openAndWait(*app, fixture("rar/volumes.part1.rar"));
    QCOMPARE(app->session._file_open, int(kEngineRar));
    QVERIFY(app->session._total_files > 0);
    closeWindow(*app);
  }

  // A split ZIP set with a part removed names that part, as RAR and 7z sets do, and says
  // nothing else.
  void splitZipWithAPartRemoved() {
    QTemporaryDir dir;
    const QDir fixtures(fixture("zip"));
    const QStringList parts = fixtures.entryList({"split.*"}, QDir::Files);
    QVERIFY(parts.contains("split.z05") && parts.contains("split.z06"));
    for (const QString& part : parts) {
      if (part != QLatin1String("split.z05")) QVERIFY(QFile::copy(fixtures.filePath(part), dir.filePath(part)));
    }
    auto app = launchApp();
    openAndWait(*app, dir.filePath("split.zip"));
    const QString shown = acceptAlert(*app);
    QVERIFY2(shown.startsWith("split.zip is a multipart archive|Vortel could not find one or more of the required"),
             qPrintable(shown));
    QVERIFY2(shown.endsWith("Missing part: split.z05"), qPrintable(shown));
    QCOMPARE(acceptAlert(*app), QString());
    QCOMPARE(app->session._file_open, 0);

    // Put back, the set opens read-only.
    QVERIFY(QFile::copy(fixtures.filePath("split.z05"), dir.filePath("split.z05")));
    openAndWait(*app, dir.filePath("split.zip"));
    QCOMPARE(app->session._file_open, int(kEngineZip));
    QVERIFY(app->session._archive->is_split_archive());
    closeWindow(*app);
  }

  // The title and the path line name the open archive, and nothing once it is closed or after
  // an open that failed.
  void titleAndPathLineFollowTheArchive() {
    auto app = launchApp();
    QCOMPARE(app->outlets.window->windowTitle(), QString("Vortel"));
    openAndWait(*app, fixture("basic.tar.gz"));
    QCOMPARE(app->outlets.window->windowTitle(), QString("basic.tar.gz – Vortel"));
    QVERIFY(app->outlets.pcArchive->text().startsWith("basic.tar.gz"));
    app->miCloseClicked();
    QCOMPARE(app->outlets.window->windowTitle(), QString("Vortel"));
    QCOMPARE(app->outlets.pcArchive->text(), QString());

    openAndWait(*app, fixture("basic.7z"));
    app->navigateToVirtualFolder("/docs");
    QTRY_COMPARE(app->session._currentPath, QString("/docs"));
    QVERIFY(app->outlets.pcArchive->text().contains("docs"));
    openAndWait(*app, fixture("app/notes.zip"));
    QVERIFY(acceptAlert(*app).startsWith("Error Loading|'notes.zip' is of an unsupported format"));
    QCOMPARE(app->outlets.window->windowTitle(), QString("Vortel"));
    QCOMPARE(app->outlets.pcArchive->text(), QString());
    closeWindow(*app);
  }

  // The Open panel offers types by name, and its patterns take exactly the names that open.
  void openPanelTypes() {
    auto app = launchApp();
    app->tbtnOpenArchiveClicked();
    QFileDialog* panel = nullptr;
    QTRY_VERIFY((panel = app->outlets.window->findChild<QFileDialog*>()));
    const QStringList filters = panel->nameFilters();
    QStringList names;
    for (const QString& filter : filters) names << filter.left(filter.indexOf(" ("));
    QCOMPARE(names, QStringList({"Archives", "ZIP archives", "RAR archives", "7z archives", "Tar archives"}));
    QCOMPARE(panel->selectedNameFilter(), QString("Archives"));
    const QStringList all = filterPatterns(filters.first());

    const std::pair<const char*, bool> cases[] = {
        {"basic.zip", true},     {"BASIC.ZIP", true},   {"a.zipx", true},       {"basic.rar", true},
        {"a.part1.rar", true},   {"basic.7z", true},    {"a.7z.001", true},     {"basic.tar", true},
        {"basic.tar.gz", true},  {"a.TGZ", true},       {"basic.tar.bz2", true}, {"a.tbz", true},
        {"a.tbz2", true},        {"basic.tar.xz", true}, {"a.txz", true},       {"notes.gz", false},
        {"notes.bz2", false},    {"notes.xz", false},   {"a.r01", false},       {"notes.txt", false},
    };
    for (const auto& [name, offered] : cases) QVERIFY2(matchesAny(all, name) == offered, name);
    // Each type's own patterns are among those of "Archives".
    for (const QString& filter : filters.mid(1)) {
      for (const QString& pattern : filterPatterns(filter)) QVERIFY2(all.contains(pattern), qPrintable(pattern));
    }
    panel->reject();
    QTRY_VERIFY(!app->session._opening_file);
    closeWindow(*app);
  }
};

QTEST_MAIN(OpeningTest)
#include "opening_test.moc"
