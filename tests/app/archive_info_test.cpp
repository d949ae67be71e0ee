/*
 * Checks the Archive Info window that the Info item shows. It covers the seven labelled rows for
 * an archive of each engine, the texts when nothing is open and in German, the size of an archive
 * opened through a link, a long path wrapped over lines, and fresh values after another archive
 * opens. Each test launches its own main window and closes it at the end. initTestCase points
 * user-scope INI settings at a temporary folder, so no test touches real settings.
 */
#include <QAction>
#include <QMainWindow>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/voArchiveInfo.h"
#include "app/voSuperFileList.h"
#include "app_test_support.h"

using namespace apptest;

class ArchiveInfoTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

  // Keeps only the value half of each details() pair, in row order, so that index 0 is the file
  // name and index 4 is the number of files.
  static QStringList values(AppDelegate& app) {
    QStringList result;
    for (const auto& [item, details] : app.outlets._archiveinfo->details()) result << details;
    return result;
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  // The seven rows of each engine's archive, with the archive file's size and the listing's
  // counts grouped as numbers are.
  void rowsOfEachEngine_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("files");
    // many.zip's 1234 files must show with a thousands separator; the other rows leave files empty
    // and compare with the session's own count instead.
    QTest::newRow("zip") << "app/many.zip" << "Vortel PKZIP Engine" << "1,234";
    QTest::newRow("tar.gz") << "basic.tar.gz" << "Universal Engine" << "";
    QTest::newRow("rar") << "basic.rar" << "RAR! Engine" << "";
    QTest::newRow("7z") << "basic.7z" << "DIDA Engine" << "";
  }
  void rowsOfEachEngine() {
    QFETCH(QString, archive);
    QFETCH(QString, engine);
    QFETCH(QString, files);
    auto app = launchApp();
    openAndWait(*app, fixture(archive));
    QVERIFY(app->outlets.tbtnInfo->isEnabled());
    app->outlets.tbtnInfo->trigger();
    QVERIFY(app->outlets._archiveinfo->showing());
    // The info window must be modal as well as showing, so the main window's items are blocked
    // while it is up.
    QVERIFY(app->isModalShowing());
    const voHelp help;
    QStringList labels;
    for (const auto& [item, details] : app->outlets._archiveinfo->details()) labels << item;
    QCOMPARE(labels, QStringList({"File Name", "Loaded Using", "Compressed Size", "Total Items", "Number of Files",
                                  "Number of Folders", "Ownership Information"}));
    const QStringList shown = values(*app);
    QCOMPARE(shown[0], fixture(archive));
    QCOMPARE(shown[1], engine);
    // The size is the archive file's size on disk, formatted by voHelp, which is not the sum of
    // the members' sizes.
    QCOMPARE(shown[2], help.stringForFileSize(QFileInfo(fixture(archive)).size()));
    QCOMPARE(shown[3], help.stringForNumber(app->session._total_items));
    QCOMPARE(shown[4], files.isEmpty() ? help.stringForNumber(app->session._total_files) : files);
    QCOMPARE(shown[5], help.stringForNumber(app->session._total_folders));
    QCOMPARE(shown[6], QString("None found embedded"));
    // Read only: nothing to select or edit.
    QTableView* table = app->outlets._archiveinfo->tvDetails;
    QCOMPARE(table->model()->rowCount(), 7);
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    // Column 1 holds the values; flagging one of its cells neither selectable nor editable backs
    // up the NoSelection mode checked above.
    QVERIFY(!(table->model()->flags(table->model()->index(0, 1)) & (Qt::ItemIsSelectable | Qt::ItemIsEditable)));
    app->outlets._archiveinfo->btnCloseClicked();
    QVERIFY(!app->outlets._archiveinfo->showing());
    closeWindow(*app);
  }

  // With nothing open: "N/A" untranslated, and the size 0 even where a file of that name exists;
  // in German, the size in German words too.
  void nothingOpen() {
    // Creates N/A of 5000 bytes in the working folder, so a size looked up from the shown name
    // would read 5000 rather than the expected 0.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("N"));
    QFile placeholder(dir.filePath("N/A"));
    QVERIFY(placeholder.open(QIODevice::WriteOnly));
    placeholder.write(QByteArray(5000, 'x'));
    placeholder.close();
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"de-DE"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    QVERIFY(!app->outlets.tbtnInfo->isEnabled());
    app->tbtnInfoClicked();
    const QStringList shown = values(*app);
    // Restores the working folder before any QCOMPARE, because a failing compare returns at once
    // and would leave it changed for later tests.
    QDir::setCurrent(before);
    QCOMPARE(shown[0], QString("N/A"));
    QCOMPARE(shown[1], QString("N/A"));
    QCOMPARE(shown[2], QString("0 Bytes"));
    // Labels and title are German while both values stay the untranslated "N/A".
    QCOMPARE(app->outlets._archiveinfo->details()[0].first, QString("Dateiname"));
    QCOMPARE(app->outlets._archiveinfo->details()[2].first, QString("Komprimierte Größe"));
    QCOMPARE(app->outlets._archiveinfo->window()->windowTitle(), QString("Archivinformationen"));
    app->outlets._archiveinfo->hideModal();
    delete app->outlets.window.data();
  }

  // Opened through a symbolic link, the size is the archive's, not the link's own (31 bytes).
  void sizeThroughALink() {
    QTemporaryDir dir;
    const QString link = dir.filePath("link.zip");
    QVERIFY(QFile::link(fixture("app/many.zip"), link));
    auto app = launchApp();
    openAndWait(*app, link);
    // Compares with the link's target; the link file itself holds only the target path.
    QCOMPARE(app->current_archive_size(), uint64_t(QFileInfo(fixture("app/many.zip")).size()));
    closeWindow(*app);
  }

  // A path longer than its column is shown whole, on more lines of its row.
  void longPathShownWhole() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QString("a folder with a rather long name, ").repeated(4));
    QVERIFY(QDir().mkpath(folder));
    const QString archive = folder + "/one.zip";
    QVERIFY(QFile::copy(fixture("app/one.zip"), archive));
    auto app = launchApp();
    openAndWait(*app, archive);
    app->tbtnInfoClicked();
    QTableView* table = app->outlets._archiveinfo->tvDetails;
    QTRY_VERIFY(table->isVisible());
    QCOMPARE(values(*app)[0], archive);
    // Proves the path is wider than the value column, without which the wrapping check below would
    // pass trivially.
    QVERIFY(table->fontMetrics().horizontalAdvance(archive) > table->columnWidth(1));
    // Row 0 must be about two single rows high; the 8 pixels allow for row padding not being
    // doubled.
    QTRY_VERIFY(table->rowHeight(0) >= 2 * table->rowHeight(1) - 8);
    app->outlets._archiveinfo->hideModal();
    closeWindow(*app);
  }

  // Every showing reads the accessors anew.
  void rebuiltAtEveryShowing() {
    auto app = launchApp();
    openAndWait(*app, fixture("app/one.zip"));
    app->tbtnInfoClicked();
    QCOMPARE(values(*app)[4], QString("1"));
    app->outlets._archiveinfo->hideModal();
    openAndWait(*app, fixture("app/many.zip"));
    app->tbtnInfoClicked();
    // Index 4 is Number of Files, which changes from 1 to 1,234 only if the window rereads the
    // session when shown again.
    QCOMPARE(values(*app)[4], QString("1,234"));
    QCOMPARE(values(*app)[0], fixture("app/many.zip"));
    app->outlets._archiveinfo->hideModal();
    closeWindow(*app);
  }
};

QTEST_MAIN(ArchiveInfoTest)
#include "archive_info_test.moc"
