/*
 * Drives the new-archive window of one launched app through its buttons, hooks and sheets, and
 * checks the archives it writes with outside tools (7zz, unzip, bsdtar and the zip_raw.py script).
 * initTestCase() builds a source tree, launches the app once and replaces the window's chooser,
 * save-panel and informModal hooks with lambdas. These lambdas read nextChoice_ and savePath_ and
 * record into informed_, so a test sets those fields before clicking. The helpers add(),
 * setOptions() and create() each click a button and then poll the event loop until the window
 * settles, because adding and creating finish asynchronously. cleanup() cancels a window still
 * showing after each test, so each test opens one with an empty list and default options.
 */
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <map>
#include <thread>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/voNewArchive.h"
#include "app/voProgress.h"
#include "app/platform/NativePath.h"
#include "app_test_support.h"
#include "kits/zip/archive_output.h"
#include "zipedit_test_support.h"

using namespace apptest;

namespace {

// The same seed always gives the same bytes. fillRange writes size/4 words, and the callers pass
// sizes divisible by 4 (1000; 300,000; 2,600,000; 12 MiB), so every byte is drawn.
QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray data(size, Qt::Uninitialized);
  QRandomGenerator generator(seed);
  generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
  return data;
}

// Creates missing parent folders first. The test fails if the file cannot be opened or the write
// is short.
void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(data), data.size());
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  // "<missing>" keeps an absent file distinct from an empty one such as sub/zero.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs a tool; its exit code, and its output in `output`.
int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) return -1;
  if (output) *output = process.readAll();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Every file below `root` by its path relative to `root`, with its contents.
std::map<QString, QByteArray> filesBelow(const QString& root) {
  std::map<QString, QByteArray> files;
  // Files only, hidden and system ones included. Folders are not keys, so an empty folder must be
  // checked on its own.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(root).relativeFilePath(path)] = readFile(path);
  }
  return files;
}

QStringList entriesOf(const QString& folder) {
  // Sorted by name, without "." and "..". Comparing this before and after shows that nothing was
  // left behind.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class NewArchiveTest : public QObject {
  Q_OBJECT

  QTemporaryDir work_;
  QString source_;  // a folder tree of real files, added as one folder
  // One app for the whole test run; its window is opened and closed per test.
  std::unique_ptr<AppDelegate> app_;
  // Read by the chooseFiles hook when btnAdd is clicked; set it before the click.
  QStringList nextChoice_;
  // Returned by the save-panel hook. Empty stands for a cancelled panel.
  QString savePath_;
  // Each informModal call as "title|message". create() clears it before clicking.
  QStringList informed_;

  voNewArchive& window() { return *app_->outlets._newarch; }

  void openWindow() {
    app_->outlets.tbtnNewArchive->trigger();
    // Opening makes the window modal for the app, which blocks the New menu item.
    QVERIFY(window().showing());
    QVERIFY(app_->isModalShowing());
  }

  // Sets the choice before the click because the hook reads it then. Waits, with QTRY's default
  // timeout, until the window is no longer busy adding.
  void add(const QStringList& paths) {
    nextChoice_ = paths;
    window().btnAdd->click();
    QTRY_VERIFY(!window().busy());
    QVERIFY(!window()._progress->showing());
  }

  // The rows of the folder shown, with ".." first when below the root.
  QStringList rowNames() const { return app_->outlets._newarch->_currentFiles; }

  // Sets the options through the sheet; a password turns encryption on.
  void setOptions(bool sevenzip, bool extra = false, bool exclude = false, bool split = false,
                  const QString& password = QString(), int splitIndex = 2) {
    window().btnOptions->click();
    voNewOptions& sheet = *window()._options;
    QVERIFY(sheet.showing());
    // Clicks only when the state differs, so the sheet's own reactions run as they would for a
    // user. For example, checking 7z unchecks and disables split.
    const auto set = [](QCheckBox* box, bool on) {
      if (box->isChecked() != on) box->click();
    };
    set(sheet.cbSevenZip, sevenzip);
    set(sheet.cbExtraCompression, extra);
    set(sheet.cbExcludeMeta, exclude);
    set(sheet.cbSplit, split);
    // Index 3 reads "650 MB" (see optionsSheetInterplayAndReshowing).
    sheet.pubSplit->setCurrentIndex(splitIndex);
    set(sheet.cbEncrypted, !password.isEmpty());
    sheet.edtPassword->setText(password);
    sheet.edtPasswordConfirmation->setText(password);
    sheet.btnOK->click();
    // The sheet closes only when its password rules accept the fields.
    QVERIFY(!sheet.showing());
  }

  // The texts ("title|message") of the alert sheet on the new-archive window, then closed.
  QString takeAlert() {
    QMessageBox* box = nullptr;
    // Polls up to 500 × 10 ms, five seconds, for a message box among the window's children.
    // Returns an empty string if none appears.
    for (int i = 0; i < 500 && !box; ++i) {
      QTest::qWait(10);
      box = window().window()->findChild<QMessageBox*>();
    }
    if (!box) return QString();
    const QString text = box->text() + "|" + box->informativeText();
    box->accept();
    // Deleting the box keeps the next findChild() from finding this stale one.
    delete box;
    return text;
  }

  // Clicks Create and waits for the end: "ok" after "Archive Created!", else the alert's text.
  QString create(const QString& output) {
    // The save-panel hook reads this when Create is clicked, so it is set first.
    savePath_ = output;
    informed_.clear();
    window().btnCreate->click();
    // Up to 12000 × 10 ms, two minutes: it stops at the first informModal call or at an alert,
    // whose text is then returned.
    for (int i = 0; i < 12000; ++i) {
      if (!informed_.isEmpty()) break;
      if (window().window()->findChild<QMessageBox*>()) return takeAlert();
      QTest::qWait(10);
    }
    if (informed_.isEmpty()) return "timeout";
    // Anything other than the exact success text for this output is returned as it stands, so the
    // comparison shows it.
    if (informed_.first() != "Archive Created!|Your new archive has been saved to '" + output + "'") {
      return informed_.first();
    }
    // After success the window must close within five seconds; "still showing" reports when it
    // does not.
    for (int i = 0; i < 500 && window().showing(); ++i) QTest::qWait(10);
    return window().showing() ? "still showing" : "ok";
  }

  // A creation that reports to the window's sheet, never started: a thread of the test stands
  // in for its worker.
  std::unique_ptr<voCreationOperation> reportingCreation() {
    return std::make_unique<voCreationOperation>(*app_, window(), *window()._progress, voCreationJob(), 0,
                                                 std::chrono::milliseconds(0));
  }

  // Cancels the running creation once the progress shows `member`.
  void cancelWhenShowing(const QString& member) {
    voProgress& progress = *window()._progress;
    // Waits up to a minute for the member's name in either label, then cancels through the
    // progress sheet's button.
    QTRY_VERIFY_WITH_TIMEOUT(
        progress.lblSubStatus->text().contains(member) || progress.lblStatus->text().contains(member), 60000);
    window()._progress->btnCancel->click();
  }

 private slots:
  void initTestCase() {
    QVERIFY(work_.isValid());
    // HOME points into the work folder, so anything the app writes under home stays there.
    qputenv("HOME", work_.filePath("home").toUtf8());
    QDir().mkpath(work_.filePath("home"));
    source_ = work_.filePath("Photos");
    // 12,000 compressible bytes beside incompressible random files, a zero-length file, a
    // non-ASCII name and an empty folder.
    writeFile(source_ + "/a.txt", QByteArray("alpha\n").repeated(2000));
    writeFile(source_ + "/sub/b.bin", randomBytes(300000, 1));
    writeFile(source_ + "/sub/deeper/c.txt", "c");
    writeFile(source_ + "/sub/zero", "");
    writeFile(source_ + QString::fromUtf8("/Grüße 名前.txt"), "non-ascii");
    writeFile(source_ + "/large.bin", randomBytes(2600000, 2));
    QVERIFY(QDir().mkpath(source_ + "/empty"));

    app_ = launchApp();
    // No pause before creating, so tests do not wait. failuresKeepTheOldTarget raises it for one
    // case.
    window().creationDelay = std::chrono::milliseconds(0);
    window().chooseFiles = [this](QWidget*, const QString& title, const QString& prompt,
                                  std::function<void(const QStringList&)> chosen) {
      // Every chooser call must come from the window's [+] with these texts.
      QCOMPARE(title, QString("Create new archive"));
      QCOMPARE(prompt, QString("Add"));
      chosen(nextChoice_);
    };
    window().chooseSavePath = [this](QWidget*, const QString& title, const QString& suffix) {
      // Answers only a correctly titled call whose ending matches the format. For example,
      // savePath_ "new.7z" asked with suffix "zip" gets "/wrong title or type", and the resulting
      // error alert fails the test.
      const bool asked = title == "Save Archive As" && (savePath_.isEmpty() || savePath_.endsWith("." + suffix));
      return asked ? savePath_ : QString("/wrong title or type");
    };
    window().informModal = [this](const QString& title, const QString& message) {
      informed_ << title + "|" + message;
    };
  }

  void cleanupTestCase() {
    // The window may still be showing after the last test; cancelling first lets closeWindow end
    // the app.
    window().btnCancelClicked();
    closeWindow(*app_);
    app_.reset();
  }

  void cleanup() {
    // Runs after every test and every data row, so the next openWindow() starts empty with default
    // options.
    if (window().showing()) window().btnCancelClicked();
  }

  void newItemsOpenTheWindowAndBlockTheMenus() {
    app_->validateMenus();
    QVERIFY(app_->outlets.mainMenu->findChild<QAction*>("miNew")->isEnabled());
    openWindow();
    // While the window is showing, the New item is refused.
    QVERIFY(!app_->validateMenuItem(app_->outlets.miNew));
    QCOMPARE(window().lblPath->text(),
             QString("Add files and folders by dragging them to the list above, or by clicking the [+] button."));
    QCOMPARE(window().tvFileList->model()->rowCount(), 0);
    // Cancel hides the window and frees the New item, which then reopens it from the menu.
    window().btnCancel->click();
    QVERIFY(!window().showing());
    QVERIFY(app_->validateMenuItem(app_->outlets.miNew));
    app_->outlets.mainMenu->findChild<QAction*>("miNew")->trigger();
    QVERIFY(window().showing());
  }

  void browsingAddingAndRemoving() {
    openWindow();
    add({source_});
    // "/" is the archive's root, where the chosen folder is one row.
    QCOMPARE(window().lblPath->text(), QString("/"));
    QCOMPARE(rowNames(), QStringList{"Photos"});
    window().tvFileListDoubleClicked(0);
    QCOMPARE(window().lblPath->text(), QString("/Photos"));
    // Folders first, then files by literal order; an empty folder is a row too.
    QCOMPARE(rowNames(),
             QStringList({"..", "empty", "sub", QString::fromUtf8("Grüße 名前.txt"), "a.txt", "large.bin"}));
    const auto* model = window()._tableModel;
    for (int row = 0; row < model->rowCount(); ++row) {
      // Rows of a new archive have no dates; every row shows "--".
      QCOMPARE(model->index(row, voFileTableModel::kDate).data().toString(), QString("--"));
    }
    // Row 1 is the "empty" folder. Folders show "--" as their size; the file at row 3 shows a real
    // one.
    QCOMPARE(model->index(1, voFileTableModel::kSize).data().toString(), QString("--"));
    QCOMPARE(model->index(0, voFileTableModel::kKind).data().toString(), QString("Parent Folder"));
    QVERIFY(model->index(3, voFileTableModel::kSize).data().toString() != "--");

    // A file added while a folder is shown goes into it; the same file twice is one row.
    QVERIFY(QDir().mkpath(work_.filePath("nothing/inside")));
    // Added while /Photos is shown, so it lands inside /Photos, not at the root.
    add({work_.filePath("nothing")});
    add({source_ + "/a.txt"});
    // Adding a path already listed, or the same path twice in one choice, keeps a single row.
    add({source_ + "/sub/deeper/c.txt", source_ + "/sub/deeper/c.txt"});
    QCOMPARE(rowNames(), QStringList({"..", "empty", "nothing", "sub", QString::fromUtf8("Grüße 名前.txt"), "a.txt",
                                      "c.txt", "large.bin"}));

    // A drop onto a folder row lands in the folder shown.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(source_ + "/sub/zero")});
    QWidget* viewport = window().tvFileList->viewport();
    // Row 1 is a folder row ("empty"), yet the file lands in the folder shown.
    const QPoint onFolderRow = window().tvFileList->visualRect(model->index(1, 1)).center();
    QDragEnterEvent enter(onFolderRow, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(onFolderRow, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    QTRY_VERIFY(!window().busy());
    // The events do not own the mime data, so it is deleted only after both were sent.
    delete data;
    QVERIFY(rowNames().contains("zero"));

    // [-] with ".." and two files removes the two files only; ".." alone removes nothing.
    auto* selection = window().tvFileList->selectionModel();
    // Looks up each name's current row index, since rows shift after every removal.
    const auto selectRows = [&](const QStringList& names) {
      selection->clearSelection();
      for (const QString& name : names) {
        selection->select(model->index(rowNames().indexOf(name), 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    };
    // [-] is enabled only while it has something to remove.
    QVERIFY(!window().btnDel->isEnabled());
    selectRows({"..", "c.txt", "zero"});
    QVERIFY(window().btnDel->isEnabled());
    // ".." is ignored; c.txt and zero go, and with them the selection, which disables [-].
    window().btnDel->click();
    QCOMPARE(rowNames(), QStringList({"..", "empty", "nothing", "sub", QString::fromUtf8("Grüße 名前.txt"), "a.txt",
                                      "large.bin"}));
    QVERIFY(!window().btnDel->isEnabled());
    selectRows({".."});
    QVERIFY(!window().btnDel->isEnabled());
    // Called directly, past the disabled button, the removal still does nothing: seven rows stay.
    window().btnDelClicked();
    QCOMPARE(rowNames().size(), 7);

    // Removing the only file of a folder leaves the folder as a row.
    window().tvFileListDoubleClicked(rowNames().indexOf("sub"));
    window().tvFileListDoubleClicked(rowNames().indexOf("deeper"));
    QCOMPARE(window().lblPath->text(), QString("/Photos/sub/deeper"));
    selectRows({"c.txt"});
    window().btnDel->click();
    // Only ".." is left, yet going up still lists "deeper" as an empty folder.
    QCOMPARE(rowNames(), QStringList{".."});
    window().tvFileListDoubleClicked(0);
    QVERIFY(rowNames().contains("deeper"));
    // A file row does nothing on a double click; ".." goes up.
    window().tvFileListDoubleClicked(rowNames().indexOf("zero"));
    QCOMPARE(window().lblPath->text(), QString("/Photos/sub"));
    window().tvFileListDoubleClicked(0);
    window().tvFileListDoubleClicked(0);
    QCOMPARE(window().lblPath->text(), QString("/"));
    QCOMPARE(rowNames(), QStringList{"Photos"});

    // Showing the window again starts empty with fresh options.
    setOptions(true);
    window().btnCancel->click();
    openWindow();
    QVERIFY(rowNames().isEmpty());
    QVERIFY(!window()._options->option_sevenzip());
  }

  void cancelWhileAddingWaitsAndDropsTheLateResult() {
    openWindow();
    // uiAddFiles starts adding without the chooser, so the window is busy when Cancel is clicked.
    window().uiAddFiles({source_ + "/a.txt", source_ + "/large.bin"});
    QVERIFY(window().busy());
    window().btnCancel->click();
    QVERIFY(!window().showing());
    openWindow();
    // Gives the late result of the abandoned add time to arrive; the new list must stay empty.
    QTest::qWait(50);
    QVERIFY(rowNames().isEmpty());
    add({source_ + "/sub/zero"});
    QCOMPARE(rowNames(), QStringList{"zero"});
  }

  void createsArchivesOtherToolsRead_data() {
    QTest::addColumn<bool>("sevenzip");
    QTest::addColumn<bool>("extra");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("password");
    QTest::newRow("zip") << false << false << false << QString();
    QTest::newRow("zip bzip2") << false << true << false << QString();
    // Ten characters, non-ASCII ones included, which passes the eight-character rule.
    QTest::newRow("zip aes-256") << false << false << false << QString("pässwörd-8");
    QTest::newRow("zip split 1 MB") << false << false << true << QString();
    QTest::newRow("7z") << true << false << false << QString();
    QTest::newRow("7z encrypted") << true << false << false << QString("pässwörd-8");
  }
  void createsArchivesOtherToolsRead() {
    QFETCH(bool, sevenzip);
    QFETCH(bool, extra);
    QFETCH(bool, split);
    QFETCH(QString, password);
    QTemporaryDir out(work_.filePath("out-XXXXXX"));
    const QString archive = out.filePath(sevenzip ? "new.7z" : "new.zip");
    openWindow();
    add({source_});
    // Split index 0 is used for every row. Only the "split" row turns splitting on.
    setOptions(sevenzip, extra, false, split, password, 0);
    QCOMPARE(create(archive), QString("ok"));

    // The same password goes to every 7zz call, so encrypted archives are tested and extracted
    // too.
    const QStringList passwordArgument = password.isEmpty() ? QStringList() : QStringList{"-p" + password};
    QByteArray output;
    QVERIFY2(run("7zz", QStringList{"t"} + passwordArgument + QStringList{archive}, &output) == 0, output);
    if (split) {
      // Only 7zz reads the set as it is (Info-ZIP's join of a stored member across volumes fails
      // on its own split sets too).
      QVERIFY(QFile::exists(out.filePath("new.z01")) && QFile::exists(out.filePath("new.z02")));
    } else if (!sevenzip) {
      // unzip and bsdtar read only unencrypted ZIPs here. With extra compression, unzip -v must
      // list BZip2 as the method.
      if (password.isEmpty()) QVERIFY2(run("unzip", {"-tq", archive}, &output) == 0, output);
      if (password.isEmpty()) QVERIFY2(run("bsdtar", {"-tf", archive}, &output) == 0, output);
      if (extra) QVERIFY(run("unzip", {"-v", archive}, &output) == 0 && output.contains("BZip2"));
    } else if (password.isEmpty()) {
      QVERIFY2(run("bsdtar", {"-tf", archive}, &output) == 0, output);
    }
    if (sevenzip && !password.isEmpty()) {
      // The file list is encrypted too.
      QVERIFY(run("7zz", {"l", "-pwrong-password", archive}, &output) != 0);
    }
    const QString extracted = out.filePath("x");
    QVERIFY2(run("7zz", QStringList{"x", "-y", "-o" + extracted} + passwordArgument + QStringList{archive}, &output) == 0,
             output);
    // The extracted Photos folder must hold exactly the source files with identical contents.
    QVERIFY(filesBelow(extracted + "/Photos") == filesBelow(source_));
    // The empty folder is checked apart, since filesBelow() lists files only.
    QVERIFY(QFileInfo(extracted + "/Photos/empty").isDir());
  }

  // Files and folders whose names are not UTF-8 go into a new ZIP archive under their bytes, and
  // the archive itself is written under a name that is not UTF-8 either.
  void keepsNamesThatAreNotUtf8() {
    QTemporaryDir out(work_.filePath("raw-XXXXXX"));
    // The folder's name is the temporary path's encoded bytes plus one raw byte, made with mkdir
    // so no QString conversion touches it.
    const QByteArray folder = QFile::encodeName(out.filePath("f")) + "\xe9";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    const auto write = [](const QByteArray& path, const QByteArray& data) {
      // Raw open and write, for the same reason as the mkdir above.
      const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      QVERIFY(fd >= 0 && ::write(fd, data.constData(), size_t(data.size())) == data.size());
      ::close(fd);
    };
    write(folder + "/\xfc.txt", "latin-1\n");
    const QByteArray file = QFile::encodeName(out.path()) + "/\xff\xfe";
    write(file, "only bad bytes\n");
    openWindow();
    // native::fromBytes gives the QStrings that map back to these exact bytes in the app.
    add({native::fromBytes(folder), native::fromBytes(file)});
    // The archive name also carries a raw byte, yet still ends in ".zip" as the save-panel hook
    // requires.
    const QByteArray archive = QFile::encodeName(out.filePath("new")) + "\xe4.zip";
    QCOMPARE(create(native::fromBytes(archive)), QString("ok"));
    // Read under a plain name: the tools' arguments pass through Qt, which keeps no such bytes.
    const QString plain = out.filePath("plain.zip");
    QCOMPARE(::rename(archive.constData(), QFile::encodeName(plain).constData()), 0);
    QByteArray output;
    QVERIFY2(run("python3", {zipedit::testData("zip_raw.py"), "names", plain}, &output) == 0,
             output);
    QList<QByteArray> names;
    for (const QByteArray& line : output.split('\n')) {
      if (!line.isEmpty()) names << QByteArray::fromHex(line);
    }
    std::sort(names.begin(), names.end());
    // The folder's member carries its own raw name as a prefix; the lone file sits at the top.
    QCOMPARE(names, (QList<QByteArray>{"f\xe9/\xfc.txt", "\xff\xfe"}));
    QVERIFY2(run("python3", {zipedit::testData("zip_raw.py"), "read", plain,
                             QString::fromLatin1(QByteArray("f\xe9/\xfc.txt").toHex())},
                 &output) == 0,
             output);
    QCOMPARE(output, QByteArray("latin-1\n"));
  }

  void leavesOutMacMetadataByName() {
    QTemporaryDir tree(work_.filePath("meta-XXXXXX"));
    for (const char* name : {"keep.txt", ".DS_Store", "._keep.txt", "__MACOSX", ".Trashes", "._/inner.txt",
                             "__MACOSX_dir/._x", "folder.DS_Store"}) {
      writeFile(tree.filePath(QString("m/") + name), name);
    }
    // Both formats are checked. Each successful create() closes the window, so each round opens a
    // new one.
    for (bool sevenzip : {false, true}) {
      const QString archive = tree.filePath(sevenzip ? "meta.7z" : "meta.zip");
      openWindow();
      add({tree.filePath("m")});
      // The third option, exclude, turns on leaving metadata out.
      setOptions(sevenzip, false, true);
      QCOMPARE(create(archive), QString("ok"));
      QByteArray listing;
      QCOMPARE(run("7zz", {"l", "-ba", "-slt", archive}, &listing), 0);
      QStringList members;
      for (const QByteArray& line : listing.split('\n')) {
        // The -slt listing gives one "Path = " line per member; only those lines are kept.
        if (line.startsWith("Path = ")) members << QString::fromUtf8(line.mid(7));
      }
      members.sort();
      // Only a file's own name counts: a folder named like metadata keeps its files.
      QCOMPARE(members, QStringList({"m/._/inner.txt", "m/folder.DS_Store", "m/keep.txt"}));
    }
  }

  // The save panel offers the first item's name with the format's ending, and its button says
  // "Save" (it said "OK" and offered no name).
  void savePanelOffersAName() {
    QTemporaryDir out(work_.filePath("offer-XXXXXX"));
    writeFile(out.filePath("report.final.pdf"), "pdf");
    openWindow();
    add({out.filePath("report.final.pdf")});
    // Only the last ending is replaced: "report.final.pdf" gives "report.final.zip".
    QCOMPARE(window().offeredArchiveName("zip"), QString("report.final.zip"));
    QCOMPARE(window().offeredArchiveName("7z"), QString("report.final.7z"));
    QString button, offered;
    QTimer reader;
    // Polls every 10 ms for the modal panel, reads its accept label and the text of Qt's own
    // "fileNameEdit" field, then rejects it so runSavePanel returns.
    QObject::connect(&reader, &QTimer::timeout, [&] {
      auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!panel) return;
      button = panel->labelText(QFileDialog::Accept);
      if (auto* name = panel->findChild<QLineEdit*>("fileNameEdit")) offered = name->text();
      panel->reject();
    });
    reader.start(10);
    // The window's own panel, not the test's stand-in.
    QCOMPARE(window().runSavePanel(window().window(), "Save Archive As", "zip"), QString());
    reader.stop();
    QCOMPARE(button, QString("Save"));
    QCOMPARE(offered, QString("report.final.zip"));
  }

  void failuresKeepTheOldTarget_data() {
    QTest::addColumn<bool>("sevenzip");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    // The same alert text for all four cancellation rows.
    const QString cancelled = "Archive Not Created|Archive creation was cancelled.";
    QTest::newRow("zip cancel at first file") << false << "first" << cancelled;
    QTest::newRow("zip cancel at last file") << false << "last" << cancelled;
    QTest::newRow("7z cancel at first file") << true << "first" << cancelled;
    QTest::newRow("7z cancel at last file") << true << "last" << cancelled;
    // %1 is filled with the removed file's path at the comparison.
    const QString removed = "Error Creating Archive|Unable to add file '%1'\n\nNo such file or directory";
    QTest::newRow("zip file removed") << false << "removed" << removed;
    QTest::newRow("7z file removed") << true << "removed" << removed;
  }
  void failuresKeepTheOldTarget() {
    QFETCH(bool, sevenzip);
    QFETCH(QString, how);
    QFETCH(QString, expected);
    QTemporaryDir out(work_.filePath("old-XXXXXX"));
    writeFile(out.filePath("items/first.txt"), "first");
    writeFile(out.filePath("items/middle.txt"), "middle");
    // The "last" case uses 12 MiB of random data so compressing it lasts long enough for its name
    // to show and the cancel to arrive; the other cases use 1000 bytes.
    writeFile(out.filePath("items/zz-last.bin"), randomBytes(how == "last" ? 12 << 20 : 1000, 3));
    const QString archive = out.filePath(sevenzip ? "old.7z" : "old.zip");
    // A file already at the target path. Every failure must leave it and the folder listing
    // unchanged.
    writeFile(archive, "the old archive");
    const QStringList before = entriesOf(out.path());

    openWindow();
    add({out.filePath("items/first.txt"), out.filePath("items/middle.txt"), out.filePath("items/zz-last.bin")});
    setOptions(sevenzip, true);
    // Removed after it was listed, so the creation fails while reading it.
    if (how == "removed") QVERIFY(QFile::remove(out.filePath("items/middle.txt")));
    // A 300 ms pause before creating leaves time to click Cancel before any file is handled.
    if (how == "first") window().creationDelay = std::chrono::milliseconds(300);
    savePath_ = archive;
    window().btnCreate->click();
    if (how == "first") window()._progress->btnCancel->click();
    if (how == "last") cancelWhenShowing("zz-last.bin");
    QCOMPARE(takeAlert(), how == "removed" ? expected.arg(out.filePath("items/middle.txt")) : expected);
    // Restored for the tests that follow.
    window().creationDelay = std::chrono::milliseconds(0);

    QCOMPARE(readFile(archive), QByteArray("the old archive"));
    QCOMPARE(entriesOf(out.path()), before);
    // The window stays open with its items, ready for another try.
    QVERIFY(window().showing());
    QCOMPARE(rowNames().size(), 3);
    // After any failure the three items stay listed and Create stays enabled for another try.
    QVERIFY(window().btnCreate->isEnabled());
  }

  // A write that the system refuses ends in an alert that gives the system's reason, and leaves
  // nothing behind: neither a partial archive nor a hidden file.
  void failedWritesSayWhy_data() {
    QTest::addColumn<bool>("sevenzip");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    // The system's reason follows the blank line; for limits and full disks it is the usual error
    // text.
    const QString unableToAdd = "Error Creating Archive|Unable to add file '%1'\n\n";
    QTest::newRow("zip, file-size limit") << false << false << "limit" << unableToAdd + "File too large";
    QTest::newRow("split zip, file-size limit") << false << true << "limit" << unableToAdd + "File too large";
    // For 7z the reason is reported when the archive is finalized, not for the file.
    QTest::newRow("7z, file-size limit")
        << true << false << "limit" << "Error Creating Archive|Unable to finalize SVENZ archive.\n\nFile too large";
    QTest::newRow("zip, disk full") << false << false << "full" << unableToAdd + "No space left on device";
  }
  void failedWritesSayWhy() {
    QFETCH(bool, sevenzip);
    QFETCH(bool, split);
    QFETCH(QString, how);
    QFETCH(QString, expected);
    QTemporaryDir out(work_.filePath("limit-XXXXXX"));
    const QString big = source_ + "/large.bin";
    openWindow();
    add({big});
    setOptions(sevenzip, false, false, split, QString(), 0);
    QString alert;
    if (how == "limit") {
      // The limit of 262,144 bytes applies only while this block runs. large.bin holds 2,600,000
      // random bytes, which do not compress below it.
      const FileSizeLimit limit(256 * 1024);
      alert = create(out.filePath(sevenzip ? "new.7z" : "new.zip"));
    } else {
      // Makes the first ZIP write fail with ENOSPC. It is reset to 0 right after, so later writes
      // succeed.
      vortel::zip::fail_nth_write_for_testing(1);
      alert = create(out.filePath("new.zip"));
      vortel::zip::fail_nth_write_for_testing(0);
    }
    QCOMPARE(alert, expected.arg(big));
    // Nothing is left in the output folder: no partial archive, no hidden file.
    QCOMPARE(entriesOf(out.path()), QStringList());
    QVERIFY(window().showing());
  }

  void refusesOutputAmongItsInputs() {
    QTemporaryDir out(work_.filePath("self-XXXXXX"));
    writeFile(out.filePath("in/file.zip"), "an input that looks like the output");
    writeFile(out.filePath("in/sub/x.txt"), "x");
    const QString message =
        "Error Creating Archive|The new archive would be written over or inside '%1', which is among the items to "
        "pack. Please choose another place.";
    openWindow();
    add({out.filePath("in/file.zip")});
    // Saving over the only input is refused, and the message names that input.
    QCOMPARE(create(out.filePath("in/file.zip")), message.arg(out.filePath("in/file.zip")));
    // An input that is the output through a link, and a volume that a split set of that name
    // would write over.
    writeFile(out.filePath("in/target.zip"), "target");
    QVERIFY(QFile::link(out.filePath("in/target.zip"), out.filePath("link.zip")));
    writeFile(out.filePath("in/vol.z01"), "a volume of an earlier set");
    add({out.filePath("link.zip"), out.filePath("in/vol.z01")});
    // The output is the link's target, and the message names the link as it was listed.
    QCOMPARE(create(out.filePath("in/target.zip")), message.arg(out.filePath("link.zip")));
    // The refusal names in/vol.z01 for an output of in/vol.zip, and the volume keeps its contents.
    QCOMPARE(create(out.filePath("in/vol.zip")), message.arg(out.filePath("in/vol.z01")));
    QCOMPARE(readFile(out.filePath("in/vol.z01")), QByteArray("a volume of an earlier set"));
    add({out.filePath("in/sub")});
    // An output inside a listed folder is refused, naming the folder.
    QCOMPARE(create(out.filePath("in/sub/deeper.zip")), message.arg(out.filePath("in/sub")));
    QCOMPARE(readFile(out.filePath("in/file.zip")), QByteArray("an input that looks like the output"));
    // None of the refused creations left a file in the inputs.
    QCOMPARE(entriesOf(out.filePath("in/sub")), QStringList{"x.txt"});
    // Once the folder is removed from the list, saving there is fine.
    window().tvFileList->selectRow(rowNames().indexOf("sub"));
    window().btnDel->click();
    QCOMPARE(create(out.filePath("in/sub/deeper.zip")), QString("ok"));
  }

  // Updates from the worker that come faster than the sheet takes them end in the latest texts
  // and the latest bar value, a -1 keeping the value before it.
  void progressBurstEndsInTheLatest() {
    openWindow();
    voProgress& progress = *window()._progress;
    progress.reset();
    const auto creation = reportingCreation();
    // The worker thread finishes all three updates before the event loop runs, so they arrive as
    // one burst.
    std::thread worker([&] {
      creation->doProgressCancellable("Compressing Files...", "a.txt", 10);
      creation->doProgressCancellable("Compressing Files...", "b.txt", -1);
      creation->doProgressCancellable("Compressing Files...", "c.txt", -1);
    });
    worker.join();
    QTRY_COMPARE(progress.lblSubStatus->text(), QString("c.txt"));
    // The later -1 updates leave the bar at 10.
    QCOMPARE(progress.piProgress->value(), 10);
    worker = std::thread([&] {
      creation->doProgressCancellable("Compressing Files...", "d.txt", 40);
      creation->doProgressCancellable("Preparing 7zip archive...", "", 5);
    });
    worker.join();
    QTRY_COMPARE(progress.lblStatus->text(), QString("Preparing 7zip archive..."));
    // A new value replaces the earlier 40.
    QCOMPARE(progress.piProgress->value(), 5);
    window().btnCancel->click();
    QVERIFY(!window().showing());
  }

  // An update that comes right after one was shown, and no other after it (a large file being
  // compressed), is still shown: the sheet named the file before it.
  void progressNamesTheFileWorkedOn() {
    openWindow();
    voProgress& progress = *window()._progress;
    progress.reset();
    auto creation = reportingCreation();
    // Waits until the first update has been shown, so the next one comes right after a shown
    // update.
    std::thread([&] { creation->doProgressCancellable("Compressing Files...", "small.txt", 10); }).join();
    QTRY_COMPARE(progress.lblSubStatus->text(), QString("small.txt"));
    std::thread([&] { creation->doProgressCancellable("Compressing Files...", "large.bin", -1); }).join();
    // The update on its way outlives the creation that sent it.
    creation.reset();
    // Allows up to two seconds, since no further update follows this one.
    QTRY_COMPARE_WITH_TIMEOUT(progress.lblSubStatus->text(), QString("large.bin"), 2000);
    window().btnCancel->click();
    QVERIFY(!window().showing());
  }

  void skipsWhatIsNeitherFileNorFolder() {
    QTemporaryDir tree(work_.filePath("special-XXXXXX"));
    writeFile(tree.filePath("f/plain.txt"), "plain");
    writeFile(tree.filePath("outside.txt"), "outside");
    QCOMPARE(::mkfifo(QFile::encodeName(tree.filePath("f/pipe")).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(tree.filePath("chosen-pipe")).constData(), 0600), 0);
    // A relative link to a file outside the chosen folder. It is left out like the FIFOs.
    QCOMPARE(::symlink("../outside.txt", QFile::encodeName(tree.filePath("f/link")).constData()), 0);
    openWindow();
    add({tree.filePath("f"), tree.filePath("chosen-pipe")});
    const QString text = takeAlert();
    QVERIFY2(text.startsWith("Some Items Were Not Added|Only files and folders can be added."), qPrintable(text));
    // The alert names each left-out item by its full path.
    for (const char* name : {"f/pipe", "f/link", "chosen-pipe"}) QVERIFY(text.contains(tree.filePath(name)));
    // The chosen FIFO adds no row; the folder is kept.
    QCOMPARE(rowNames(), QStringList{"f"});
    window().tvFileListDoubleClicked(0);
    QCOMPARE(rowNames(), QStringList({"..", "plain.txt"}));
  }

  // Links inside a chosen folder (leading outside, inside or nowhere), FIFOs, a chosen link to
  // nothing: left out and named. A folder left with nothing is kept, as an empty one is; a
  // choice of nothing but such items adds nothing.
  void leavesOutLinksAndSpecialItems_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("skipped");
    QTest::newRow("link to outside") << QStringList{"f"} << QStringList{"/f", "/f/plain.txt"} << QStringList{"f/out-link"};
    QTest::newRow("link inside") << QStringList{"i"} << QStringList{"/i", "/i/plain.txt"} << QStringList{"i/in-link"};
    QTest::newRow("link to nothing") << QStringList{"d"} << QStringList{"/d", "/d/plain.txt"} << QStringList{"d/dangling"};
    QTest::newRow("fifo") << QStringList{"p"} << QStringList{"/p", "/p/plain.txt"} << QStringList{"p/pipe"};
    QTest::newRow("folder of only special files") << QStringList{"s"} << QStringList{"/s"}
                                                  << QStringList{"s/dangling", "s/pipe"};
    QTest::newRow("only special files chosen") << QStringList{"lone-pipe", "lone-dangling"} << QStringList{}
                                               << QStringList{"lone-dangling", "lone-pipe"};
  }
  void leavesOutLinksAndSpecialItems() {
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, tree);
    QFETCH(QStringList, skipped);
    QTemporaryDir dir(work_.filePath("links-XXXXXX"));
    // Builds the tree that the data rows' names refer to.
    apptest::makeTreeWithLinksAndSpecialItems(dir.path());
    openWindow();
    QStringList paths;
    for (const QString& item : chosen) paths << dir.filePath(item);
    add(paths);
    const QString alert = takeAlert();
    const QString heading = "Some Items Were Not Added|Only files and folders can be added. These items were left out:\n";
    QVERIFY2(alert.startsWith(heading), qPrintable(alert));
    // Each left-out item sits on its own line after the heading; they are sorted for comparison.
    QStringList listed = alert.mid(heading.size()).split('\n');
    listed.sort();
    QStringList expected;
    for (const QString& item : skipped) expected << dir.filePath(item);
    QCOMPARE(listed, expected);
    QStringList found;
    // Collects every path listed from the root down; the expected folder "/s" stays even though
    // all its items were left out.
    voNewArchive::getFilesForPath(*window()._files, "/", found);
    found.sort();
    QCOMPARE(found, tree);
  }

  // Empty folders, chosen or at any depth inside a chosen folder, are folder entries that
  // 7zz and unzip list and extract; a folder with contents gets none of its own.
  void keepsEmptyFolders_data() {
    QTest::addColumn<bool>("sevenzip");
    QTest::newRow("zip") << false;
    QTest::newRow("7z") << true;
  }
  void keepsEmptyFolders() {
    QFETCH(bool, sevenzip);
    QTemporaryDir dir(work_.filePath("empty-XXXXXX"));
    QVERIFY(QDir().mkpath(dir.filePath("top-empty")));
    writeFile(dir.filePath("tree/a.txt"), "a");
    QVERIFY(QDir().mkpath(dir.filePath("tree/e1")));
    QVERIFY(QDir().mkpath(dir.filePath("tree/sub/deeper/e2")));
    writeFile(dir.filePath("tree/sub/f.txt"), "f");
    const QString archive = dir.filePath(sevenzip ? "new.7z" : "new.zip");
    openWindow();
    add({dir.filePath("top-empty"), dir.filePath("tree")});
    setOptions(sevenzip);
    QCOMPARE(create(archive), QString("ok"));

    // The only folder entries expected. "tree/sub/deeper" holds just the empty e2, so it gets none
    // of its own.
    const QStringList folders = {"top-empty", "tree/e1", "tree/sub/deeper/e2"};
    QCOMPARE(zipedit::foldersListedBy7zz(archive), folders);
    // unzip is asked only about ZIP archives.
    if (!sevenzip) QCOMPARE(zipedit::foldersListedByUnzip(archive), folders);
    const QString extracted = dir.filePath("x");
    QByteArray output;
    const int extraction = sevenzip ? run("7zz", {"x", "-y", "-o" + extracted, archive}, &output)
                                    : run("unzip", {"-q", archive, "-d", extracted}, &output);
    QVERIFY2(extraction == 0, output.constData());
    for (const QString& name : folders) QVERIFY2(QFileInfo(extracted + "/" + name).isDir(), qPrintable(name));
    QCOMPARE(readFile(extracted + "/tree/sub/f.txt"), QByteArray("f"));
  }

  // The name's ending follows the format before anything is written: replaced when it names
  // the other one, added when it names none; the success alert names the file written. A
  // file at the new name is replaced only when the user says so.
  void nameEndsAsTheFormat_data() {
    QTest::addColumn<bool>("sevenzip");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("7z typed as .zip") << true << "exec.zip" << "exec.7z";
    QTest::newRow("zip typed as .7z") << false << "exec.7z" << "exec.zip";
    QTest::newRow("7z typed as .ZIP") << true << "EXEC.ZIP" << "EXEC.7z";
    QTest::newRow("7z without an ending") << true << "exec" << "exec.7z";
    QTest::newRow("zip with another ending") << false << "notes.txt" << "notes.txt.zip";
    QTest::newRow("zip kept") << false << "exec.Zip" << "exec.Zip";
  }
  void nameEndsAsTheFormat() {
    QFETCH(bool, sevenzip);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir dir(work_.filePath("names-XXXXXX"));
    const auto savePanel = window().chooseSavePath;
    const auto confirm = window().confirmReplace;
    // Answers with the typed name whatever the format, so the window must fix the ending itself.
    window().chooseSavePath = [&](QWidget*, const QString&, const QString&) { return dir.filePath(typed); };
    QStringList asked;
    bool replace = false;
    // Records each question and answers with `replace`, which starts false.
    window().confirmReplace = [&](const QString& title, const QString& message) {
      asked << title + "|" + message;
      return replace;
    };
    // Restores both hooks on every way out, including an early return or a failed check.
    const auto finish = qScopeGuard([&] {
      window().chooseSavePath = savePanel;
      window().confirmReplace = confirm;
    });
    const QString expected = "Archive Created!|Your new archive has been saved to '" + dir.filePath(written) + "'";
    const auto createAndWait = [&] {
      informed_.clear();
      window().btnCreate->click();
      // Ends on success, or when the window is idle but still open, as after a declined
      // replacement.
      QTRY_VERIFY_WITH_TIMEOUT(!informed_.isEmpty() || (!window().busy() && window().showing()), 60000);
      // After success, waits for the window to close.
      QTRY_VERIFY(!window().showing() || informed_.isEmpty());
    };

    openWindow();
    add({source_ + "/a.txt"});
    setOptions(sevenzip);
    createAndWait();
    // For example, "EXEC.ZIP" typed for 7z is written as "EXEC.7z": the ending is recognized
    // regardless of case and the stem kept.
    QCOMPARE(informed_, QStringList{expected});
    // No question is asked, since nothing exists at the written name yet.
    QVERIFY(asked.isEmpty());
    QCOMPARE(entriesOf(dir.path()), QStringList{written});
    QByteArray output;
    // The type is forced, so the content is checked as the chosen format whatever the name's
    // ending.
    QVERIFY2(run("7zz", {"t", sevenzip ? "-t7z" : "-tzip", dir.filePath(written)}, &output) == 0, output.constData());
    // Only the "zip kept" row ends here, since its typed name is already the written one.
    if (typed == written) return;

    // Again over the file just written: the Save dialog asked about the typed name only.
    const QByteArray first = readFile(dir.filePath(written));
    openWindow();
    add({source_ + "/sub/deeper/c.txt"});
    setOptions(sevenzip);
    createAndWait();
    // Exactly one question, about the name that would be written.
    QCOMPARE(asked, QStringList{"File Exists|'" + dir.filePath(written) + "' already exists, would you like to overwrite it?"});
    QVERIFY(informed_.isEmpty());
    QVERIFY(window().showing());
    // Declining writes nothing and leaves the earlier archive as it was.
    QCOMPARE(readFile(dir.filePath(written)), first);
    replace = true;
    createAndWait();
    QCOMPARE(informed_, QStringList{expected});
    // The second archive holds c.txt instead of a.txt, so its bytes differ. Still only one entry
    // exists in the folder.
    QVERIFY(readFile(dir.filePath(written)) != first);
    QCOMPARE(entriesOf(dir.path()), QStringList{written});
  }

  // Once the window shows how a creation ended, nothing runs any more: a quit asked while the
  // success alert is up has no operation to ask about, and the window can go at once.
  void theEndShownLeavesNothingRunning() {
    QTemporaryDir out(work_.filePath("end-XXXXXX"));
    bool runningAtTheAlert = true;
    const auto inform = window().informModal;
    // Samples workerRunning() at the moment of the success alert, then passes the call on, so
    // create() still sees it.
    window().informModal = [&](const QString& title, const QString& message) {
      runningAtTheAlert = app_->workerRunning();
      inform(title, message);
    };
    const auto restore = qScopeGuard([&] { window().informModal = inform; });
    openWindow();
    add({source_ + "/a.txt"});
    QCOMPARE(create(out.filePath("end.zip")), QString("ok"));
    QVERIFY(!runningAtTheAlert);
  }

  void emptyListAndCancelledSavePanel() {
    openWindow();
    // With an empty list, Create alerts instead of asking for a save path.
    QCOMPARE(create(work_.filePath("never.zip")),
             QString("Add Some Files First|You can do this by clicking the + button or dragging files to the file "
                     "list."));
    add({source_ + "/a.txt"});
    // An empty save path stands for a cancelled panel: nothing starts and the window stays open.
    savePath_.clear();
    window().btnCreate->click();
    QVERIFY(!window()._progress->showing());
    QVERIFY(window().showing());
    QVERIFY(!QFileInfo::exists(work_.filePath("never.zip")));

    // A folder that went away after the Save dialog: nothing can be created there.
    const QString cannotCreate =
        "Error Creating Archive|Unable to create output file.\nPlease make sure you have permissions and enough "
        "space, then try again.\n\nNo such file or directory";
    // The missing "gone" folder makes creating the output fail for both formats with the same
    // alert.
    QCOMPARE(create(work_.filePath("gone/never.zip")), cannotCreate);
    setOptions(true);
    QCOMPARE(create(work_.filePath("gone/never.7z")), cannotCreate);
    // The failed creations did not create the folder.
    QVERIFY(!QFileInfo::exists(work_.filePath("gone")));
  }

  void passwordRules_data() {
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("warning");  // empty: accepted
    QTest::addColumn<QString>("focus");
    // Encryption off: mismatched fields are ignored and the sheet accepts.
    QTest::newRow("no encryption ignores the fields") << false << "x" << "y" << "" << "";
    QTest::newRow("empty") << true << "" << "" << "Enter a password or turn off encryption" << "edtPassword";
    QTest::newRow("seven characters") << true << "1234567" << "1234567"
                                      << "Password is too short, minimum of 8 characters required" << "edtPassword";
    // An empty confirmation is reported before any comparison with the password.
    QTest::newRow("empty confirmation before comparing")
        << true << "12345678" << "" << "Enter password confirmation" << "edtPasswordConfirmation";
    QTest::newRow("mismatch") << true << "12345678" << "12345679" << "Password and confirmation do not match"
                              << "edtPasswordConfirmation";
    QTest::newRow("eight characters") << true << "abcdefgh" << "abcdefgh" << "" << "";
    // Four characters outside the BMP, each a surrogate pair, make eight UTF-16 units. They are
    // counted as eight and accepted.
    QTest::newRow("eight UTF-16 units") << true << QString::fromUtf8("𝄞𝄞𝄞𝄞") << QString::fromUtf8("𝄞𝄞𝄞𝄞") << "" << "";
  }
  void passwordRules() {
    QFETCH(bool, encrypt);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, warning);
    QFETCH(QString, focus);
    openWindow();
    window().btnOptions->click();
    voNewOptions& sheet = *window()._options;
    if (encrypt) sheet.cbEncrypted->click();
    // The password fields show only while encryption is checked.
    QCOMPARE(sheet.edtPassword->isVisible(), encrypt);
    sheet.edtPassword->setText(password);
    sheet.edtPasswordConfirmation->setText(confirmation);
    sheet.btnOK->click();
    QCOMPARE(sheet.showing(), !warning.isEmpty());
    if (!warning.isEmpty()) {
      QCOMPARE(sheet.lblInfo->text(), warning);
      QVERIFY(sheet.lblInfo->isVisible());
      // Focus goes to the field that needs correcting, named by object name.
      QCOMPARE(sheet.window()->focusWidget()->objectName(), focus);
      sheet.btnCancelClicked();
      // Cancelling after a refusal leaves encryption off.
      QVERIFY(!sheet.option_encrypt());
      return;
    }
    QCOMPARE(sheet.option_encrypt(), encrypt);
    // Text typed while encryption is off is not kept as the password.
    QCOMPARE(sheet.option_password(), encrypt ? password : QString());
  }

  void optionsSheetInterplayAndReshowing() {
    openWindow();
    voNewOptions& sheet = *window()._options;
    // Nothing confirmed yet.
    QVERIFY(!sheet.option_sevenzip() && !sheet.option_split() && !sheet.option_encrypt());
    // Nothing confirmed yet, so the split size reads 0.
    QCOMPARE(sheet.option_split_size(), 0);
    window().btnOptions->click();
    QVERIFY(!sheet.pubSplit->isEnabled());
    // The size list starts disabled, on "100 MB".
    QCOMPARE(sheet.pubSplit->currentText(), QString("100 MB"));
    QVERIFY(!sheet.lblInfo->isVisible() && !sheet.edtPassword->isVisible());
    QCOMPARE(sheet.lblSecurePassword->text(), QString("Secure Password"));
    sheet.cbSplit->click();
    QVERIFY(sheet.pubSplit->isEnabled());
    sheet.pubSplit->setCurrentIndex(3);
    sheet.cbSevenZip->click();
    // Checking 7z clears and disables split and its size list.
    QVERIFY(!sheet.cbSplit->isChecked() && !sheet.cbSplit->isEnabled() && !sheet.pubSplit->isEnabled());
    sheet.cbSevenZip->click();
    // Unchecking 7z re-enables the split box, but it stays unchecked and its list disabled.
    QVERIFY(!sheet.cbSplit->isChecked() && sheet.cbSplit->isEnabled() && !sheet.pubSplit->isEnabled());
    sheet.cbSplit->click();
    sheet.cbEncrypted->click();
    sheet.edtPassword->setText("a long password");
    sheet.edtPasswordConfirmation->setText("a long password");
    sheet.btnOK->click();
    QVERIFY(sheet.option_split() && sheet.option_encrypt());
    // The size chosen at index 3 before the 7z detour is kept: 650.
    QCOMPARE(sheet.option_split_size(), 650);

    // Looking again and confirming keeps every choice, the password included.
    window().btnOptions->click();
    QVERIFY(sheet.cbSplit->isChecked() && sheet.cbEncrypted->isChecked() && sheet.edtPassword->isVisible());
    QCOMPARE(sheet.pubSplit->currentText(), QString("650 MB"));
    sheet.btnOK->click();
    QVERIFY(sheet.option_split() && sheet.option_encrypt());
    QCOMPARE(sheet.option_password(), QString("a long password"));
    // Cancel keeps what was confirmed.
    window().btnOptions->click();
    sheet.cbEncrypted->click();
    sheet.btnCancel->click();
    // Cancel discards the unconfirmed change to encryption.
    QVERIFY(sheet.option_encrypt());

    // The link opens the page about secure passwords.
    QUrl opened;
    app_->webSite = "https://www.example.org";
    app_->openUrl = [&opened](const QUrl& url) { opened = url; };
    window().btnOptions->click();
    QTest::mouseClick(sheet.lblSecurePassword, Qt::LeftButton);
    // The link opens the page at webSite's "/secure-passwords", and the sheet stays open.
    QCOMPARE(opened.path(), QString("/secure-passwords"));
    QVERIFY(sheet.showing());
    sheet.btnCancel->click();
  }
};

QTEST_MAIN(NewArchiveTest)
#include "newarchive_test.moc"
