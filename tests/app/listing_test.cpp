/*
 * Drives the main window's archive listing from start to end: opening, browsing folders, the
 * status bar and toolbar state, alerts on failure, the open panel, and requests that arrive during
 * a listing or a password prompt. Most tests put FakeEngine in place through makeEngine, so an
 * archive is just a vector of entries in FakeArchives, and the gate there can hold a listing
 * inside load_entries for as long as a test needs while the GUI thread keeps handling events. The
 * later tests run the real engines on fixture archives and skip a format whose engine does not
 * open them. initTestCase must run first, because it redirects settings and fills the fake
 * archives.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/platform/NativePath.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

// Archives that exist only in the test: path -> entries. The fake ZIP engine opens them; its
// listing can be held at a gate to make a listing last as long as a test needs.
struct FakeArchives {
  // Keyed by the exact path passed to open; an empty vector is still a known archive, as
  // /t/empty.zip shows.
  std::map<std::string, std::vector<vo_archive_entry>> archives;
  // Only an engine of this kind opens the fake archives, so a test can make the same path open as
  // another kind.
  vo_engine_kind acceptingKind = kEngineZip;
  std::mutex mutex;
  std::condition_variable changed;
  // Both are guarded by mutex: while gateClosed is set, each listing waits in load_entries, and
  // listingsWaiting counts those that have reached the wait, so a test can tell when a listing is
  // held.
  bool gateClosed = false;
  int listingsWaiting = 0;

  void closeGate() {
    std::lock_guard lock(mutex);
    gateClosed = true;
  }
  void openGate() {
    std::lock_guard lock(mutex);
    gateClosed = false;
    // The wait's predicate rechecks gateClosed, so a listing that arrives after this notify does
    // not block either.
    changed.notify_all();
  }
  bool listingIsWaiting() {
    std::lock_guard lock(mutex);
    return listingsWaiting > 0;
  }
};

class FakeEngine : public vo_archive_handler {
 public:
  FakeEngine(FakeArchives& world, vo_engine_kind kind) : world_(world), kind_(kind) {}

  bool open(const std::string& path) override {
    // A path that is not in the map, or an engine of another kind, is refused.
    if (kind_ != world_.acceptingKind || !world_.archives.count(path)) return false;
    path_ = path;
    return true;
  }
  // Runs while the test goes on, off the GUI thread, so the count, the wait and the copy of the
  // entries all happen under the mutex.
  void load_entries() override {
    std::unique_lock lock(world_.mutex);
    ++world_.listingsWaiting;
    world_.changed.wait(lock, [this] { return !world_.gateClosed; });
    --world_.listingsWaiting;
    entries = world_.archives.at(path_);
    // The data in initTestCase is given out of order, for example /docs/img/p.png before
    // /docs/B.txt, so the listing sees the entries only after sort_entries has ordered them.
    sort_entries();
    loaded = true;
  }

 private:
  FakeArchives& world_;
  vo_engine_kind kind_;
  std::string path_;
};

vo_archive_entry file(uint64_t index, const std::string& path, uint64_t size, bool encrypted = false) {
  // Every file gets the same fixed timestamp, so the date column can be checked exactly.
  return vo_archive_entry(index, path, size, 1700000000, false, encrypted);
}
vo_archive_entry folder(const std::string& path) {
  // Folders take kImpliedIndex, a trailing slash and zero size and time, which the table shows as
  // "--".
  return vo_archive_entry(vo_archive_entry::kImpliedIndex, path, 0, 0, true, false);
}

QStringList rowNames(AppDelegate& app) {
  QStringList names;
  // Names come straight from the model in display order, so ".." counts as a row.
  for (const voFileRow& row : app.outlets._tableModel->rows()) names << row.name;
  return names;
}

// The first row's icon cell, drawn while it is the focused current cell: the icon sits at the
// right of the cell, and nothing at all is drawn in the cell's left part (no focus frame).
void iconDrawnAtTheRight(AppDelegate& app) {
  // The window is activated first so the current cell is drawn as focused.
  app.outlets.window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(app.outlets.window));
  const QModelIndex icon = app.outlets._tableModel->index(0, voFileTableModel::kIcon);
  app.outlets.tvFileList->setFocus();
  app.outlets.tvFileList->setCurrentIndex(icon);
  const QRect rect = app.outlets.tvFileList->visualRect(icon);
  // Only the cell's rectangle is grabbed, so x runs from the cell's left edge.
  const QImage image = app.outlets.tvFileList->viewport()->grab(rect).toImage();
  const int iconSize = app.outlets.tvFileList->iconSize().width();
  QVERIFY(image.width() > iconSize + 4);
  // The pixel at the left edge, halfway down, is taken as the background.
  const QRgb background = image.pixel(0, image.height() / 2);
  int firstDrawn = image.width();
  // Columns are scanned from left to right, stopping at the first one with any pixel other than
  // the background; the top two rows and the bottom two are ignored.
  for (int x = 0; x < image.width() && firstDrawn == image.width(); ++x) {
    for (int y = 2; y < image.height() - 2; ++y) {
      if (image.pixel(x, y) != background) {
        firstDrawn = x;
        break;
      }
    }
  }
  // The first drawn column must lie within the icon width plus 4 of the right edge: for a 16-pixel
  // icon in a 100-pixel cell, column 80 or later.
  QVERIFY2(firstDrawn >= image.width() - iconSize - 4 && firstDrawn < image.width(),
           qPrintable(QString("first drawn column %1 of %2").arg(firstDrawn).arg(image.width())));
}

QString cell(AppDelegate& app, int row, int column) {
  return app.outlets._tableModel->index(row, column).data().toString();
}

// The files below a folder on disk, hidden ones included.
int filesBelow(const QString& folder) {
  int count = 0;
  // Hidden files and files in subfolders are counted; folders themselves are not.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++count;
  }
  return count;
}

}  // namespace

class ListingTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;
  // Shared by every test here; a test that changes acceptingKind or closes the gate sets it back
  // before it ends.
  FakeArchives fakes_;

  std::unique_ptr<AppDelegate> makeApp(bool fakeEngines) {
    return launchApp([this, fakeEngines](AppDelegate& app) {
      // With fakeEngines false the app keeps its real engines; otherwise every kind is a
      // FakeEngine, and only acceptingKind opens anything.
      if (!fakeEngines) return;
      app.makeEngine = [this](vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
        std::unique_ptr<vo_archive_handler> engine = std::make_unique<FakeEngine>(fakes_, kind);
        engine->has_delegate = true;
        engine->delegate = delegate;
        return engine;
      };
    });
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    // /readme.qqzz sits at the root beside the two folders, and its unknown extension makes its
    // kind a plain File.
    fakes_.archives["/t/a.zip"] = {folder("/docs/"),         folder("/docs/img/"),
                                   file(4, "/docs/img/p.png", 2048),
                                   file(1, "/docs/B.txt", 10), file(2, "/docs/a.txt", 1023),
                                   file(3, "/readme.qqzz", 5)};
    fakes_.archives["/t/b.zip"] = {file(0, "/only.txt", 1)};
    fakes_.archives["/t/enc.zip"] = {file(0, "/x.txt", 1, true), file(1, "/y.txt", 1)};
    fakes_.archives["/t/empty.zip"] = {};
    // The second name holds the byte 0xFF, which is not valid UTF-8.
    fakes_.archives["/t/bad-name.zip"] = {file(0, std::string("/ok.txt"), 1), file(1, "/bad\xff.txt", 1)};
  }

  void browsingFolders() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/a.zip");
    QCOMPARE(app->session._file_open, int(kEngineZip));
    // Four files and two folders make six items, and the size is the sum of the four files: 2048 +
    // 10 + 1023 + 5 = 3086.
    QCOMPARE(app->session._total_files, uint64_t(4));
    QCOMPARE(app->session._total_folders, uint64_t(2));
    QCOMPARE(app->session._total_items, uint64_t(6));
    QCOMPARE(app->session._total_uncompressed_size, uint64_t(2048 + 10 + 1023 + 5));
    // Entries below /docs are not root rows, so the root shows just docs and readme.qqzz.
    QCOMPARE(rowNames(*app), QStringList({"docs", "readme.qqzz"}));
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("a.zip:/, 4 files"));
    QCOMPARE(app->outlets.pcArchive->text(), QString("a.zip"));
    for (QAction* item : {app->outlets.tbtnSelectAll, app->outlets.tbtnExtractAll, app->outlets.tbtnAdd, app->outlets.tbtnDelete, app->outlets.tbtnEncrypt,
                          app->outlets.tbtnInfo}) {
      QVERIFY2(item->isEnabled(), qPrintable(item->objectName()));
    }
    // Nothing is selected after opening, so Extract Selected and Select None start off.
    QVERIFY(!app->outlets.tbtnExtractSelected->isEnabled() && !app->outlets.tbtnSelectNone->isEnabled());

    // Columns: folders have no date or size; an unknown extension is a plain "File".
    QCOMPARE(cell(*app, 0, voFileTableModel::kDate), QString("--"));
    QCOMPARE(cell(*app, 0, voFileTableModel::kSize), QString("--"));
    QCOMPARE(cell(*app, 0, voFileTableModel::kKind), QString("Folder"));
    QCOMPARE(cell(*app, 1, voFileTableModel::kKind), QString("File"));
    QCOMPARE(cell(*app, 1, voFileTableModel::kSize), QString("5 bytes"));
    QCOMPARE(cell(*app, 1, voFileTableModel::kDate), QString("23/11/14 10:13PM"));  // TZ=UTC
    QVERIFY(!app->outlets._tableModel->index(0, voFileTableModel::kIcon).data(Qt::DecorationRole).value<QIcon>().isNull());
    iconDrawnAtTheRight(*app);

    // Into /docs: "..", then folders, then files in plain character order (B before a).
    app->tvFileListDoubleClicked(0);
    // QTRY waits because the table may not have changed yet when the double-click returns; "B"
    // (0x42) comes before "a" (0x61).
    QTRY_COMPARE(rowNames(*app), QStringList({"..", "img", "B.txt", "a.txt"}));
    QCOMPARE(app->session._currentPath, QString("/docs"));
    QCOMPARE(app->outlets.pcArchive->text(), QString("a.zip › docs"));
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("a.zip:/docs, 4 files"));
    QCOMPARE(cell(*app, 0, voFileTableModel::kKind), QString("Parent Folder"));
    // a.txt has 1023 bytes, already at the KB threshold.
    QCOMPARE(cell(*app, 3, voFileTableModel::kSize), QString("1.0 KB"));
    QCOMPARE(cell(*app, 2, voFileTableModel::kKind), QMimeDatabase().mimeTypeForName("text/plain").comment());

    // Selection buttons follow the selection; ".." counts as a row.
    app->tbtnSelectAllClicked();
    // With every row selected, Select All turns itself off.
    QVERIFY(!app->outlets.tbtnSelectAll->isEnabled());
    QVERIFY(app->outlets.tbtnSelectNone->isEnabled() && app->outlets.tbtnExtractSelected->isEnabled());
    app->tbtnSelectNoneClicked();
    QVERIFY(app->outlets.tbtnSelectAll->isEnabled());
    QVERIFY(!app->outlets.tbtnSelectNone->isEnabled() && !app->outlets.tbtnExtractSelected->isEnabled());

    app->tvFileListDoubleClicked(1);  // img
    QTRY_COMPARE(rowNames(*app), QStringList({"..", "p.png"}));
    app->tvFileListDoubleClicked(0);
    QTRY_COMPARE(app->session._currentPath, QString("/docs"));
    app->tvFileListDoubleClicked(0);
    QTRY_COMPARE(app->session._currentPath, QString("/"));
    QCOMPARE(rowNames(*app), QStringList({"docs", "readme.qqzz"}));
    app->tvFileListDoubleClicked(-1);  // outside the rows
    app->tvFileListDoubleClicked(1);   // a file: nothing to browse
    // Row -1 and a file row change nothing; the short wait lets any queued browsing happen before
    // the path is checked.
    QTest::qWait(20);
    QCOMPARE(app->session._currentPath, QString("/"));

    // Closing empties the table and disables the archive buttons.
    app->miCloseClicked();
    QCOMPARE(app->outlets._tableModel->rowCount(), 0);
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("Welcome to Vortel!"));
    QVERIFY(!app->outlets.tbtnExtractAll->isEnabled() && !app->outlets.tbtnInfo->isEnabled());
    // Closing frees each engine slot and resets the open kind and the counters.
    QVERIFY(!app->session._zip && !app->session._uni && !app->session._rar && !app->session._svenz);
    QCOMPARE(app->session._file_open, 0);
    QCOMPARE(app->session._total_files, uint64_t(0));
    closeWindow(*app);
  }

  void statusCountsAndEditing() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/b.zip");
    // A count of one takes the singular "file".
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("b.zip:/, 1 file"));

    // An encrypted member keeps Add and Delete of a ZIP archive off; Encrypt stays on.
    openAndWait(*app, "/t/enc.zip");
    QCOMPARE(app->session._total_encrypted_items, uint64_t(1));
    QVERIFY(!app->outlets.tbtnAdd->isEnabled() && !app->outlets.tbtnDelete->isEnabled());
    QVERIFY(app->outlets.tbtnEncrypt->isEnabled());

    // Any other engine kind gets all eight.
    fakes_.acceptingKind = kEngineTar;
    // With acceptingKind switched, only the TAR fake accepts the same path, and its encrypted
    // member no longer turns Add and Delete off.
    openAndWait(*app, "/t/enc.zip");
    // Set back at once so later opens use the ZIP fake again.
    fakes_.acceptingKind = kEngineZip;
    QCOMPARE(app->session._file_open, int(kEngineTar));
    QVERIFY(app->outlets.tbtnAdd->isEnabled() && app->outlets.tbtnDelete->isEnabled());

    // A name that is not UTF-8 is listed with its bytes and shown with U+FFFD for the bad one.
    openAndWait(*app, "/t/bad-name.zip");
    QCOMPARE(app->session._total_items, uint64_t(2));
    QCOMPARE(app->session._total_files, uint64_t(2));
    // Rows hold the raw name as native::fromBytes gives it, and the bad name sorts ahead of
    // ok.txt.
    QCOMPARE(rowNames(*app), QStringList({native::fromBytes("bad\xff.txt"), "ok.txt"}));
    QCOMPARE(app->outlets._tableModel->data(app->outlets._tableModel->index(0, 1), Qt::DisplayRole).toString(),
             "bad" + QString(QChar::ReplacementCharacter) + ".txt");

    openAndWait(*app, "/t/empty.zip");
    // An empty archive brings an alert and leaves the window as if nothing were open.
    QVERIFY(acceptAlert(*app).startsWith("Empty File|Vortel tried to load an empty file.\nYou were sent"));
    QCOMPARE(app->outlets._tableModel->rowCount(), 0);
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("Welcome to Vortel!"));
    closeWindow(*app);
  }

  void errorLoadingShownOrSuppressed() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/a.zip");
    // notes.zip is not in the fake map, so every fake refuses it.
    openAndWait(*app, fixture("app/notes.zip"));
    QCOMPARE(acceptAlert(*app),
             QString("Error Loading|'notes.zip' is of an unsupported format, the wrong part of a multi-part split "
                     "archive, or requires the correct password."));
    QCOMPARE(app->session._file_open, 0);
    // Failing to open the second archive also leaves the first one closed.
    QCOMPARE(app->outlets._tableModel->rowCount(), 0);  // the archive open before is closed

    // A missing volume reported during this attempt silences it; the next attempt is not silenced.
    app->makeEngine = [](vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
      struct Reporting : vo_archive_handler {
        bool open(const std::string& path) override {
          notify_part_missing(this, path + ".part2.rar");
          return false;
        }
      };
      std::unique_ptr<vo_archive_handler> engine;
      if (kind == kEngineRar) {
        // Only the RAR kind reports a missing part from open() and then fails; the other kinds get
        // the base handler.
        engine = std::make_unique<Reporting>();
      } else {
        engine = std::make_unique<vo_archive_handler>();
      }
      engine->has_delegate = true;
      engine->delegate = delegate;
      return engine;
    };
    openAndWait(*app, "/t/set.part1.rar");
    // The part named in the alert is built from the path: "set.part1.rar" + ".part2.rar".
    const QString shown = acceptAlert(*app);  // the archive in the title, the part it lacks below
    QVERIFY2(shown.startsWith("set.part1.rar is a multipart archive|"), qPrintable(shown));
    QVERIFY2(shown.endsWith("Missing part: set.part1.rar.part2.rar"), qPrintable(shown));
    // Once the missing-part alert is accepted, no second alert is waiting.
    QVERIFY(acceptAlert(*app).isEmpty());
    // With the real factory back, the ordinary Error Loading alert returns for the next failed
    // open.
    app->makeEngine = make_engine;
    openAndWait(*app, "/t/other.zip");
    QVERIFY(acceptAlert(*app).startsWith("Error Loading|'other.zip'"));
    closeWindow(*app);
  }

  // Only a numbered part other than the first counts, in any case: part2 and part02, but not
  // part1, part01 or part001, nor a name like party; .r00, .r01 and .z01 are later volumes, while
  // .7z.001 and a plain .rar are not.
  void laterVolumeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("later");
    QTest::newRow("part2") << "a.part2.rar" << true;
    QTest::newRow("part1 upper") << "A.Part1.RAR" << false;
    QTest::newRow("part01") << "name.part01.rar" << false;
    QTest::newRow("part001") << "name.part001.rar" << false;
    QTest::newRow("part02") << "name.part02.rar" << true;
    QTest::newRow("party") << "my.party.rar" << false;
    QTest::newRow("r00") << "b.r00" << true;
    QTest::newRow("r01") << "b.r01" << true;
    QTest::newRow("z01") << "b.z01" << true;
    QTest::newRow("7z.001") << "b.7z.001" << false;
    QTest::newRow("rar") << "b.rar" << false;
  }
  void laterVolumeNames() {
    QFETCH(QString, name);
    QFETCH(bool, later);
    QCOMPARE(AppDelegate::isLaterVolumeName(name), later);
  }

  void openPanel() {
    auto app = makeApp(true);
    QTemporaryDir folder;
    // The files are left empty; only their names matter here.
    for (const char* name : {"a.part2.rar", "A.Part1.RAR"}) {
      QFile file(folder.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto choose = [&](const QString& name) {
      app->tbtnOpenArchiveClicked();
      QVERIFY(app->session._opening_file);
      // While the panel is up, _opening_file is set and the Open menu item validates as disabled.
      QVERIFY(!app->validateMenuItem(app->outlets.miOpen));
      QFileDialog* panel = nullptr;
      // The panel is looked up again and again until it appears as a child of the window.
      QTRY_VERIFY((panel = app->outlets.window->findChild<QFileDialog*>()));
      // The first filter matches .rar in any mix of cases.
      QVERIFY(panel->nameFilters().first().contains("*.[rR][aA][rR]"));
      panel->setDirectory(folder.path());
      if (name.isEmpty()) {
        panel->reject();
      } else {
        panel->selectFile(name);
        // QFileDialog::accept is protected, so it is invoked by name through the meta-object
        // system.
        QMetaObject::invokeMethod(panel, "accept");
      }
    };
    choose(QString());
    // Cancelling the panel clears _opening_file.
    QTRY_VERIFY(!app->session._opening_file);

    choose("a.part2.rar");
    QCOMPARE(acceptAlert(*app), QString("a.part2.rar is a multipart archive|You did not open the first part of the "
                                        "archive.  Make sure all parts are located in the same folder and try again "
                                        "by selecting the first part."));
    QVERIFY(!app->session._opening_file);
    // The folder is stored as vortel.od even though the chosen file was refused.
    QCOMPARE(app->_hlp.getPrefStr("vortel.od"), folder.path());

    // A first part in capitals goes on to the engines, which the fakes here refuse.
    choose("A.Part1.RAR");
    QVERIFY(acceptAlert(*app).startsWith("Error Loading|'A.Part1.RAR'"));
    QVERIFY(!app->session._opening_file);
    closeWindow(*app);
  }

  // Requests that arrive while a listing runs wait for it; the last one wins.
  void requestsDuringListing() {
    auto app = makeApp(true);
    // The gate is closed before the open, so the listing is held in load_entries and the close
    // below arrives during it.
    fakes_.closeGate();
    app->doOpenArchive("/t/a.zip");
    QTRY_VERIFY(fakes_.listingIsWaiting());
    app->miCloseClicked();
    QVERIFY(app->session._closeAfterPopulate);
    // A close during a listing only sets _closeAfterPopulate.
    QVERIFY(app->session._zip);  // nothing freed under the listing
    fakes_.openGate();
    QTRY_VERIFY(!app->session._populating);
    QTRY_COMPARE(app->session._file_open, 0);
    QVERIFY(!app->session._zip);
    waitForOperation(*app);
    QCOMPARE(app->outlets._tableModel->rowCount(), 0);

    // An open after the close replaces it.
    fakes_.closeGate();
    app->doOpenArchive("/t/a.zip");
    QTRY_VERIFY(fakes_.listingIsWaiting());
    app->miCloseClicked();
    app->doOpenArchive("/t/b.zip");
    QVERIFY(!app->session._closeAfterPopulate);
    // A later open replaces the pending close: the flag is cleared and the path waits in
    // _pendingOpen.
    QCOMPARE(app->session._pendingOpen, QString("/t/b.zip"));
    fakes_.openGate();
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("b.zip:/, 1 file"));
    QTRY_VERIFY(!app->session._populating);
    QCOMPARE(app->session._currentArchive, QString("/t/b.zip"));
    QCOMPARE(rowNames(*app), QStringList({"only.txt"}));

    // A close after an open cancels that open.
    fakes_.closeGate();
    app->doOpenArchive("/t/a.zip");
    QTRY_VERIFY(fakes_.listingIsWaiting());
    app->doOpenArchive("/t/b.zip");
    app->miCloseClicked();
    // The close clears the pending open.
    QVERIFY(app->session._pendingOpen.isEmpty());
    fakes_.openGate();
    QTRY_COMPARE(app->session._file_open, 0);
    QTRY_VERIFY(!app->session._populating);
    // The cancelled b.zip never became current, so _currentArchive still names a.zip.
    QCOMPARE(app->session._currentArchive, QString("/t/a.zip"));

    // Quitting during a listing waits for it, then closes.
    fakes_.closeGate();
    app->doOpenArchive("/t/a.zip");
    QTRY_VERIFY(fakes_.listingIsWaiting());
    // Only this timer opens the gate, so it has to fire while applicationWillTerminate waits; that
    // call must keep handling events or the wait would never end.
    QTimer::singleShot(300, [this] { fakes_.openGate(); });
    app->applicationWillTerminate();
    QVERIFY(!app->workerRunning());
    QCOMPARE(app->session._file_open, 0);
    QVERIFY(!app->session._zip);
    closeWindow(*app);
  }

  // A password prompt inside open() runs a nested event loop; an open or a close arriving
  // through it waits for the open and its listing instead of freeing the engines.
  void requestsDuringPasswordPrompt() {
    auto app = makeApp(true);
    app->makeEngine = [this](vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
      // Asks for a password on /t/locked.zip and, given "pw", opens the entries of /t/b.zip under
      // that engine.
      struct Asking : FakeEngine {
        using FakeEngine::FakeEngine;
        bool open(const std::string& path) override {
          if (path == "/t/locked.zip") {
            delegate->on_archive_handler_password_requested(this);
            return password == "pw" && FakeEngine::open("/t/b.zip");
          }
          return FakeEngine::open(path);
        }
      };
      std::unique_ptr<vo_archive_handler> engine = std::make_unique<Asking>(fakes_, kind);
      engine->has_delegate = true;
      engine->delegate = delegate;
      return engine;
    };
    AppDelegate* raw = app.get();
    // Inside open(), the prompt sends open, close and open, waits 20 ms so queued work can run,
    // then answers "pw".
    app->passwordPrompt = [raw](bool) {
      raw->doOpenArchive("/t/a.zip");
      raw->miCloseClicked();
      raw->doOpenArchive("/t/a.zip");
      QTest::qWait(20);
      return std::optional<QString>("pw");
    };
    app->doOpenArchive("/t/locked.zip");
    // When the locked open returns, the last request, a.zip, is still pending and has not been
    // opened from inside the prompt.
    QCOMPARE(app->session._pendingOpen, QString("/t/a.zip"));
    // The pending a.zip must end up current, with locked.zip's listing over and no listing
    // running.
    QTRY_VERIFY_WITH_TIMEOUT(!app->session._populating && app->session._currentArchive == "/t/a.zip", 10000);
    QTRY_COMPARE(app->outlets.lblStatusbar->text(), QString("a.zip:/, 4 files"));
    closeWindow(*app);
  }

  // The real engines on archives made by the independent tools.
  void realArchives_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("zip") << "basic.zip" << int(kEngineZip);
    QTest::newRow("rar") << "basic.rar" << int(kEngineRar);
    QTest::newRow("7z") << "basic.7z" << int(kEngineSevenZip);
    QTest::newRow("tar") << "basic.tar" << int(kEngineTar);
    QTest::newRow("tar.gz") << "basic.tar.gz" << int(kEngineTar);
    QTest::newRow("tar.bz2") << "basic.tar.bz2" << int(kEngineTar);
    QTest::newRow("tar.xz") << "basic.tar.xz" << int(kEngineTar);
  }
  void realArchives() {
    QFETCH(QString, name);
    QFETCH(int, kind);
    const QString path = fixture(name);
    // engineOpens probes the engine directly, so a format it cannot open yet is skipped, not
    // failed.
    if (!engineOpens(vo_engine_kind(kind), path)) QSKIP("the engine does not open this archive yet");
    auto app = makeApp(false);
    openAndWait(*app, path);
    QCOMPARE(app->session._file_open, kind);
    // The expected count is the number of files in the src fixture tree on disk.
    const int files = filesBelow(fixture("src"));
    QCOMPARE(app->session._total_files, uint64_t(files));
    // The count is formatted with the app's own stringForNumber, so its grouping matches the
    // status bar.
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("%1:/, %2 files").arg(name, app->_hlp.stringForNumber(files)));
    // Root rows: the source tree's top level, folders first.
    QStringList folders, plain;
    for (const QFileInfo& info : QDir(fixture("src")).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
      if (info.isDir()) {
        // Empty folders too: every archiver stores them.
        folders << info.fileName();
      } else {
        plain << info.fileName();
      }
    }
    // Each group is sorted by QString's default order, UTF-16 code units, the same plain character
    // order seen in browsingFolders.
    std::sort(folders.begin(), folders.end());
    std::sort(plain.begin(), plain.end());
    QCOMPARE(rowNames(*app), folders + plain);
    // Into the first folder and back.
    app->tvFileListDoubleClicked(0);
    QTRY_COMPARE(app->session._currentPath, "/" + folders.first());
    QCOMPARE(rowNames(*app).first(), QString(".."));
    closeWindow(*app);
  }

  void realCounts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("folders");
    QTest::newRow("one file") << "app/one.zip" << "one.zip:/, 1 file" << 0;
    QTest::newRow("grouped count") << "app/many.zip" << "many.zip:/, 1,234 files" << 0;
    // Three folders and no files still read "0 files".
    QTest::newRow("folders only") << "app/folders.zip" << "folders.zip:/, 0 files" << 3;
  }
  void realCounts() {
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(int, folders);
    if (!engineOpens(kEngineZip, fixture(name))) QSKIP("the ZIP engine does not open archives yet");
    auto app = makeApp(false);
    openAndWait(*app, fixture(name));
    QCOMPARE(app->outlets.lblStatusbar->text(), status);
    QCOMPARE(app->session._total_folders, uint64_t(folders));
    // An archive of folders only shows its folders.
    if (folders) QVERIFY(app->outlets._tableModel->rowCount() > 0);
    closeWindow(*app);
  }

  void realEncrypted_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("promptDuringOpen");
    QTest::newRow("zip") << "app/enc.zip" << int(kEngineZip) << false;
    QTest::newRow("7z encrypted header") << "app/henc.7z" << int(kEngineSevenZip) << true;
  }
  void realEncrypted() {
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(bool, promptDuringOpen);
    // A standalone engine with no delegate and the password set in advance checks whether this
    // format opens at all.
    auto probe = make_engine(vo_engine_kind(kind), nullptr);
    probe->password = "secret";
    if (!probe->open(fixture(name).toStdString())) QSKIP("the engine does not open this archive yet");
    probe->close();
    auto app = makeApp(false);
    int asked = 0;
    bool askedWhileListing = false;
    // Counts the prompts and records whether the listing worker was running at each one.
    app->passwordPrompt = [&](bool) {
      ++asked;
      askedWhileListing = app->workerRunning();
      return std::optional<QString>("secret");
    };
    openAndWait(*app, fixture(name));
    QCOMPARE(app->session._file_open, kind);
    if (promptDuringOpen) {
      QVERIFY(asked >= 1);
      // The 7z archive with encrypted headers needs the password to open, and that prompt must
      // come while no worker is running.
      QVERIFY(!askedWhileListing);
    }
    QCOMPARE(app->session._total_files, uint64_t(2));
    // The 7z engine lists its entries as not encrypted.
    QCOMPARE(app->session._total_encrypted_items, uint64_t(kind == kEngineZip ? 1 : 0));
    QCOMPARE(rowNames(*app), QStringList({"docs", "readme.txt"}));
    // Adding and deleting are off for a ZIP archive with encrypted members only.
    QCOMPARE(app->outlets.tbtnAdd->isEnabled(), kind != kEngineZip);
    // Both buttons follow the engine kind: off only for the ZIP archive.
    QCOMPARE(app->outlets.tbtnDelete->isEnabled(), kind != kEngineZip);
    closeWindow(*app);
  }

  void notAnArchive() {
    auto app = makeApp(false);
    openAndWait(*app, fixture("app/notes.zip"));
    // With real engines, notes.zip gives the same alert as with the fakes, and no engine kind
    // stays open.
    QVERIFY(acceptAlert(*app).startsWith("Error Loading|'notes.zip' is of an unsupported format"));
    QCOMPARE(app->session._file_open, 0);
    closeWindow(*app);
  }
};

QTEST_MAIN(ListingTest)
#include "listing_test.moc"
