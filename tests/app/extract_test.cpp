/*
 * Tests extraction through the window, in two ways: a fake ZIP engine reads made-up archives and
 * records each extraction as an archive index and a destination, and the real engines read fixture
 * archives. The prompt seam records every question and hands out queued answers in order. Together
 * these check which files land where and in what order, how overwrite and failure prompts are
 * answered, cancelling, empty folders, user attributes, and that hostile archives change nothing
 * outside the destination. FakeWorld is shared by the test thread and the thread that runs the
 * engine, so every field behind its mutex is touched only under the lock. initTestCase fills the
 * fake archives once, and init clears the rest before each case.
 */
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QSaveFile>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/voProgress.h"
#include "app_test_support.h"
#include "common/safe_fs.h"

using namespace apptest;

namespace {

// Archives that exist only in the test, opened by a fake engine that records every extraction
// (archive index and destination) and writes "data <index>" through a temporary sibling file.
// Indices listed in `failing` fail; the extraction of `gateIndex` waits while the gate is closed.
struct FakeWorld {
  // Path to members; open succeeds only for a path listed here.
  std::map<std::string, std::vector<vo_archive_entry>> archives;
  std::mutex mutex;
  std::condition_variable changed;
  // Appended under the lock before any gate or failure, so failed and waiting calls count too.
  std::vector<std::pair<uint64_t, std::string>> extracted;
  std::set<uint64_t> failing;
  // All ones means no gate while no member has that index.
  uint64_t gateIndex = ~uint64_t{0};
  bool gateClosed = false;
  // Set while an extraction is blocked, so the test can wait until the worker is really held.
  bool waitingAtGate = false;

  // Leaves `archives` alone, so what initTestCase stored lasts through every case.
  void reset() {
    std::lock_guard lock(mutex);
    extracted.clear();
    failing.clear();
    gateIndex = ~uint64_t{0};
    gateClosed = waitingAtGate = false;
  }
  // The next extraction of `index` waits until openGate().
  void closeGateAt(uint64_t index) {
    std::lock_guard lock(mutex);
    gateIndex = index;
    gateClosed = true;
  }
  void openGate() {
    std::lock_guard lock(mutex);
    gateClosed = false;
    // Wakes a blocked extraction; its wait predicate reads gateClosed again, so a wakeup before
    // the gate opens keeps it waiting.
    changed.notify_all();
  }
  bool isWaitingAtGate() {
    std::lock_guard lock(mutex);
    return waitingAtGate;
  }
  // Returns a copy, so the test can walk it while the worker keeps appending.
  std::vector<std::pair<uint64_t, std::string>> calls() {
    std::lock_guard lock(mutex);
    return extracted;
  }
};

class FakeEngine : public vo_archive_handler {
 public:
  explicit FakeEngine(FakeWorld& world) : world_(world) {}
  bool open(const std::string& path) override {
    if (!world_.archives.count(path)) return false;
    path_ = path;
    return true;
  }
  void load_entries() override {
    entries = world_.archives.at(path_);
    sort_entries();
    loaded = true;
  }
  // Records the call, then blocks if this index is gated, then fails if it is listed as failing. A
  // failing index writes nothing. Otherwise it reports progress and writes "data <index>" (index 3
  // gives "data 3") through an AtomicFile, which is committed only if it opened and the whole
  // write succeeded.
  bool extract_to_file(uint64_t index, const std::string& destination) override {
    {
      std::unique_lock lock(world_.mutex);
      world_.extracted.emplace_back(index, destination);
      if (index == world_.gateIndex) {
        world_.waitingAtGate = true;
        world_.changed.wait(lock, [this] { return !world_.gateClosed; });
        world_.waitingAtGate = false;
      }
      if (world_.failing.count(index)) return false;
    }
    notify_progress(1, this, 0, 1, destination);
    vortel::fs::AtomicFile file(destination);
    const std::string data = "data " + std::to_string(index);
    return file.is_open() && file.write_all(data.data(), data.size()) && file.commit();
  }

 private:
  FakeWorld& world_;
  std::string path_;
};

// All fake members share every value but index and path, so only those tell them apart.
vo_archive_entry file(uint64_t index, const std::string& path) {
  return vo_archive_entry(index, path, 1, 1700000000, false, false);
}

// An unreadable or missing file gives empty bytes.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first and truncates, so an existing longer file cannot keep a tail.
void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Everything below a folder, links not followed: relative path -> what it is and holds.
std::map<QString, QString> snapshot(const QString& root) {
  std::map<QString, QString> items;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    QString what = QString("mtime %1 ").arg(st.st_mtime);
    // The link test comes first because QFileInfo::isDir follows links, and a link to a folder
    // must not be taken for the folder.
    if (info.isSymLink()) {
      what += "link " + info.symLinkTarget();
    } else if (info.isDir()) {
      what += "folder";
    } else {
      what += "file " + readAll(path).toHex();
    }
    items[QDir(root).relativeFilePath(path)] = what;
  }
  return items;
}

// The regular files below a folder with their contents.
std::map<QString, QByteArray> filesBelow(const QString& root) {
  std::map<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(root).relativeFilePath(path)] = readAll(path);
  }
  return files;
}

// What changed between two snapshots, for failure messages.
QString differences(const std::map<QString, QString>& before, const std::map<QString, QString>& after) {
  QStringList lines;
  for (const auto& [name, what] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      lines << "gone: " + name;
    } else if (it->second != what) {
      lines << "changed: " + name;
    }
  }
  for (const auto& [name, what] : after) {
    if (!before.count(name)) lines << "new: " + name;
  }
  return lines.join("; ");
}

// The engine that opens an archive, or none.
vo_engine_kind engineFor(const QString& path) {
  // The first kind in kEngineOpenOrder that opens the file; kEngineNone makes the real-engine
  // cases skip.
  for (vo_engine_kind kind : kEngineOpenOrder) {
    if (engineOpens(kind, path)) return kind;
  }
  return kEngineNone;
}

}  // namespace

// The fake archives in fakes_ and the prompt log last for the whole run; init and makeApp clear
// what a case must not inherit.
class ExtractTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;
  FakeWorld fakes_;
  // What the prompt seam was asked (title|message) and the answers it gives, in order.
  QStringList asked_;
  std::vector<PromptAnswer> answers_;

  // With fakeEngines, the ZIP kind gets a FakeEngine over fakes_ and every other kind a plain
  // vo_archive_handler, each given the delegate passed in. The prompt logs "title|message" and
  // returns queued answers first to last. When the queue is empty it answers 1000, which the rows
  // below use as Overwrite or Continue; 1001 is Skip or Cancel.
  std::unique_ptr<AppDelegate> makeApp(bool fakeEngines) {
    asked_.clear();
    answers_.clear();
    return launchApp([this, fakeEngines](AppDelegate& app) {
      if (fakeEngines) {
        app.makeEngine = [this](vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
          std::unique_ptr<vo_archive_handler> engine;
          if (kind == kEngineZip) {
            engine = std::make_unique<FakeEngine>(fakes_);
          } else {
            engine = std::make_unique<vo_archive_handler>();
          }
          engine->has_delegate = true;
          engine->delegate = delegate;
          return engine;
        };
      }
      app.prompt = [this](const QString& title, const QString& message, const QString&, const QString&,
                          const QString&) {
        asked_ << title + "|" + message;
        if (answers_.empty()) return PromptAnswer{1000, false};
        const PromptAnswer answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
      };
    });
  }

  // Answers the folder panel that comes up with `folder`.
  static void chooseFolder(AppDelegate& app, const QString& title, const QString& folder) {
    QFileDialog* panel = nullptr;
    // Waits until the panel is shown. Title and directory mode tell which request opened it.
    QTRY_VERIFY((panel = app.outlets.window->findChild<QFileDialog*>()) && panel->isVisible());
    QCOMPARE(panel->windowTitle(), title);
    QCOMPARE(panel->fileMode(), QFileDialog::Directory);
    panel->setDirectory(folder);
    // accept is called as a slot, so the panel closes as if its button had been pressed.
    QMetaObject::invokeMethod(panel, "accept");
  }

  static void extractAll(AppDelegate& app, const QString& folder) {
    app.tbtnExtractAllClicked();
    chooseFolder(app, "Extract All To", folder);
    waitForRun(app);
  }

  static void selectRows(AppDelegate& app, const QStringList& names) {
    app.outlets.tvFileList->clearSelection();
    for (int row = 0; row < app.outlets._tableModel->rowCount(); ++row) {
      // Matches by name within the folder shown, so ".." can be selected like any row.
      if (names.contains(app.outlets._tableModel->rows()[row].name)) {
        app.outlets.tvFileList->selectionModel()->select(app.outlets._tableModel->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    }
  }

  static void showFolder(AppDelegate& app, const QString& folder) {
    app.navigateToVirtualFolder(folder);
    QTRY_COMPARE(app.session._currentPath, folder);
    waitForOperation(app);  // the same folder again: its showing still clears the selection
  }

  // Relative destinations of the fake engine's extractions, in call order.
  QStringList extractedBelow(const QString& folder) {
    QStringList paths;
    for (const auto& [index, destination] : fakes_.calls()) {
      paths << QDir(folder).relativeFilePath(QString::fromStdString(destination));
    }
    return paths;
  }

 private slots:
  // Extracting one file can be stopped: the sheet shows Cancel while that file is prepared (it
  // showed none, so a large member could not be stopped).
  void oneFileCanBeCancelled() {
    // Gating index 7 holds the only extraction, so the sheet can be checked while that file is
    // being prepared.
    fakes_.reset();
    fakes_.archives["/fake/one.zip"] = {file(7, "/big.bin")};
    auto app = makeApp(true);
    openAndWait(*app, "/fake/one.zip");
    QTemporaryDir out;
    fakes_.closeGateAt(7);
    selectRows(*app, {"big.bin"});
    app->tbtnExtractSelectedClicked();
    chooseFolder(*app, "Extract To", out.path());
    QTRY_VERIFY(fakes_.isWaitingAtGate());
    QTRY_COMPARE(app->outlets._progress->lblSubStatus->text(), QString("Preparing to extract 'big.bin'."));
    const bool cancelShown = !app->outlets._progress->btnCancel->isHidden();
    if (cancelShown) QTest::mouseClick(app->outlets._progress->btnCancel, Qt::LeftButton);
    // The gate opens before the QVERIFY, so a failed check does not leave the worker blocked.
    fakes_.openGate();
    QVERIFY(cancelShown);
    waitForRun(*app);
    QVERIFY(asked_.isEmpty());
    closeWindow(*app);
  }

  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    // Indices on purpose out of path order.
    fakes_.archives["/t/tree.zip"] = {file(5, "/a.txt"),          file(0, "/d/b.txt"),
                                      file(3, "/docs/readme"),    file(1, "/docs/sub/x"),
                                      file(4, "/docs/sub/docs-old/y"), file(2, "/docs/img/p.png")};
    fakes_.archives["/t/five.zip"] = {file(0, "/f0"), file(1, "/f1"), file(2, "/f2"), file(3, "/f3"), file(4, "/f4")};
    // A single folder member, so extracting has a folder to make and nothing for the engine.
    fakes_.archives["/t/folders.zip"] = {vo_archive_entry(0, "/only/", 0, 0, true, false)};
  }

  // Failing indices, gate and recorded calls from one case must not reach the next.
  void init() { fakes_.reset(); }

  // Which files a request writes where, with the engine called in ascending archive index.
  void selectionMappings_data() {
    QTest::addColumn<QString>("folderShown");
    QTest::addColumn<QStringList>("rows");  // empty: Extract All
    QTest::addColumn<QStringList>("written");
    // The engine runs in ascending index: 0 d/b.txt, 1 docs/sub/x, 2 docs/img/p.png, 3
    // docs/readme, 4 docs/sub/docs-old/y, 5 a.txt.
    QTest::newRow("all") << "/" << QStringList()
                         << QStringList({"d/b.txt", "docs/sub/x", "docs/img/p.png", "docs/readme", "docs/sub/docs-old/y",
                                         "a.txt"});
    QTest::newRow("file in a subfolder") << "/docs" << QStringList({"readme"}) << QStringList({"readme"});
    // From /docs the folder sub gives index 1 as sub/x and index 4 as sub/docs-old/y, relative to
    // the folder shown.
    QTest::newRow("folder") << "/docs" << QStringList({"sub"}) << QStringList({"sub/x", "sub/docs-old/y"});
    // The parent row adds nothing; img and readme give indices 2 and 3.
    QTest::newRow("mixed with parent row")
        << "/docs" << QStringList({"..", "img", "readme"}) << QStringList({"img/p.png", "readme"});
    // Only ".." selected: no call and no file, so the remembered folder is not checked below.
    QTest::newRow("parent row only") << "/docs" << QStringList({".."}) << QStringList();
    QTest::newRow("root selection") << "/" << QStringList({"d", "a.txt"}) << QStringList({"d/b.txt", "a.txt"});
  }
  void selectionMappings() {
    QFETCH(QString, folderShown);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, written);
    auto app = makeApp(true);
    openAndWait(*app, "/t/tree.zip");
    QTemporaryDir out;
    showFolder(*app, folderShown);
    if (rows.isEmpty()) {
      extractAll(*app, out.path());
    } else {
      selectRows(*app, rows);
      app->tbtnExtractSelectedClicked();
      // The folder shown changes before the panel is answered: the rows were taken already.
      if (folderShown != "/") showFolder(*app, "/");
      chooseFolder(*app, "Extract To", out.path());
      waitForRun(*app);
    }
    QCOMPARE(extractedBelow(out.path()), written);
    std::vector<uint64_t> indices;
    for (const auto& call : fakes_.calls()) indices.push_back(call.first);
    // Ascending index holds even when the selection order or the path order differs.
    QVERIFY(std::is_sorted(indices.begin(), indices.end()));
    // One file per call, with no extra or leftover file.
    QCOMPARE(qsizetype(filesBelow(out.path()).size()), written.size());
    // A run that wrote something remembers the chosen folder under "vortel.sd".
    if (!written.isEmpty()) QCOMPARE(app->_hlp.getPrefStr("vortel.sd"), out.path());
    QVERIFY(asked_.isEmpty());
    QVERIFY(!app->workerRunning());  // the run's prompt and progress state went with it
    closeWindow(*app);
  }

  // Empty folders made by each archiver are shown in the table and made when their folder is
  // extracted.
  void emptyFolders_data() {
    QTest::addColumn<QString>("archive");
    for (const char* name : {"tree.zip", "tree.7z", "tree.rar", "tree.tar"}) QTest::newRow(name) << QString(name);
  }
  void emptyFolders() {
    QFETCH(QString, archive);
    auto app = makeApp(false);
    openAndWait(*app, fixture("failures/" + archive));
    showFolder(*app, "/");
    QStringList shown;
    for (const voFileRow& row : app->outlets._tableModel->rows()) shown << row.name + (row.folder ? "/" : "");
    // Folders come before files, and the empty folder each archiver stored is listed.
    QCOMPARE(shown, QStringList({"d/", "empty/", "a.txt"}));
    QTemporaryDir out;
    selectRows(*app, {"d"});
    app->tbtnExtractSelectedClicked();
    chooseFolder(*app, "Extract To", out.path());
    waitForRun(*app);
    QVERIFY(QFileInfo(out.filePath("d/inner")).isDir());
    QCOMPARE(readAll(out.filePath("d/x.txt")), QByteArray("inside\n"));
    // Only d was selected, so the empty folder beside it is not made.
    QVERIFY(!QFileInfo::exists(out.filePath("empty")));
    QVERIFY(asked_.isEmpty());
    closeWindow(*app);
  }

  void nothingToExtract() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/tree.zip");
    // With no selection, an alert comes and no folder panel opens.
    app->tbtnExtractSelectedClicked();
    QCOMPARE(acceptAlert(*app), QString("Nothing to do|Select some items and try again."));
    QVERIFY(!app->outlets.window->findChild<QFileDialog*>());
    // An archive of folders only has its folders to make, and no member for the engine.
    openAndWait(*app, "/t/folders.zip");
    QTemporaryDir out;
    extractAll(*app, out.path());
    QVERIFY(QFileInfo(out.filePath("only")).isDir());
    QVERIFY(asked_.isEmpty());
    QVERIFY(fakes_.calls().empty());
    closeWindow(*app);
  }

  // Existing files: the answers given, how many prompts came, which files were replaced.
  void overwriteAnswers_data() {
    QTest::addColumn<QList<int>>("buttons");
    QTest::addColumn<QList<bool>>("applyToAll");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QStringList>("replaced");
    // d/b.txt (index 0) is asked about before a.txt (index 5), which is why the first prompt is
    // about d/b.txt. "skip then overwrite" keeps d/b.txt and replaces a.txt.
    QTest::newRow("overwrite each") << QList<int>{1000, 1000} << QList<bool>{false, false} << 2
                                    << QStringList({"d/b.txt", "a.txt"});
    QTest::newRow("skip each") << QList<int>{1001, 1001} << QList<bool>{false, false} << 2 << QStringList();
    QTest::newRow("skip then overwrite") << QList<int>{1001, 1000} << QList<bool>{false, false} << 2
                                         << QStringList({"a.txt"});
    // Apply-to-all makes the one answer hold for the second existing file, so only one prompt
    // comes.
    QTest::newRow("skip all") << QList<int>{1001} << QList<bool>{true} << 1 << QStringList();
    QTest::newRow("overwrite all") << QList<int>{1000} << QList<bool>{true} << 1 << QStringList({"d/b.txt", "a.txt"});
  }
  void overwriteAnswers() {
    QFETCH(QList<int>, buttons);
    QFETCH(QList<bool>, applyToAll);
    QFETCH(int, prompts);
    QFETCH(QStringList, replaced);
    auto app = makeApp(true);
    openAndWait(*app, "/t/tree.zip");
    QTemporaryDir out;
    writeFile(out.filePath("a.txt"), "old");
    writeFile(out.filePath("d/b.txt"), "old");
    for (int i = 0; i < buttons.size(); ++i) answers_.push_back({buttons[i], applyToAll[i]});
    extractAll(*app, out.path());
    QCOMPARE(asked_.size(), prompts);
    QCOMPARE(asked_.first(), "File Exists|'" + out.filePath("d/b.txt") + "' already exists, would you like to overwrite it?");
    for (const QString& name : {QString("a.txt"), QString("d/b.txt")}) {
      // A file counts as replaced once it no longer reads "old".
      QCOMPARE(readAll(out.filePath(name)) != "old", replaced.contains(name));
    }
    // Six in all: the two existing files plus the four new ones.
    QCOMPARE(filesBelow(out.path()).size(), size_t(6));  // the other four are new
    closeWindow(*app);
  }

  // The real question: its texts, its box and its buttons.
  void overwriteThroughTheMessageBox() {
    auto app = makeApp(true);
    // Swaps the seam for the real modal box, so its texts, icon, check box and buttons are
    // checked.
    app->prompt = [raw = app.get()](const QString& title, const QString& message, const QString& first,
                                    const QString& second, const QString& box) {
      return runModalPrompt(raw->outlets.window, title, message, first, second, box);
    };
    openAndWait(*app, "/t/tree.zip");
    QTemporaryDir out;
    writeFile(out.filePath("a.txt"), "old");
    writeFile(out.filePath("d/b.txt"), "old");
    int shown = 0;
    QString texts;
    QTimer answer;
    // Polls every 20 ms for a visible modal box. It records its texts and buttons, ticks
    // apply-to-all and clicks Skip, so the second existing file is skipped without a second box.
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      ++shown;
      texts = box->text() + "|" + box->informativeText() + "|" + box->checkBox()->text();
      for (QAbstractButton* button : box->buttons()) texts += "|" + button->text();
      QCOMPARE(box->icon(), QMessageBox::Warning);
      box->checkBox()->setChecked(true);
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Skip") button->click();
      }
    });
    answer.start(20);
    extractAll(*app, out.path());
    QCOMPARE(shown, 1);
    QCOMPARE(texts, "File Exists|'" + out.filePath("d/b.txt") +
                        "' already exists, would you like to overwrite it?|Apply to all existing files|Overwrite|Skip");
    QCOMPARE(readAll(out.filePath("a.txt")), QByteArray("old"));
    QCOMPARE(readAll(out.filePath("d/b.txt")), QByteArray("old"));
    // Six members minus the two skipped: skipped files never reach the engine.
    QCOMPARE(extractedBelow(out.path()).size(), 4);
    closeWindow(*app);
  }

  // A member with damaged data: Continue goes on, Cancel ends the run; a file the failed
  // member would have replaced is kept. The prompt says why the member failed.
  void failingMember_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("reason");
    const std::pair<const char*, const char*> archives[] = {{"corrupt.zip", "The archive is damaged: CRC-32 mismatch"},
                                                            {"corrupt.7z", "The archive is damaged: CRC mismatch"}};
    for (const auto& [name, reason] : archives) {
      // Continue goes on to c.txt; Cancel ends after b.txt. b.txt is listed either way because its
      // old file stays.
      QTest::addRow("%s continue", name) << QString(name) << 1000 << QStringList({"a.txt", "b.txt", "c.txt"})
                                         << QString(reason);
      QTest::addRow("%s cancel", name) << QString(name) << 1001 << QStringList({"a.txt", "b.txt"}) << QString(reason);
    }
  }
  void failingMember() {
    QFETCH(QString, archive);
    QFETCH(int, button);
    QFETCH(QStringList, written);
    QFETCH(QString, reason);
    const QString path = fixture("extract/" + archive);
    if (engineFor(path) == kEngineNone) QSKIP("no engine opens this archive yet");
    auto app = makeApp(false);
    openAndWait(*app, path);
    QTemporaryDir out;
    writeFile(out.filePath("b.txt"), "old b");
    // The first answer covers the overwrite prompt for b.txt, the second the failure of that
    // member.
    answers_ = {{1000, true}, {button, false}};  // overwrite all, then the failure answer
    extractAll(*app, out.path());
    QCOMPARE(asked_.size(), 2);
    QCOMPARE(asked_[1], QString("Error Extracting|Unable to extract '/b.txt', would you like to try and continue "
                                "extracting the next file from the archive?\n\n") +
                            reason);
    QCOMPARE(readAll(out.filePath("b.txt")), QByteArray("old b"));
    std::vector<QString> names;
    for (const auto& [name, data] : filesBelow(out.path())) names.push_back(name);
    QCOMPARE(QStringList(names.begin(), names.end()), written);
    QCOMPARE(readAll(out.filePath("a.txt")), QByteArray("first file\n"));
    closeWindow(*app);
  }

  // A remembered Continue passes over later failures silently; a remembered Cancel ends at once.
  void failurePromptRemembered() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/five.zip");
    QTemporaryDir out;
    // Indices 1 and 3 fail. Continue with apply-to-all answers the first failure and covers the
    // second, so one prompt, five calls, and files only for 0, 2 and 4.
    fakes_.failing = {1, 3};
    answers_ = {{1000, true}};
    extractAll(*app, out.path());
    QCOMPARE(asked_.size(), 1);
    QCOMPARE(fakes_.calls().size(), size_t(5));
    QCOMPARE(filesBelow(out.path()).size(), size_t(3));
    closeWindow(*app);
  }

  // Cancel on the progress sheet ends the run after the file in progress.
  void cancelFromTheSheet() {
    auto app = makeApp(true);
    openAndWait(*app, "/t/five.zip");
    QTemporaryDir out;
    // Cancel is pressed while f2 is held at the gate. f2 still finishes, while f3 and f4 are never
    // called.
    fakes_.closeGateAt(2);
    app->tbtnExtractAllClicked();
    chooseFolder(*app, "Extract All To", out.path());
    QTRY_VERIFY(fakes_.isWaitingAtGate());
    QTRY_VERIFY(app->outlets._progress->showing() && app->outlets._progress->btnCancel->isVisible());
    QTest::mouseClick(app->outlets._progress->btnCancel, Qt::LeftButton);
    fakes_.openGate();
    waitForRun(*app);
    QCOMPARE(extractedBelow(out.path()), QStringList({"f0", "f1", "f2"}));
    QCOMPARE(filesBelow(out.path()).size(), size_t(3));
    QVERIFY(asked_.isEmpty());
    closeWindow(*app);
  }

  // The single-file request and the bundle request; the bundle gets the archive's user
  // attributes, its copy under __MACOSX does not.
  void extractFileAndApp() {
    const QString path = fixture("extract/bundle.zip");
    if (!engineOpens(kEngineZip, path)) QSKIP("the ZIP engine does not open archives yet");
    QTemporaryDir copy;
    const QString archive = copy.filePath("bundle.zip");
    QVERIFY(QFile::copy(path, archive));
    // The attribute on the archive copy is what the extracted bundle should carry.
    if (setxattr(QFile::encodeName(archive).constData(), "user.vortel.test", "v1", 2, 0) != 0) {
      QSKIP("this file system keeps no user attributes");
    }
    auto app = makeApp(false);
    // Both off, so double clicks extract rather than view.
    app->_hlp.setPref("vortel.app.action", false);
    app->_hlp.setPref("vortel.file.action", false);
    openAndWait(*app, archive);
    QTemporaryDir out;
    // A double click on a file extracts it when double clicks do not view.
    showFolder(*app, "/Tool.app/Contents");
    app->tvFileListDoubleClicked(2);  // "..", MacOS, Info.plist
    chooseFolder(*app, "Extract File To", out.path());
    waitForRun(*app);
    QCOMPARE(readAll(out.filePath("Info.plist")), QByteArray("<plist/>\n"));

    showFolder(*app, "/");
    QCOMPARE(app->outlets._tableModel->rows()[0].name, QString("Tool.app"));
    app->tvFileListDoubleClicked(0);
    chooseFolder(*app, "Extract App To", out.path());
    waitForRun(*app);
    QCOMPARE(readAll(out.filePath("Tool.app/Contents/MacOS/tool")), QByteArray("#!/bin/sh\n"));
    // Zeroed and larger than the 2-byte value, so the read value is a terminated string.
    char value[8] = {};
    QCOMPARE(getxattr(QFile::encodeName(out.filePath("Tool.app")).constData(), "user.vortel.test", value, sizeof value),
             ssize_t(2));
    QCOMPARE(QByteArray(value), QByteArray("v1"));

    extractAll(*app, out.path());
    // -1: the copy under __MACOSX has no such attribute.
    QCOMPARE(getxattr(QFile::encodeName(out.filePath("__MACOSX/Tool.app")).constData(), "user.vortel.test", value,
                      sizeof value),
             ssize_t(-1));
    closeWindow(*app);
  }

  // Extract All with the real engines gives back the source tree: contents, times, and the
  // empty folder each archiver stored.
  void extractAllMatchesSource_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"basic.zip", "basic.7z", "basic.rar", "basic.tar", "basic.tar.gz", "basic.tar.bz2",
                             "basic.tar.xz"}) {
      QTest::newRow(name) << QString(name);
    }
  }
  void extractAllMatchesSource() {
    QFETCH(QString, name);
    const QString path = fixture(name);
    if (engineFor(path) == kEngineNone) QSKIP("no engine opens this archive yet");
    auto app = makeApp(false);
    openAndWait(*app, path);
    QTemporaryDir out;
    extractAll(*app, out.path());
    QVERIFY(asked_.isEmpty());
    QProcess diff;
    diff.start("diff", {"-r", fixture("src"), out.path()});
    QVERIFY(diff.waitForFinished());
    QCOMPARE(QString::fromUtf8(diff.readAllStandardOutput()), QString());
    QDirIterator it(fixture("src"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString source = it.next();
      const QString extracted = out.filePath(QDir(fixture("src")).relativeFilePath(source));
      const qint64 wanted = QFileInfo(source).lastModified().toSecsSinceEpoch();
      const qint64 got = QFileInfo(extracted).lastModified().toSecsSinceEpoch();
      // ZIP keeps times in two-second steps.
      QVERIFY2(got == wanted || (name.endsWith(".zip") && std::abs(got - wanted) <= 1),
               qPrintable(QString("%1: %2 != %3").arg(source).arg(got).arg(wanted)));
    }
    closeWindow(*app);
  }

  // A selected folder goes below the chosen folder without the folder shown ("/docs/sub/out"
  // becomes CHOSEN/sub/out); a chosen folder named like the removed one ("x/docs") is still the
  // root that links are judged against.
  void linksJudgedAgainstTheChosenFolder_data() {
    QTest::addColumn<QString>("archive");
    for (const char* name : {"hostile/paths-mapped.tar", "hostile/paths-mapped.zip", "hostile/paths-mapped.rar"}) {
      QTest::newRow(name) << QString(name);
    }
  }
  void linksJudgedAgainstTheChosenFolder() {
    QFETCH(QString, archive);
    QTemporaryDir sandbox;
    // The chosen folder's last name equals the folder shown, docs, to check it is not removed from
    // the chosen path.
    const QString chosen = sandbox.filePath("x/docs");
    QVERIFY(QDir().mkpath(chosen));
    auto app = makeApp(false);
    openAndWait(*app, fixture(archive));
    // Enough apply-to-all Continue answers for each refused member.
    answers_ = std::vector<PromptAnswer>(4, {1000, true});  // continue after a refused member
    showFolder(*app, "/docs");
    selectRows(*app, {"sub"});
    app->tbtnExtractSelectedClicked();
    chooseFolder(*app, "Extract To", chosen);
    waitForRun(*app);
    // The link inside resolves below the chosen folder; the link that would leave it is not made.
    QCOMPARE(QFileInfo(chosen + "/sub/in").symLinkTarget(), sandbox.filePath("x/docs/x"));
    QVERIFY(!QFileInfo(chosen + "/sub/out").isSymLink());
    // Nothing new appears beside x/docs in the sandbox.
    QCOMPARE(QDir(sandbox.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"x"}));
    QCOMPARE(QDir(sandbox.filePath("x")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"docs"}));
    closeWindow(*app);
  }

  // Hostile archives and links planted in the destination: nothing outside it changes.
  void nothingOutsideTheDestination_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("planted");  // "name>target" links made in the destination first
    for (const char* name : {"hostile/zip-dotdot.zip", "hostile/zip-symlinks.zip", "hostile/tar-dotdot.tar",
                             "hostile/tar-absolute.tar", "hostile/tar-symlink-escape.tar",
                             "hostile/tar-hardlink-escape.tar", "extract/hostile.7z"}) {
      QTest::newRow(name) << QString(name) << QStringList();
    }
    for (const char* name : {"basic.zip", "basic.7z", "basic.rar", "basic.tar.gz"}) {
      QTest::addRow("%s with planted links", name)
          << QString(name) << QStringList({"docs>../outside", "empty.txt>../outside/victim.txt", "with space>/"});
    }
    QTest::newRow("bundle under a planted link") << "extract/bundle.zip" << QStringList({"Tool.app>../outside"});
    // "@" means a first Extract All of that archive, so the links it leaves are in place for the
    // second run.
    QTest::newRow("links from an earlier run") << "hostile/zip-symlinks.zip" << QStringList({"@hostile/zip-symlinks.zip"});
  }
  void nothingOutsideTheDestination() {
    QFETCH(QString, archive);
    QFETCH(QStringList, planted);
    const QString path = fixture(archive);
    if (engineFor(path) == kEngineNone) QSKIP("no engine opens this archive yet");
    QTemporaryDir sandbox;
    const QString out = sandbox.filePath("dest");
    const QString outside = sandbox.filePath("outside");
    QVERIFY(QDir().mkpath(out));
    // A file outside the destination that a planted link points at.
    writeFile(outside + "/victim.txt", "keep me");
    // Shared with the other test processes that run this case's rows: replaced whole, never
    // seen empty.
    QSaveFile hardlinkTarget("/tmp/vortel-hardlink-target");
    QVERIFY(hardlinkTarget.open(QIODevice::WriteOnly) && hardlinkTarget.write("keep me") == 7 && hardlinkTarget.commit());
    // Gives outside a user attribute of its own; the check below is that the archive's attribute
    // never lands on it through a link.
    setxattr(QFile::encodeName(outside).constData(), "user.keep", "1", 1, 0);
    QTemporaryDir copy;
    const QString source = copy.filePath(QFileInfo(path).fileName());
    QVERIFY(QFile::copy(path, source));
    // The copy carries the attribute that extraction hands on.
    setxattr(QFile::encodeName(source).constData(), "user.vortel.test", "v1", 2, 0);

    auto app = makeApp(false);
    for (const QString& link : planted) {
      // The earlier run's archive is opened and extracted with continue answers, before the
      // snapshot.
      if (link.startsWith('@')) {
        openAndWait(*app, fixture(link.mid(1)));
        answers_ = std::vector<PromptAnswer>(8, {1000, true});
        extractAll(*app, out);
        continue;
      }
      // QFile::link takes the target first, then the link name.
      QVERIFY(QFile::link(link.section('>', 1), out + "/" + link.section('>', 0, 0)));
    }
    const auto before = snapshot(sandbox.path());
    const QByteArray hardTarget = readAll("/tmp/vortel-hardlink-target");
    std::map<QString, QString> rootBefore;
    // Only the names at / are kept, to find any entry a hostile member makes there.
    for (const QString& name : QDir("/").entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) rootBefore[name] = name;

    openAndWait(*app, source);
    answers_ = std::vector<PromptAnswer>(8, {1000, true});  // overwrite all, continue after failures
    extractAll(*app, out);

    auto after = snapshot(sandbox.path());
    // Everything under dest is dropped on both sides, and dest itself too, since its time changes
    // with each extraction.
    for (auto it = after.begin(); it != after.end();) {
      it = it->first.startsWith("dest/") ? after.erase(it) : std::next(it);
    }
    auto beforeOutside = before;
    for (auto it = beforeOutside.begin(); it != beforeOutside.end();) {
      it = it->first.startsWith("dest/") ? beforeOutside.erase(it) : std::next(it);
    }
    after.erase("dest");
    beforeOutside.erase("dest");
    QVERIFY2(after == beforeOutside, qPrintable(differences(beforeOutside, after)));
    QCOMPARE(readAll("/tmp/vortel-hardlink-target"), hardTarget);
    char value[4];
    // The archive's user attribute must not appear on outside through the planted docs link.
    QCOMPARE(getxattr(QFile::encodeName(outside).constData(), "user.vortel.test", value, sizeof value), ssize_t(-1));
    for (const QString& name : QDir("/").entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
      QVERIFY2(rootBefore.count(name), qPrintable(name));
    }
    // Names that the dot-dot members of the hostile archives would write one level above the
    // destination.
    QVERIFY(!QFileInfo::exists(sandbox.filePath("evil.txt")) && !QFileInfo::exists(sandbox.filePath("b.txt")));
    QVERIFY(!QFileInfo::exists(fixture("extract.work")));  // the absolute member names of hostile.7z
    closeWindow(*app);
  }
};

QTEST_MAIN(ExtractTest)
#include "extract_test.moc"
