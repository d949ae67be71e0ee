// Names that are not UTF-8: listed, shown readable, and handed back to the engines, the disk and
// the desktop with their very bytes, whichever way they go (extract, view, drag, direct save,
// remove, add).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include "app_test_support.h"
#include "app/voDragOutData.h"
#include "app/voFileTableModel.h"
#include "app/voProgress.h"
#include "app/platform/NativePath.h"
#include "zipedit_test_support.h"

using namespace apptest;
using namespace zipedit;

namespace {

// The names of the fixtures' tree: raw bytes, what the table shows, and the contents.
struct Name {
  // The exact bytes that the fixture archives store for the name. path() turns them into the
  // QString the app keeps internally.
  QByteArray bytes;
  // The text the table is expected to display. Here each byte that is not UTF-8 shows as one
  // U+FFFD, so the last entry's two bytes show as two replacement characters.
  QString shown;
  // Compared byte for byte after every way a member leaves the archive: extraction, viewing,
  // dragging and direct save.
  QByteArray contents;
};
// The top-level files of both fixtures. wholeTree() adds kFolder and kInner to them, and
// extracting everything must yield exactly that tree.
const std::vector<Name> kFiles = {
    {"\xc3\xbc.txt", QString::fromUtf8("\xc3\xbc.txt"), "utf-8 u umlaut\n"},
    {"\xfc.txt", QString(QChar::ReplacementCharacter) + ".txt", "latin-1 u umlaut\n"},
    {"\xff.txt", QString(QChar::ReplacementCharacter) + ".txt", "lone ff\n"},
    {"\xfe\xff", QString(2, QChar::ReplacementCharacter), "only bad bytes\n"},
};
// A folder name that the table is expected to show as "d" followed by one U+FFFD (see
// listsShowsAndExtracts).
const QByteArray kFolder = "d\xe9";
const QByteArray kInner = "in.txt";
const QByteArray kInnerContents = "inside\n";

// Builds expected internal names with the same bytes-to-QString mapping the app uses.
// QString::fromUtf8 would turn the odd bytes into U+FFFD, and the names would no longer map back.
QString path(const QByteArray& bytes) { return native::fromBytes(bytes); }

// Opens the raw byte path through POSIX calls, so no conversion touches the name. A file that
// cannot be opened gives "<missing>", which differs from every expected content, empty ones
// included.
QByteArray readRaw(const QByteArray& file) {
  const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  QByteArray data;
  char buffer[4096];
  // Appends each chunk until read() returns 0 at end of file or -1 on error. Either way the loop
  // stops and the bytes read so far are returned.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
  ::close(fd);
  return data;
}

// Creates or truncates the file at the raw byte path with mode 0644. The test fails if the open
// fails or fewer bytes are written than given.
void writeRaw(const QByteArray& file, const QByteArray& data) {
  const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  QVERIFY(fd >= 0);
  QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
  ::close(fd);
}

// Everything below `root` by its relative bytes: files with their contents, folders as "<folder>".
std::map<QByteArray, QByteArray> rawTree(const QByteArray& root, const QByteArray& prefix = {}) {
  // `relative` always starts with '/', and mid(1) drops it. For a top entry "sub", relative is
  // "/sub" and the key is "sub"; recursing with prefix "/sub" gives "/sub/a" and the key "sub/a".
  std::map<QByteArray, QByteArray> tree;
  DIR* dir = ::opendir((root + prefix).constData());
  // A root that cannot be opened gives an empty map, which then fails the comparison with
  // wholeTree().
  if (!dir) return tree;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    const QByteArray relative = prefix + "/" + name;
    // lstat does not follow a link, so a link to a folder is recorded by reading it, not descended
    // into.
    struct stat st {};
    ::lstat((root + relative).constData(), &st);
    if (S_ISDIR(st.st_mode)) {
      tree[relative.mid(1)] = "<folder>";
      // The subfolder's keys all carry its prefix, so merging them cannot collide with this
      // level's keys.
      tree.merge(rawTree(root, relative));
    } else {
      tree[relative.mid(1)] = readRaw(root + relative);
    }
  }
  ::closedir(dir);
  return tree;
}

// The map rawTree() must return after a full extraction: the four files at the top, kFolder as
// "<folder>", and kInner with its contents inside it.
std::map<QByteArray, QByteArray> wholeTree() {
  std::map<QByteArray, QByteArray> tree;
  for (const Name& file : kFiles) tree[file.bytes] = file.contents;
  tree[kFolder] = "<folder>";
  tree[kFolder + "/" + kInner] = kInnerContents;
  return tree;
}

// The member names of a ZIP archive as stored, sorted.
QList<QByteArray> zipNames(const QString& archive) {
  QByteArray output;
  // zip_raw.py prints one hex-encoded name per line, so the raw bytes survive the trip through
  // process output. Empty lines, such as the one after the final newline, are skipped.
  run("python3", {testData("zip_raw.py"), "names", archive}, &output);
  QList<QByteArray> names;
  for (const QByteArray& line : output.split('\n')) {
    if (!line.isEmpty()) names << QByteArray::fromHex(line);
  }
  // Sorted so that the order inside the archive does not matter to the comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// The contents of the member stored under `name`.
QByteArray zipContents(const QString& archive, const QByteArray& name) {
  QByteArray output;
  // The member name also goes as hex, because the tool's arguments pass through QString.
  run("python3", {testData("zip_raw.py"), "read", archive, QString::fromLatin1(name.toHex())}, &output);
  return output;
}

// The names as the table model keeps them (voFileRow::name), sorted, to be compared with path() of
// the raw bytes.
QStringList internalNames(AppDelegate& app) {
  QStringList names;
  for (const voFileRow& row : app.outlets._tableModel->rows()) names << row.name;
  names.sort();
  return names;
}

// The display texts of column 1, sorted: what a user reads, with U+FFFD in place of bad bytes.
QStringList shownNames(AppDelegate& app) {
  QStringList names;
  for (int row = 0; row < app.outlets._tableModel->rowCount(); ++row) {
    names << app.outlets._tableModel->data(app.outlets._tableModel->index(row, 1), Qt::DisplayRole).toString();
  }
  names.sort();
  return names;
}

}  // namespace

class NamesTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;
  // Every path the app handed to openForViewing, in order. makeApp() clears it.
  QStringList viewed_;

  // Launches an app whose desktop hooks do nothing. URLs are ignored, viewing only records the
  // path and never calls the completion callback, and every prompt is answered with 1000 and
  // false.
  std::unique_ptr<AppDelegate> makeApp() {
    viewed_.clear();
    auto app = launchApp([this](AppDelegate& app) {
      app.openUrl = [](const QUrl&) {};
      app.openForViewing = [this](const QString& path, std::function<void()>) { viewed_ << path; };
      app.prompt = [](const QString&, const QString&, const QString&, const QString&, const QString&) {
        return PromptAnswer{1000, false};
      };
    });
    app->_hlp.setPref("vortel.file.action", true);
    return app;
  }

  // Clears any earlier selection, then selects whole rows whose internal name is listed, so one
  // step's selection cannot carry into the next.
  static void selectInternal(AppDelegate& app, const QStringList& names) {
    app.outlets.tvFileList->clearSelection();
    for (int row = 0; row < app.outlets._tableModel->rowCount(); ++row) {
      if (names.contains(app.outlets._tableModel->rows()[size_t(row)].name)) {
        app.outlets.tvFileList->selectionModel()->select(app.outlets._tableModel->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    }
  }

  // Row indices, in table order, whose internal name is in `names`. A name with no row simply
  // contributes nothing.
  static QList<int> rowsOf(AppDelegate& app, const QStringList& names) {
    QList<int> rows;
    for (int row = 0; row < app.outlets._tableModel->rowCount(); ++row) {
      if (names.contains(app.outlets._tableModel->rows()[size_t(row)].name)) rows << row;
    }
    return rows;
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // Settings the app writes go to an INI file under the temporary folder, not into the user's
    // configuration.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  // Every member is listed, under a name that maps back to its bytes; the table shows U+FFFD
  // for each byte that is not UTF-8; extraction (all, or chosen rows into a folder whose own
  // name is not UTF-8, picked in the panel), viewing and dragging write byte-identical names.
  void listsShowsAndExtracts_data() {
    QTest::addColumn<QString>("archive");
    QTest::newRow("GNU tar") << "names/names.tar";
    QTest::newRow("ZIP") << "names/names.zip";
  }
  void listsShowsAndExtracts() {
    QFETCH(QString, archive);
    auto app = makeApp();
    openAndWait(*app, fixture(archive));
    QCOMPARE(acceptListingAlert(*app), QString());
    // The four files plus one more entry: five in all.
    QCOMPARE(app->session._total_files, uint64_t(kFiles.size() + 1));
    // Both lists start with the folder's two forms; the loop then adds each file's internal and
    // shown name.
    QStringList internal{path(kFolder)}, shown{"d" + QString(QChar::ReplacementCharacter)};
    for (const Name& file : kFiles) {
      internal << path(file.bytes);
      shown << file.shown;
    }
    internal.sort();
    shown.sort();
    QCOMPARE(internalNames(*app), internal);
    QCOMPARE(shownNames(*app), shown);

    QTemporaryDir all;
    app->tbtnExtractAllClicked();
    answerFolderPanel(*app, all.path());
    waitForRun(*app);
    // The temporary folder's own path is taken as UTF-8; only the names below it carry other
    // bytes.
    QCOMPARE(rawTree(all.path().toUtf8()), wholeTree());

    QTemporaryDir chosen;
    // Every top-level row is selected, the folder included, so its inner file must come out as
    // well.
    selectInternal(*app, internal);
    app->tbtnExtractSelectedClicked();
    answerFolderPanel(*app, chosen.path());
    waitForRun(*app);
    QCOMPARE(rawTree(chosen.path().toUtf8()), wholeTree());

    // Viewing writes the copy under the entry's own bytes.
    for (const Name& file : kFiles) {
      // The entry named only by bad bytes has no ".txt" ending and is skipped here.
      if (!file.bytes.endsWith(".txt")) continue;
      viewed_.clear();
      // value(0, -1) passes -1 when no row matches, instead of reading past the list.
      app->tvFileListDoubleClicked(rowsOf(*app, {path(file.bytes)}).value(0, -1));
      // Waits up to 20 seconds for exactly one recorded path. waitForRun below lets that run end
      // before the next file.
      QTRY_COMPARE_WITH_TIMEOUT(viewed_.size(), 1, 20000);
      const QByteArray copy = native::toBytes(viewed_.first());
      QVERIFY2(copy.endsWith("/" + file.bytes), copy.constData());
      QCOMPARE(readRaw(copy), file.contents);
      waitForRun(*app);
    }

    // A drag's copies carry the bytes, in the addresses handed to the target too.
    QStringList dragged;
    for (const Name& file : kFiles) dragged << path(file.bytes);
    // A single drag of the four file rows. dropped() makes the copies, and each URL is mapped back
    // to bytes and keyed by its last path part.
    std::unique_ptr<voDragOutData> data(app->dragDataForRows(rowsOf(*app, dragged)));
    QVERIFY(data);
    data->dropped();
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls.size(), int(kFiles.size()));
    std::map<QByteArray, QByteArray> delivered;
    for (const QUrl& url : urls) {
      const QByteArray file = native::toBytes(native::fromUrl(url));
      delivered[file.mid(file.lastIndexOf('/') + 1)] = readRaw(file);
    }
    std::map<QByteArray, QByteArray> expected;
    for (const Name& file : kFiles) expected[file.bytes] = file.contents;
    QCOMPARE(delivered, expected);
    // Deleted here so that the direct save below starts from fresh drag data.
    data.reset();

    // Saved directly into a folder whose name is not UTF-8, as the target names it.
    QTemporaryDir parent;
    const QByteArray destination = parent.path().toUtf8() + "/dest\xe8";
    QCOMPARE(::mkdir(destination.constData(), 0755), 0);
    QByteArray written;
    // The lambda reads `written` by reference, so it returns the value assigned after dropped(),
    // as a target would set it later.
    app->directSaveDestination = [&written] { return written; };
    data.reset(app->dragDataForRows(rowsOf(*app, internal)));
    data->dropped();
    // Percent-encodes every byte except '/', so bytes that are not UTF-8 travel as %XX. Only the
    // folder part decides where the copies land: rawTree(destination) must equal wholeTree(), with
    // no file named "whatever".
    written = "file://" + (destination + "/whatever").toPercentEncoding("/");
    // "S" is the XDS reply that reports success.
    QCOMPARE(data->data("XdndDirectSave0"), QByteArray("S"));
    // Polls up to 20 seconds until both the tree is complete and the worker has stopped.
    QTRY_VERIFY_WITH_TIMEOUT(rawTree(destination) == wholeTree() && !app->workerRunning(), 20000);
    waitForRun(*app);
    data.reset();
    QCOMPARE(acceptAlert(*app), QString());
    closeWindow(*app);
  }

  // Removing members by names that are not UTF-8 removes those members and no others.
  void removesByTheirBytes() {
    QTemporaryDir dir;
    // Works on a copy, since the removal rewrites the archive in place.
    const QString archive = copyFixture("names/names.zip", dir.path());
    auto app = makeApp();
    openAndWait(*app, archive);
    // Two files and the folder, chosen by their internal names; the folder's inner file must go
    // with it.
    selectInternal(*app, {path("\xfc.txt"), path("\xfe\xff"), path(kFolder)});
    app->outlets.tbtnDelete->trigger();
    QMessageBox* box = confirmation(*app);
    QVERIFY(box);
    clickButton(box, "Yes");
    waitForEdit(*app);
    QCOMPARE(acceptAlert(*app), QString());
    // Only the two unselected files remain, and their contents are unchanged.
    QCOMPARE(zipNames(archive), (QList<QByteArray>{"\xc3\xbc.txt", "\xff.txt"}));
    QCOMPARE(zipContents(archive, "\xff.txt"), QByteArray("lone ff\n"));
    QCOMPARE(internalNames(*app), (QStringList{path("\xc3\xbc.txt"), path("\xff.txt")}));
    closeWindow(*app);
  }

  // Files and folders whose names are not UTF-8, added to an open ZIP, keep their bytes.
  void addsKeepingTheBytes() {
    QTemporaryDir dir;
    const QString archive = copyFixture("names/names.zip", dir.path());
    // A folder on disk holding a file and a subfolder with a file, all created under raw byte
    // names.
    const QByteArray disk = dir.path().toUtf8() + "/disk";
    QCOMPARE(::mkdir(disk.constData(), 0755), 0);
    writeRaw(disk + "/new\xe4.txt", "added latin-1\n");
    QCOMPARE(::mkdir((disk + "/f\xf6").constData(), 0755), 0);
    writeRaw(disk + "/f\xf6/\xff\xfe", "added inside\n");
    auto app = makeApp();
    // The chooser hook answers at once with the file and the folder as the app's QString paths.
    app->chooseFilesAndFolders = [&](QWidget*, const QString&, const QString&,
                                     std::function<void(const QStringList&)> chosen) {
      chosen({path(disk + "/new\xe4.txt"), path(disk + "/f\xf6")});
    };
    openAndWait(*app, archive);
    app->outlets.tbtnAdd->trigger();
    waitForEdit(*app);
    QCOMPARE(acceptAlert(*app), QString());
    const QList<QByteArray> names = zipNames(archive);
    // Added items land at the archive's top level, and the folder's file is stored under
    // "folder/name". On failure the message shows all names in hex.
    QVERIFY2(names.contains("new\xe4.txt") && names.contains("f\xf6/\xff\xfe"), names.join(' ').toHex().constData());
    QCOMPARE(zipContents(archive, "new\xe4.txt"), QByteArray("added latin-1\n"));
    QCOMPARE(zipContents(archive, "f\xf6/\xff\xfe"), QByteArray("added inside\n"));
    QVERIFY(internalNames(*app).contains(path("new\xe4.txt")) && internalNames(*app).contains(path("f\xf6")));
    closeWindow(*app);
  }
};

QTEST_MAIN(NamesTest)
#include "names_test.moc"
