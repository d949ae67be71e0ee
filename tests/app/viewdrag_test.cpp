#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/AppDelegate.h"
#include "app/ExtractionOperation.h"
#include "app/voFileTableModel.h"
#include "app/voProgress.h"
#include "app/voDragOutData.h"
#include "app/voFileTable.h"
#include "app/platform/DesktopOpen.h"
#include "app_test_support.h"
#include "common/safe_fs.h"

using namespace apptest;

namespace {

// An archive that exists only in the test, "/t/gate.zip" with the one file /big.txt, whose
// extraction waits at a gate and then stops when the progress callback says so, as a real
// engine does.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  bool waiting = false;
};

class GatedEngine : public vo_archive_handler {
 public:
  explicit GatedEngine(Gate& gate) : gate_(gate) {}
  bool open(const std::string& path) override { return path == "/t/gate.zip"; }
  void load_entries() override {
    entries = {vo_archive_entry(0, "/big.txt", 4, 1700000000, false, false)};
    loaded = true;
  }
  bool extract_to_file(uint64_t, const std::string& destination) override {
    {
      std::unique_lock lock(gate_.mutex);
      gate_.waiting = true;
      gate_.changed.notify_all();
      gate_.changed.wait(lock, [this] { return !gate_.closed; });
      gate_.waiting = false;
    }
    if (!notify_progress(1, this, 0, 1, destination)) return false;
    vortel::fs::AtomicFile file(destination, true);
    return file.is_open() && file.write_all("big\n", 4) && file.commit();
  }

 private:
  Gate& gate_;
};

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
}

int modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Everything below a folder, links not followed: relative path -> what it is and holds.
std::map<QString, QString> snapshot(const QString& root) {
  std::map<QString, QString> items;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    items[QDir(root).relativeFilePath(path)] = info.isSymLink() ? "link " + info.symLinkTarget()
                                               : info.isDir()   ? QString("folder")
                                                                : "file " + readAll(path).toHex();
  }
  return items;
}

// A widget that takes every drag offered to it.
class DropTarget : public QWidget {
 public:
  DropTarget() { setAcceptDrops(true); }
  int entered = 0;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    ++entered;
    event->acceptProposedAction();
  }
};

}  // namespace

class ViewDragTest : public QObject {
  Q_OBJECT
  QTemporaryDir sandbox_;  // run/ is the session's runtime folder, outside/ is beside it
  QString runtime_;
  Gate gate_;
  QList<QUrl> opened_;
  QStringList asked_;

  std::unique_ptr<AppDelegate> makeApp(bool gated = false) {
    opened_.clear();
    asked_.clear();
    auto app = launchApp([this, gated](AppDelegate& app) {
      app.openUrl = [this](const QUrl& url) { opened_ << url; };
      app.openForViewing = [this](const QString& path, std::function<void()>) { opened_ << QUrl::fromLocalFile(path); };
      app.prompt = [this](const QString& title, const QString& message, const QString&, const QString&,
                          const QString&) {
        asked_ << title + "|" + message;
        return PromptAnswer{1000, true};  // continue after every failure
      };
      if (gated) {
        app.makeEngine = [this](vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
          std::unique_ptr<vo_archive_handler> engine;
          if (kind == kEngineZip) {
            engine = std::make_unique<GatedEngine>(gate_);
          } else {
            engine = std::make_unique<vo_archive_handler>();
          }
          engine->has_delegate = true;
          engine->delegate = delegate;
          return engine;
        };
      }
    });
    app->_hlp.setPref("vortel.file.action", true);
    return app;
  }

  static void showFolder(AppDelegate& app, const QString& folder) {
    app.navigateToVirtualFolder(folder);
    QTRY_COMPARE(app.session._currentPath, folder);
    waitForOperation(app);
  }

  static int rowOf(AppDelegate& app, const QString& name) {
    for (int row = 0; row < app.outlets._tableModel->rowCount(); ++row) {
      if (app.outlets._tableModel->rows()[row].name == name) return row;
    }
    return -1;
  }

  // Double-clicks a file of the folder shown and waits until the view has ended.
  static void view(AppDelegate& app, const QString& name) {
    const int row = rowOf(app, name);
    QVERIFY2(row >= 0, qPrintable(name));
    app.tvFileListDoubleClicked(row);
    QTRY_VERIFY_WITH_TIMEOUT(!app.workerRunning(), 20000);
    QTRY_VERIFY(!app.outlets._progress->showing());
    waitForOperation(app);
  }

  static QList<int> rowsOf(AppDelegate& app, const QStringList& names) {
    QList<int> rows;
    for (const QString& name : names) rows << rowOf(app, name);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The folders that drops have extracted into so far.
  static QStringList dropFolders(AppDelegate& app) {
    const QString root = app._privateFolder.path();
    return QDir(root).entryList({"drop-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

 private slots:
  void initTestCase() {
    QVERIFY(sandbox_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, sandbox_.filePath("config"));
    runtime_ = sandbox_.filePath("run");
    QVERIFY(QDir().mkpath(runtime_));
    QVERIFY(QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(sandbox_.filePath("outside")));
    QFile secret(sandbox_.filePath("outside/secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("keep me\n");
    secret.close();
    qputenv("TMPDIR", QFile::encodeName(runtime_));
  }

  // Viewing copies the entry privately and opens the copy; the same entry again reuses its
  // copy, an entry of the same name elsewhere gets its own.
  void viewOpensAPrivateCopy_data() {
    QTest::addColumn<QString>("archive");
    for (const char* name : {"tree.zip", "tree.7z", "tree.tar.gz"}) QTest::newRow(name) << QString(name);
  }
  void viewOpensAPrivateCopy() {
    QFETCH(QString, archive);
    const QString path = fixture("viewdrag/" + archive);
    auto app = makeApp();
    openAndWait(*app, path);
    if (!app->session._archive) QSKIP("no engine opens this archive yet");
    showFolder(*app, "/docs");
    view(*app, "report.txt");
    QCOMPARE(opened_.size(), 1);
    const QString first = opened_[0].toLocalFile();
    QCOMPARE(QFileInfo(first).fileName(), QString("report.txt"));
    QCOMPARE(readAll(first), QByteArray("docs report\n"));
    QCOMPARE(modeOf(first), 0600);
    const QString privateFolder = QFileInfo(QFileInfo(first).path()).path();
    QCOMPARE(QFileInfo(privateFolder).path(), runtime_);
    QCOMPARE(modeOf(privateFolder), 0700);

    view(*app, "report.txt");
    QCOMPARE(opened_.size(), 2);
    QCOMPARE(opened_[1], opened_[0]);
    QCOMPARE(app->session._temporaryFiles, QStringList{first});

    showFolder(*app, "/other");
    view(*app, "report.txt");
    QCOMPARE(opened_.size(), 3);
    const QString second = opened_[2].toLocalFile();
    QVERIFY(second != first);
    QCOMPARE(readAll(second), QByteArray("other report\n"));
    QCOMPARE(readAll(first), QByteArray("docs report\n"));
    QCOMPARE(app->numberOfTempFiles(), 2);
    QVERIFY(asked_.isEmpty());

    app->removeTempFiles();
    QCOMPARE(app->numberOfTempFiles(), 0);
    QVERIFY(QDir(privateFolder).isEmpty());
    // Viewing after the removal makes a new copy.
    view(*app, "report.txt");
    QCOMPARE(readAll(opened_.last().toLocalFile()), QByteArray("other report\n"));
    QCOMPARE(app->numberOfTempFiles(), 1);

    app->applicationWillTerminate();
    QVERIFY(!QFileInfo::exists(privateFolder));
    closeWindow(*app);
  }

  // With the desktop's own opener (the real xdg-mime and xdg-open, a stand-in viewer registered in
  // a private XDG folder): a file it opens is handed over and kept; a type whose application
  // fails, or one with none, says so and leaves no copy (the user saw nothing). Without a
  // desktop's launcher the opener runs the application in the foreground: one that had the file
  // for a while and then ends with an error status is no failure to open.
  void viewsWithTheDesktopsOpener() {
    QTemporaryDir home;
    const QDir dir(home.path());
    QDir().mkpath(dir.filePath("data/applications"));
    QDir().mkpath(dir.filePath("config"));
    QDir().mkpath(dir.filePath("src"));
    const QString viewer = dir.filePath("viewer.sh");
    writeFile(viewer, QString("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(dir.filePath("opened")).toUtf8());
    QFile::setPermissions(viewer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(dir.filePath("data/applications/standin.desktop"),
              QString("[Desktop Entry]\nType=Application\nName=Stand-in\nExec=%1 %f\nMimeType=text/plain;text/x-makefile;\n")
                  .arg(viewer)
                  .toUtf8());
    writeFile(dir.filePath("data/applications/failing.desktop"),
              "[Desktop Entry]\nType=Application\nName=Failing\nExec=false %f\nMimeType=application/pdf;\n");
    const QString lingering = dir.filePath("lingering.sh");
    writeFile(lingering, QString("#!/bin/sh\necho \"$1\" >> '%1'\nuntil [ -e '%2' ]; do sleep 0.05; done\nexit 1\n")
                             .arg(dir.filePath("lingered"), dir.filePath("release"))
                             .toUtf8());
    QFile::setPermissions(lingering, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(dir.filePath("data/applications/lingering.desktop"),
              QString("[Desktop Entry]\nType=Application\nName=Lingering\nExec=%1 %f\nMimeType=text/html;\n")
                  .arg(lingering)
                  .toUtf8());
    const QList<QPair<QByteArray, QByteArray>> environment = {
        {"XDG_DATA_HOME", dir.filePath("data").toUtf8()},
        {"XDG_CONFIG_HOME", dir.filePath("config").toUtf8()},
        {"XDG_DATA_DIRS", (dir.filePath("data") + ":/usr/share").toUtf8()},
        {"DISPLAY", ":99"},  // xdg-open asks the desktop's defaults only with a display
        {"XDG_CURRENT_DESKTOP", ""}};
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved;
    for (const auto& [name, value] : environment) {
      saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
      qputenv(name, value);
    }
    QCOMPARE(QProcess::execute("xdg-mime", {"default", "standin.desktop", "text/plain", "text/x-makefile"}), 0);
    QCOMPARE(QProcess::execute("xdg-mime", {"default", "failing.desktop", "application/pdf"}), 0);
    QCOMPARE(QProcess::execute("xdg-mime", {"default", "lingering.desktop", "text/html"}), 0);
    writeFile(dir.filePath("src/page.html"), "<!DOCTYPE html>\n<html><body>page</body></html>\n");
    writeFile(dir.filePath("src/Makefile"), "all:\n\ttrue\n");
    writeFile(dir.filePath("src/broken.pdf"), "%PDF-1.4\n");
    QByteArray blob(256, '\0');
    for (int i = 0; i < blob.size(); ++i) blob[i] = char((i * 73 + 11) & 0xff);
    writeFile(dir.filePath("src/blob.dat"), blob);
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath("src"));
    zip.start("zip", {"-q", dir.filePath("v.zip"), "Makefile", "broken.pdf", "blob.dat", "page.html"});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);

    auto app = makeApp();
    app->openForViewing = [raw = app.get()](const QString& path, std::function<void()> failed) {
      raw->_desktopOpener.open(path, raw, std::move(failed));
    };
    openAndWait(*app, dir.filePath("v.zip"));
    view(*app, "Makefile");
    // The viewer's shell makes the file before it writes the line.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(dir.filePath("opened")).trimmed().endsWith("/Makefile"), 10000);
    QCOMPARE(app->numberOfTempFiles(), 1);
    for (const QString& name : {QString("broken.pdf"), QString("blob.dat")}) {
      view(*app, name);
      QMessageBox* box = nullptr;
      QTRY_VERIFY_WITH_TIMEOUT((box = app->outlets.window->findChild<QMessageBox*>()), 10000);
      QCOMPARE(box->text() + "|" + box->informativeText(),
               QString("Unable to view file|No application could open \u201c%1\u201d.").arg(name));
      box->accept();
      delete box;
      QCOMPARE(app->numberOfTempFiles(), 1);
    }
    // The application ends with an error status only once the opener's start is well past.
    app->_desktopOpener.grace = std::chrono::milliseconds(300);
    view(*app, "page.html");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(dir.filePath("lingered")).trimmed().endsWith("/page.html"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(app->_desktopOpener.deciding(), 0, 10000);
    writeFile(dir.filePath("release"), "");
    QTRY_COMPARE_WITH_TIMEOUT(app->_desktopOpener.watching(), 0, 10000);
    QTest::qWait(50);
    QVERIFY(!app->outlets.window->findChild<QMessageBox*>());
    QCOMPARE(app->numberOfTempFiles(), 2);
    closeWindow(*app);
    for (const auto& [name, value] : saved) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }

  // A file without an extension (Makefile, README, scripts) is viewed by the type its content
  // gives; it was refused as "Unable to view file".
  void viewsANameWithoutExtension() {
    auto app = makeApp();
    openAndWait(*app, fixture("viewdrag/tree.zip"));
    showFolder(*app, "/docs");
    view(*app, "Makefile");
    QTRY_COMPARE(opened_.size(), 1);
    QCOMPARE(opened_.last().fileName(), QString("Makefile"));
    QCOMPARE(app->numberOfTempFiles(), 1);
    QCOMPARE(acceptAlert(*app), QString());
    closeWindow(*app);
  }

  // The sheet shows a copy for viewing or dragging by the entry's path below the rows' folder,
  // never by the private folder it is written to; Extract's folder is the user's own and is
  // shown as it is.
  void progressNamesTheEntry_data() {
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QString>("shown");
    QTest::newRow("view") << int(ExtractionOperation::Purpose::view) << "big.bin";
    QTest::newRow("drop") << int(ExtractionOperation::Purpose::drop) << "docs/big.bin";
    QTest::newRow("extract") << int(ExtractionOperation::Purpose::extract) << "/tmp/copies/docs/big.bin";
  }
  void progressNamesTheEntry() {
    QFETCH(int, purpose);
    QFETCH(QString, shown);
    auto app = makeApp();
    const QString written = purpose == int(ExtractionOperation::Purpose::view) ? "/tmp/copies/big.bin"
                                                                              : "/tmp/copies/docs/big.bin";
    const ExtractionOperation operation(*app, ExtractionOperation::Purpose(purpose), ExtractionSource{}, {},
                                        "/tmp/copies", QString());
    QCOMPARE(operation.shownPath(written), shown);
    closeWindow(*app);
  }

  // A member that cannot be extracted, and a link member (to a file that its copy's folder
  // does not hold): an alert with the entry's name and why (the copy's private path is gone and
  // says nothing), nothing opened or left.
  void viewFailureLeavesNothing_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    QTest::newRow("damaged member")
        << "extract/corrupt.zip" << "/" << "b.txt"
        << "Error Extracting|The file “b.txt” could not be copied: The archive is damaged: CRC-32 mismatch";
    QTest::newRow("link member") << "viewdrag/links.zip" << "/docs" << "near.txt"
                                 << "Error Extracting|The file “near.txt” could not be copied: The file it links to "
                                    "was not extracted";
  }
  void viewFailureLeavesNothing() {
    QFETCH(QString, archive);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, said);
    const auto outsideBefore = snapshot(sandbox_.filePath("outside"));
    auto app = makeApp();
    openAndWait(*app, fixture(archive));
    showFolder(*app, folder);
    view(*app, name);
    QCOMPARE(acceptAlert(*app), said);
    QVERIFY(opened_.isEmpty());
    QCOMPARE(app->numberOfTempFiles(), 0);
    QVERIFY(asked_.isEmpty());
    QCOMPARE(snapshot(sandbox_.filePath("outside")), outsideBefore);
    closeWindow(*app);
  }

  // A link member leading out of its folder is written as a plain file holding its text, as
  // Extract writes it: the viewer gets that file, nothing outside is reached.
  void viewOfALinkLeadingOut() {
    const auto outsideBefore = snapshot(sandbox_.filePath("outside"));
    auto app = makeApp();
    openAndWait(*app, fixture("viewdrag/links.zip"));
    showFolder(*app, "/docs");
    view(*app, "leak.txt");
    QCOMPARE(opened_.size(), 1);
    const QString copy = opened_[0].toLocalFile();
    QVERIFY(!QFileInfo(copy).isSymLink());
    QCOMPARE(readAll(copy), QByteArray("../../../../outside/secret.txt"));
    QCOMPARE(modeOf(copy), 0600);
    QCOMPARE(snapshot(sandbox_.filePath("outside")), outsideBefore);
    closeWindow(*app);
  }

  // Cancel in the password prompt of a view: the one notice that no password was given, and
  // no second alert about the copy.
  void cancelledPasswordViewSaysSoOnce() {
    auto app = makeApp();
    app->passwordPrompt = [](bool) -> std::optional<QString> { return std::nullopt; };
    openAndWait(*app, fixture("zip/aes256.zip"));
    showFolder(*app, "/docs");
    view(*app, "readme.txt");
    QCOMPARE(acceptAlert(*app), QString("Extraction Stopped|No password was given, so the extraction stopped."));
    QCOMPARE(acceptAlert(*app), QString());
    QVERIFY(opened_.isEmpty());
    QCOMPARE(app->numberOfTempFiles(), 0);
    closeWindow(*app);
  }

  // A cancelled view opens nothing and leaves no copy, not even the one an earlier view made.
  void cancelledViewLeavesNothing() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/gate.zip");
    view(*app, "big.txt");
    QCOMPARE(opened_.size(), 1);
    const QString copy = opened_[0].toLocalFile();
    QCOMPARE(readAll(copy), QByteArray("big\n"));
    {
      std::lock_guard lock(gate_.mutex);
      gate_.closed = true;
    }
    app->tvFileListDoubleClicked(rowOf(*app, "big.txt"));
    QTRY_VERIFY([this] {
      std::lock_guard lock(gate_.mutex);
      return gate_.waiting;
    }());
    app->outlets._progress->btnCancelClicked();
    {
      std::lock_guard lock(gate_.mutex);
      gate_.closed = false;
      gate_.changed.notify_all();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!app->workerRunning(), 20000);
    QTest::qWait(50);
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(app->numberOfTempFiles(), 0);
    QVERIFY(!existsNoFollow(copy));
    QVERIFY(!app->outlets.window->findChild<QMessageBox*>());
    closeWindow(*app);
  }

  // Drag data: the copies begin with the drag, in a folder of their own. While the pointer
  // moves, the list names the places where they will appear, and nothing is there yet; on the
  // first request after the drop, the rows (".." left out) are there, whole, as files and a
  // folder tree with the archive's modes.
  void dragYieldsFilesOnlyAfterTheDrop_data() {
    QTest::addColumn<QString>("archive");
    for (const char* name : {"tree.zip", "tree.7z", "tree.tar.gz"}) QTest::newRow(name) << QString(name);
  }
  void dragYieldsFilesOnlyAfterTheDrop() {
    QFETCH(QString, archive);
    auto app = makeApp();
    openAndWait(*app, fixture("viewdrag/" + archive));
    if (!app->session._archive) QSKIP("no engine opens this archive yet");
    auto* table = dynamic_cast<voFileTable*>(app->outlets.tvFileList.data());
    QVERIFY(table && table->dragEnabled() && table->dragData);

    std::unique_ptr<voDragOutData> data(app->dragDataForRows(rowsOf(*app, {"a.txt", "photos", "README"})));
    QVERIFY(data);
    QCOMPARE(data->formats(), QStringList{"text/uri-list"});
    // A target looking while the drag passes.
    const QList<QUrl> planned = data->urls();
    QCOMPARE(dropFolders(*app).size(), 1);
    QStringList names;
    for (const QUrl& url : planned) names << QFileInfo(url.toLocalFile()).fileName();
    QCOMPARE(names, QStringList({"photos", "README", "a.txt"}));
    const QString folder = QFileInfo(planned[0].toLocalFile()).path();
    QCOMPARE(QFileInfo(folder).fileName(), dropFolders(*app).value(0));
    QTRY_VERIFY_WITH_TIMEOUT(!app->workerRunning(), 20000);
    for (const QUrl& url : planned) QVERIFY2(!existsNoFollow(url.toLocalFile()), qPrintable(url.toString()));
    QCOMPARE(data->urls(), planned);

    data->dropped();
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls, planned);
    QCOMPARE(dropFolders(*app).size(), 1);
    QCOMPARE(readAll(folder + "/a.txt"), QByteArray("a\n"));
    QCOMPARE(readAll(folder + "/README"), QByteArray("read me\n"));
    QCOMPARE(readAll(folder + "/photos/p1.png"), QByteArray("picture one\n"));
    QCOMPARE(readAll(folder + "/photos/trip/p2.png"), QByteArray("picture two\n"));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(folder + "/a.txt"), 0640);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({"README", "a.txt", "photos"}));

    QCOMPARE(data->data("text/uri-list"), urls[0].toEncoded() + "\r\n" + urls[1].toEncoded() + "\r\n" +
                                              urls[2].toEncoded() + "\r\n");
    QCOMPARE(data->urls(), urls);
    QCOMPARE(dropFolders(*app).size(), 1);
    QCOMPARE(app->numberOfTempFiles(), 1);
    QVERIFY(asked_.isEmpty());

    // In a subfolder the ".." row is left out; alone it makes no drag.
    showFolder(*app, "/docs");
    const auto draggable = [&app](const QString& name) {
      return bool(app->outlets._tableModel->flags(app->outlets._tableModel->index(rowOf(*app, name), 1)) & Qt::ItemIsDragEnabled);
    };
    QVERIFY(!draggable("..") && draggable("report.txt"));
    QVERIFY(!app->dragDataForRows(rowsOf(*app, {".."})));
    data.reset(app->dragDataForRows(rowsOf(*app, {"..", "report.txt"})));
    data->dropped();
    QCOMPARE(data->urls().size(), 1);
    QCOMPARE(readAll(data->urls()[0].toLocalFile()), QByteArray("docs report\n"));

    // A drag that ends without a drop leaves no copy behind.
    data.reset(app->dragDataForRows(rowsOf(*app, {"report.txt"})));
    QCOMPARE(dropFolders(*app).size(), 3);
    data.reset();
    QTRY_COMPARE(dropFolders(*app).size(), 2);
    QCOMPARE(app->numberOfTempFiles(), 2);

    app->removeTempFiles();
    QVERIFY(dropFolders(*app).isEmpty());
    closeWindow(*app);
  }

  // A drop target that stops waiting ends the drag while the files are still being written
  // (on X after a few seconds, as when a prompt waits for the user), and Qt deletes the drag's
  // data under the extraction: at once the extraction is told to stop, without touching the
  // data, and the user learns that the files went nowhere, while the engine is still busy.
  void dragEndedDuringExtraction() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/gate.zip");
    {
      std::lock_guard lock(gate_.mutex);
      gate_.closed = true;
    }
    voDragOutData* data = app->dragDataForRows(rowsOf(*app, {"big.txt"}));
    QVERIFY(data);
    const QPointer<voDragOutData> alive(data);
    data->dropped();
    bool openedLate = false;
    QTimer late;
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, [this, &openedLate] {
      // Only so that a wait for the whole copy ends, and the test fails rather than hangs.
      openedLate = true;
      std::lock_guard lock(gate_.mutex);
      gate_.closed = false;
      gate_.changed.notify_all();
    });
    late.start(20000);
    QTimer::singleShot(0, [data] {
      data->deleteLater();  // what Qt does with the drag once the target has finished the drop
    });
    QVERIFY(data->data("text/uri-list").isEmpty());
    QVERIFY(!alive);
    QCOMPARE(acceptAlert(*app),
             QString("Error Extracting|The place you dropped on stopped waiting before the file was ready."));
    QVERIFY(!openedLate);
    late.stop();
    {
      std::lock_guard lock(gate_.mutex);
      gate_.closed = false;
      gate_.changed.notify_all();
    }
    QTRY_VERIFY(!app->workerRunning());
    QTRY_VERIFY(dropFolders(*app).isEmpty());
    QCOMPARE(app->numberOfTempFiles(), 0);

    // Cancelled meanwhile: nothing was written, and nothing more is said.
    {
      std::lock_guard lock(gate_.mutex);
      gate_.closed = true;
    }
    data = app->dragDataForRows(rowsOf(*app, {"big.txt"}));
    const QPointer<voDragOutData> cancelled(data);
    data->dropped();
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (!app->outlets._progress->showing()) return;  // Cancel is clicked on the sheet once it shows
      user.stop();
      data->deleteLater();
      app->outlets._progress->btnCancelClicked();
      QTimer::singleShot(50, [this] {
        std::lock_guard lock(gate_.mutex);
        gate_.closed = false;
        gate_.changed.notify_all();
      });
    });
    user.start(10);
    QVERIFY(data->data("text/uri-list").isEmpty());
    QVERIFY(!cancelled);
    QCOMPARE(acceptAlert(*app), QString());
    QTRY_VERIFY(dropFolders(*app).isEmpty());
    closeWindow(*app);
  }

  // The copies begin when the drag does, on the window's operation and without its sheet; a
  // drag that ends without reaching a target that takes them stops them and leaves no copy.
  // Only a target that gave up after the drop is mentioned, and never as a load failure.
  void dragEndsBeforeDelivery_data() {
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("said");
    QTest::newRow("no drop") << false << QString();
    QTest::newRow("target gone after the drop")
        << true << "Error Extracting|The place you dropped on stopped waiting before the file was ready.";
  }
  void dragEndsBeforeDelivery() {
    QFETCH(bool, drop);
    QFETCH(QString, said);
    auto app = makeApp(true);
    openAndWait(*app, "/t/gate.zip");
    {
      std::lock_guard lock(gate_.mutex);
      gate_.closed = true;
    }
    std::unique_ptr<voDragOutData> data(app->dragDataForRows(rowsOf(*app, {"big.txt"})));
    QVERIFY(data);
    QTRY_VERIFY([this] {
      std::lock_guard lock(gate_.mutex);
      return gate_.waiting;
    }());
    QVERIFY(app->workerRunning());
    QCOMPARE(dropFolders(*app).size(), 1);
    QTest::qWait(50);
    QVERIFY(!app->outlets._progress->showing());
    QVERIFY(!app->dragDataForRows(rowsOf(*app, {"big.txt"})));  // one operation at a time
    if (drop) {
      data->dropped();
      data.reset();  // the target finished the drop without asking for the files
    } else {
      data->notDropped();
    }
    {
      std::lock_guard lock(gate_.mutex);
      gate_.closed = false;
      gate_.changed.notify_all();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!app->workerRunning(), 20000);
    QTRY_VERIFY(dropFolders(*app).isEmpty());
    QCOMPARE(acceptAlert(*app), said);
    QCOMPARE(app->numberOfTempFiles(), 0);
    closeWindow(*app);
  }

  // What a drop target writes for direct saving chooses a folder only: a local file URI of a
  // name whose folder exists. Anything else is refused.
  void directSaveFolderOfTheTargetsUri_data() {
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QString>("folder");
    const QString here = QDir(sandbox_.path()).canonicalPath();
    const QByteArray base = QUrl::fromLocalFile(here).toEncoded();
    QDir().mkpath(here + "/dest dir");
    QTest::newRow("name in a folder") << base + "/dest%20dir/big.txt" << here + "/dest dir";
    QTest::newRow("localhost") << "file://localhost" + base.mid(7) + "/x.txt" << here;
    QTest::newRow("terminating zero") << base + "/x.txt" + QByteArray(1, '\0') << here;
    QTest::newRow("line break") << base + "/x.txt\r\n" << here;
    QTest::newRow("root") << QByteArray("file:///x.txt") << QString("/");
    QTest::newRow("another host") << "file://elsewhere.example" + base.mid(7) + "/x.txt" << QString();
    QTest::newRow("web address") << QByteArray("http://example.org/x.txt") << QString();
    QTest::newRow("relative") << QByteArray("dest/x.txt") << QString();
    QTest::newRow("no name") << base + "/" << QString();
    QTest::newRow("missing folder") << base + "/missing/x.txt" << QString();
    QTest::newRow("file as folder") << base + "/outside/secret.txt/x.txt" << QString();
    QTest::newRow("dot-dot") << base + "/dest%20dir/../x.txt" << QString();
    QTest::newRow("encoded dot-dot") << base + "/dest%20dir/%2E%2E/x.txt" << QString();
    QTest::newRow("zero inside") << base + "/x" + QByteArray(1, '\0') + "y" << QString();
    QTest::newRow("encoded zero") << base + "/x%00y" << QString();
    QTest::newRow("query") << base + "/x.txt?a=1" << QString();
    QTest::newRow("empty") << QByteArray() << QString();
  }
  void directSaveFolderOfTheTargetsUri() {
    QFETCH(QByteArray, uri);
    QFETCH(QString, folder);
    QCOMPARE(voDragOutData::directSaveFolder(uri), folder);
  }

  // Direct saving: the drag offers it first; the target's place gets "S" and the rows are
  // extracted into its folder after the drop, under their own names, while the copy begun with
  // the drag goes. A place refused gets "F", and the target may still take the files.
  void directSaveExtractsIntoTheTargetsFolder() {
    auto app = makeApp();
    QByteArray written;
    app->directSaveDestination = [&written] { return written; };
    openAndWait(*app, fixture("viewdrag/tree.zip"));
    QTemporaryDir dest;
    const QString folder = QDir(dest.path()).canonicalPath();
    std::unique_ptr<voDragOutData> data(app->dragDataForRows(rowsOf(*app, {"a.txt", "photos"})));
    QCOMPARE(data->formats(), QStringList({"XdndDirectSave0", "text/uri-list"}));
    QCOMPARE(data->suggestedName(), QString("photos"));
    QCOMPARE(dropFolders(*app).size(), 1);
    QVERIFY(data->data("XdndDirectSave0").isEmpty());  // before the drop
    data->dropped();
    // The name the target writes is its own business: ours are kept.
    written = QUrl::fromLocalFile(folder + "/../evil/whatever").toEncoded();
    QCOMPARE(data->data("XdndDirectSave0"), QByteArray("F"));
    written = QUrl::fromLocalFile(folder + "/whatever").toEncoded();
    QCOMPARE(data->data("XdndDirectSave0"), QByteArray("S"));
    QVERIFY(data->data("text/uri-list").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + "/a.txt") && !app->workerRunning(), 20000);
    QTRY_VERIFY(!app->outlets._progress->showing());
    QCOMPARE(snapshot(folder), (std::map<QString, QString>{{"a.txt", "file " + QByteArray("a\n").toHex()},
                                                          {"photos", "folder"},
                                                          {"photos/p1.png", "file " + QByteArray("picture one\n").toHex()},
                                                          {"photos/trip", "folder"},
                                                          {"photos/trip/p2.png", "file " + QByteArray("picture two\n").toHex()}}));
    QTRY_VERIFY(dropFolders(*app).isEmpty());
    QCOMPARE(app->numberOfTempFiles(), 0);
    QVERIFY(asked_.isEmpty());
    data.reset();
    QCOMPARE(acceptAlert(*app), QString());

    // Refused, then taken as files.
    data.reset(app->dragDataForRows(rowsOf(*app, {"a.txt"})));
    data->dropped();
    written = "http://example.org/a.txt";
    QCOMPARE(data->data("XdndDirectSave0"), QByteArray("F"));
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls.size(), 1);
    QCOMPARE(readAll(urls[0].toLocalFile()), QByteArray("a\n"));
    QCOMPARE(dropFolders(*app).size(), 1);
    closeWindow(*app);
  }

  // Links of a dropped folder stay inside the folder the drop extracted into; the one that
  // would leave it is written as a plain file.
  void dropKeepsLinksInside() {
    const auto outsideBefore = snapshot(sandbox_.filePath("outside"));
    auto app = makeApp();
    openAndWait(*app, fixture("viewdrag/links.zip"));
    std::unique_ptr<voDragOutData> data(app->dragDataForRows(rowsOf(*app, {"docs"})));
    data->dropped();
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls.size(), 1);
    const QString docs = urls[0].toLocalFile();
    QCOMPARE(readAll(docs + "/report.txt"), QByteArray("linked report\n"));
    QCOMPARE(QFileInfo(docs + "/near.txt").symLinkTarget(), docs + "/report.txt");
    QVERIFY(!QFileInfo(docs + "/leak.txt").isSymLink());
    QVERIFY(asked_.isEmpty());
    QCOMPARE(snapshot(sandbox_.filePath("outside")), outsideBefore);
    closeWindow(*app);
  }

  // The table becomes a drag source when an archive opens. While its drag runs, a drop of the
  // table's own data is refused everywhere in the program; other drags are not touched.
  void ownDropRefused() {
    auto app = makeApp();
    QVERIFY(!app->outlets.tvFileList->dragEnabled());  // until an archive opens
    openAndWait(*app, fixture("viewdrag/tree.zip"));
    QVERIFY(app->outlets.tvFileList->dragEnabled());
    std::unique_ptr<voDragOutData> own(app->dragDataForRows(rowsOf(*app, {"a.txt"})));
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile("/tmp/x")});
    DropTarget target;
    target.show();
    voOwnDropRefusal refusal(own.get());
    for (QWidget* widget : {static_cast<QWidget*>(&target), app->outlets.tvFileList->viewport()}) {
      QDragEnterEvent ownEnter(QPoint(1, 1), Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(widget, &ownEnter);
      QVERIFY(!ownEnter.isAccepted());
    }
    QCOMPARE(target.entered, 0);
    QDragEnterEvent otherEnter(QPoint(1, 1), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &otherEnter);
    QVERIFY(otherEnter.isAccepted());
    QCOMPARE(target.entered, 1);
    closeWindow(*app);
  }
};

QTEST_MAIN(ViewDragTest)
#include "viewdrag_test.moc"
