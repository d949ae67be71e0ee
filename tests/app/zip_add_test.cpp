/*
 * Drives adding files and folders into open zip archives through the app's window and checks the
 * result on disk. makeApp launches the app with its overwrite prompt and file chooser replaced by
 * lambdas that record what they were asked and reply from the fields answers_ and chosen_; each
 * test fills these before acting, and makeApp clears them. Each test copies a fixture into a
 * temporary folder, writes disk files beside it, snapshots the members with inspect, adds through
 * the Add button, uiAddFiles or a drop, and waits with waitForEdit. checkSound and names then
 * prove that untouched members kept their stored bytes and that exactly the expected names were
 * added. Failure cases check for an unchanged archive hash, unchanged table rows and no files left
 * beside the archive.
 */
#include <sys/stat.h>

#include <QAction>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/voSuperFileList.h"
#include "kits/zip/archive_output.h"
#include "zipedit_test_support.h"

using namespace apptest;
using namespace zipedit;

namespace {

// Creates the parent folders first and truncates any existing file; if the file cannot be opened,
// nothing is written and nothing is reported.
void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(data);
}

// Fixture names under appedit/; each one gets an add-to-root row in addFromTheButton_data.
const QStringList kWriters = {"iz-dirs.zip", "iz-nodirs.zip", "bt-dirs.zip", "py-dirs.zip", "py-nodirs.zip"};

}  // namespace

// The fields below are shared by the slots, so every test gets its app from makeApp, which resets
// them before launching.
class ZipAddTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;
  // What the overwrite prompt was asked, and the answers it gives in turn.
  QStringList asked_;
  // Consumed front first, one per prompt; once empty, the prompt answers {1000, false}.
  std::vector<PromptAnswer> answers_;
  // Run when the overwrite prompt is asked, before it answers.
  std::function<void()> onPrompt_;
  // What the chooser seam was asked and what it answers.
  QString chooserTitle_;
  // Handed back by the chooser as soon as it is asked, so a test sets it before triggering Add.
  QStringList chosen_;

  // Clears the recorded and queued state, then launches the app with both seams replaced. The
  // prompt records "title|message", runs onPrompt_ if set, and then answers. The chooser records
  // "title|prompt" and calls its callback at once with chosen_, so the add goes on within the same
  // call.
  std::unique_ptr<AppDelegate> makeApp() {
    asked_.clear();
    answers_.clear();
    onPrompt_ = {};
    chooserTitle_.clear();
    return launchApp([this](AppDelegate& app) {
      app.prompt = [this](const QString& title, const QString& message, const QString&, const QString&,
                          const QString&) {
        asked_ << title + "|" + message;
        if (onPrompt_) onPrompt_();
        // The default when nothing is queued. In sameNameTwiceInABatch it is the answer that
        // leaves the second dup.txt in place of the first.
        if (answers_.empty()) return PromptAnswer{1000, false};
        const PromptAnswer answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
      };
      app.chooseFilesAndFolders = [this](QWidget*, const QString& title, const QString& prompt,
                                         std::function<void(const QStringList&)> chosen) {
        chooserTitle_ = title + "|" + prompt;
        chosen(chosen_);
      };
    });
  }

  // Checks what every edit must leave: a sound archive whose untouched members kept their
  // stored bytes. Returns the members after.
  static std::map<QString, QString> checkSound(const QString& archive, const std::map<QString, QString>& before,
                                               const QStringList& changed) {
    const Inspection inspected = inspect(archive);
    // QCOMPARE and QVERIFY return from the function they sit in, which a function returning a map
    // cannot do, so each check runs inside a void lambda called on the spot. A failure is
    // recorded, but the loop still goes on and the members are still returned.
    [&] { QCOMPARE(toolsFailing(archive, inspected), QStringList()); }();
    // Each member from before that is not named in changed must still be there with the same
    // stored line; new members are not looked at here.
    for (const auto& [name, stored] : before) {
      if (changed.contains(name)) continue;
      const auto it = inspected.members.find(name);
      [&] { QVERIFY2(it != inspected.members.end() && it->second == stored, qPrintable("changed: " + name)); }();
    }
    return inspected.members;
  }

  // Joins the extra names with the member names and sorts them, so names(after) == names(before,
  // added) holds only when exactly the added names appeared. An extra that is already a member
  // shows up twice and makes that comparison fail.
  static QStringList names(const std::map<QString, QString>& members, const QStringList& more = {}) {
    QStringList result = more;
    for (const auto& [name, stored] : members) result << name;
    result.sort();
    return result;
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // User-scope INI settings go to the temporary folder before any launch, so every test in the
    // run shares one settings folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  // A file and a folder with a hidden file, from the Add button, to the root and to a folder,
  // in each writer's archive; the table ends on the target folder.
  void addFromTheButton_data() {
    // Seven rows: every writer's archive with the add going to the root, and two of them with the
    // add going to /docs/old.
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("folder");
    for (const QString& writer : kWriters) QTest::newRow(qPrintable(writer + " root")) << writer << "/";
    QTest::newRow("iz-dirs.zip folder") << "iz-dirs.zip" << "/docs/old";
    QTest::newRow("py-nodirs.zip folder") << "py-nodirs.zip" << "/docs/old";
  }
  void addFromTheButton() {
    QFETCH(QString, writer);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/" + writer, dir.path());
    writeFile(dir.filePath("disk/new.txt"), "new file\n");
    writeFile(dir.filePath("disk/pics/a.jpg"), QByteArray(5000, 'a'));
    writeFile(dir.filePath("disk/pics/sub/b.jpg"), "bee");
    writeFile(dir.filePath("disk/pics/.hidden"), "hidden");
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    showFolder(*app, folder);
    // A plain file and a folder whose tree holds a nested folder and a dot file; both are set
    // before the button is triggered, because the chooser answers right away.
    chosen_ = {dir.filePath("disk/new.txt"), dir.filePath("disk/pics")};
    app->outlets.tbtnAdd->trigger();
    QCOMPARE(chooserTitle_, QString("Add Files and Folders|Add"));
    waitForEdit(*app);
    // None of the new names exists in the archive, so neither an alert nor an overwrite prompt may
    // appear.
    QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
    QVERIFY(asked_.isEmpty());

    // Members are stored without a leading slash: "/" gives no prefix, and "/docs/old" gives
    // "docs/old/".
    const QString prefix = folder == QLatin1String("/") ? QString() : folder.mid(1) + "/";
    const auto after = checkSound(archive, before, {});
    for (const QString& name : QStringList{"new.txt", "pics/a.jpg", "pics/sub/b.jpg", "pics/.hidden"}) {
      QVERIFY2(after.count(prefix + name), qPrintable(prefix + name));
    }
    // Exactly four members are new, the files alone: pics and pics/sub get no folder entries of
    // their own, and .hidden is not skipped.
    QCOMPARE(after.size(), before.size() + 4);
    QCOMPARE(memberContents(archive, prefix + "pics/sub/b.jpg"), QByteArray("bee"));
    QCOMPARE(app->session._currentPath, folder);
    QVERIFY(rowNames(*app).contains("new.txt") && rowNames(*app).contains("pics"));
    closeWindow(*app);
  }

  // Overwrite, skip and apply-to-all; the next batch asks again.
  void overwriteAnswers() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-nodirs.zip", dir.path());
    writeFile(dir.filePath("disk/a.txt"), "new a\n");
    writeFile(dir.filePath("disk/keep.txt"), "new keep\n");
    const QByteArray original = sha256(archive);
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    const QStringList disk = {dir.filePath("disk/a.txt"), dir.filePath("disk/keep.txt")};

    // Round one: a single skip answer with apply-to-all set covers both existing members, so only
    // a.txt is asked about.
    answers_ = {{1001, true}};
    app->uiAddFiles(disk, "/");
    waitForEdit(*app);
    QCOMPARE(asked_, QStringList{"File Exists|'/a.txt' already exists, would you like to overwrite it?"});
    // A batch that skips everything must leave the archive byte for byte as it was, not rewritten
    // to the same content.
    QCOMPARE(sha256(archive), original);

    asked_.clear();
    // Round two: a.txt is skipped and keep.txt is replaced, one prompt each; checkSound lets only
    // keep.txt differ.
    answers_ = {{1001, false}, {1000, false}};
    app->uiAddFiles(disk, "/");
    waitForEdit(*app);
    QCOMPARE(asked_.size(), 2);
    checkSound(archive, before, {"keep.txt"});
    QCOMPARE(memberContents(archive, "keep.txt"), QByteArray("new keep\n"));

    asked_.clear();
    // Round three: one replace answer applied to all. Only one prompt appears, both members
    // change, and the member count stays the same.
    answers_ = {{1000, true}};
    app->uiAddFiles(disk, "/");
    waitForEdit(*app);
    QCOMPARE(asked_.size(), 1);
    const auto after = checkSound(archive, before, {"a.txt", "keep.txt"});
    QCOMPARE(after.size(), before.size());
    QCOMPARE(memberContents(archive, "a.txt"), QByteArray("new a\n"));
    closeWindow(*app);
  }

  // Two disk files of one name in one batch: the second meets the first and replaces it.
  void sameNameTwiceInABatch() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/py-dirs.zip", dir.path());
    writeFile(dir.filePath("one/dup.txt"), "first\n");
    writeFile(dir.filePath("two/dup.txt"), "second\n");
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    // Both files carry the same name into /docs, which holds no dup.txt. The second file meets the
    // first, is asked about once and replaces it with the default answer, so only one member is
    // added.
    app->uiAddFiles({dir.filePath("one/dup.txt"), dir.filePath("two/dup.txt")}, "/docs");
    waitForEdit(*app);
    QCOMPARE(asked_, QStringList{"File Exists|'/docs/dup.txt' already exists, would you like to overwrite it?"});
    const auto after = checkSound(archive, before, {});
    QCOMPARE(after.size(), before.size() + 1);
    QCOMPARE(memberContents(archive, "docs/dup.txt"), QByteArray("second\n"));
    QCOMPARE(app->session._currentPath, QString("/docs"));
    closeWindow(*app);
  }

  // A member the listing shows under a changed name ("..top.txt" as "-top.txt") is met as an
  // existing member: asked about and replaced, not added a second time.
  void renamedByTheListing() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/py-dotdot.zip", dir.path());
    writeFile(dir.filePath("..top.txt"), "new top\n");
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    // The table shows the member as "-top.txt"; the prompt and the archive use the stored name
    // "..top.txt".
    QVERIFY(rowNames(*app).contains("-top.txt"));
    answers_ = {{1000, false}};
    app->uiAddFiles({dir.filePath("..top.txt")}, "/");
    waitForEdit(*app);
    QCOMPARE(asked_, QStringList{"File Exists|'/..top.txt' already exists, would you like to overwrite it?"});
    const auto after = checkSound(archive, before, {"..top.txt"});
    QCOMPARE(after.size(), before.size());
    QCOMPARE(memberContents(archive, "..top.txt"), QByteArray("new top\n"));
    closeWindow(*app);
  }

  // Drops: onto a folder row into that folder, onto a file row, the ".." row or below the rows
  // into the folder shown.
  void drops_data() {
    // An empty row name stands for a drop below the last row; the member column is where the
    // dropped file must end up.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("member");
    QTest::newRow("folder row") << "/" << "docs" << "docs/drop.txt";
    QTest::newRow("file row") << "/" << "a.txt" << "drop.txt";
    QTest::newRow("below the rows") << "/docs" << "" << "docs/drop.txt";
    QTest::newRow("parent row") << "/docs" << ".." << "docs/drop.txt";
    QTest::newRow("folder row below the root") << "/docs" << "old" << "docs/old/drop.txt";
  }
  void drops() {
    QFETCH(QString, shown);
    QFETCH(QString, row);
    QFETCH(QString, member);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/bt-dirs.zip", dir.path());
    writeFile(dir.filePath("drop.txt"), "dropped\n");
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    showFolder(*app, shown);
    // A drop below the rows uses rowCount(), one past the last row index; any other row is looked
    // up by name and must exist.
    const int index = row.isEmpty() ? app->outlets._tableModel->rowCount() : rowOf(*app, row);
    QVERIFY(index >= 0);
    app->tableViewAcceptDrop({dir.filePath("drop.txt")}, index);
    waitForEdit(*app);
    const auto after = checkSound(archive, before, {});
    QCOMPARE(names(after), names(before, {member}));
    // The expected folder comes from the member: QFileInfo("docs/old/drop.txt").path() is
    // "docs/old", giving "/docs/old". For "drop.txt" the path is ".", and removing the dots gives
    // "/". A successful drop on a folder row therefore also moves the table into that folder.
    QCOMPARE(app->session._currentPath, "/" + QFileInfo(member).path().replace(".", ""));
    closeWindow(*app);
  }

  // The refusals of the button and of a batch, before anything changes.
  void refusals_data() {
    // drop picks a drop below the rows instead of the Add button; alert is the expected
    // "title|text".
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("alert");
    const QString notZip = "Error|Unable to edit this archive type.";
    QTest::newRow("tar") << "basic.tar" << false << notZip;
    QTest::newRow("rar") << "basic.rar" << false << notZip;
    QTest::newRow("7z") << "basic.7z" << false << notZip;
    QTest::newRow("split") << "appedit/split.zip" << false << "Information|Multi-part archives cannot be edited.";
    QTest::newRow("encrypted")
        << "app/enc.zip" << false
        << "Information|This version of Vortel cannot edit an archive that is already encrypted.  Please occasionally "
           "check for updates and try again later.";
    QTest::newRow("drop on tar") << "basic.tar" << true << "Error|Unable to add one or more files.";
    QTest::newRow("drop on split") << "appedit/split.zip" << true
                                   << "Error|Unable to add one or more files.\n\nMulti-part archives cannot be edited.";
  }
  void refusals() {
    QFETCH(QString, archive);
    QFETCH(bool, drop);
    QFETCH(QString, alert);
    QTemporaryDir dir;
    writeFile(dir.filePath("x.txt"), "x");
    auto app = makeApp();
    // These rows open the shared fixture itself, not a copy, so the hash check below also guards
    // the fixture from being changed.
    openAndWait(*app, fixture(archive));
    QVERIFY(app->session._file_open != 0);
    const QByteArray original = sha256(fixture(archive));
    chosen_ = {dir.filePath("x.txt")};
    // A refused drop or button click must not reach the chooser; chosen_ is still filled so that
    // an add that wrongly went ahead would have a file to add.
    if (drop) {
      app->tableViewAcceptDrop(chosen_, app->outlets._tableModel->rowCount());
    } else {
      app->tbtnAddClicked();
    }
    waitForEdit(*app);
    QCOMPARE(acceptAlert(*app), alert);
    QCOMPARE(sha256(fixture(archive)), original);
    // Only the refusal for archive types that are not zip disables Add, Delete and Encrypt
    // together.
    if (alert == QLatin1String("Error|Unable to edit this archive type.")) {
      QVERIFY(!app->outlets.tbtnAdd->isEnabled() && !app->outlets.tbtnDelete->isEnabled() && !app->outlets.tbtnEncrypt->isEnabled());
    }
    closeWindow(*app);
  }

  // A file where the archive has a folder, or the reverse, the open archive itself or a folder
  // holding it: refused, the archive unchanged.
  void clashesAndItself_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("alert");
    // Both clash items are added to "/", so their names become "/docs" and "/a.txt": a file where
    // the archive has a folder docs, and a folder where it has a file a.txt.
    QTest::newRow("file over a folder") << "clash/docs"
                                        << "Error|A file and a folder cannot share the name '/docs' in the archive.";
    QTest::newRow("folder over a file") << "clash/a.txt"
                                        << "Error|A file and a folder cannot share the name '/a.txt' in the archive.";
    QTest::newRow("the archive") << "iz-dirs.zip" << "Error|'iz-dirs.zip' holds the open archive and cannot be added to it.";
    // The empty item stands for the temporary folder holding the copied archive; %1 is filled with
    // that folder's name in the test.
    QTest::newRow("its folder") << "" << "Error|'%1' holds the open archive and cannot be added to it.";
  }
  void clashesAndItself() {
    QFETCH(QString, item);
    QFETCH(QString, alert);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    writeFile(dir.filePath("clash/docs"), "a file named like a folder");
    writeFile(dir.filePath("clash/a.txt/inner.txt"), "a folder named like a file");
    const QByteArray original = sha256(archive);
    auto app = makeApp();
    openAndWait(*app, archive);
    const QStringList rows = rowNames(*app);
    // An empty item is replaced by the folder that holds the archive.
    app->uiAddFiles({item.isEmpty() ? dir.path() : dir.filePath(item)}, "/");
    waitForEdit(*app);
    // QString::arg leaves strings without a %1 marker unchanged, so one expression serves all
    // rows.
    QCOMPARE(acceptAlert(*app), alert.arg(QFileInfo(dir.path()).fileName()));
    QCOMPARE(sha256(archive), original);
    // The table rows must also be as they were before the refused add.
    QCOMPARE(rowNames(*app), rows);
    closeWindow(*app);
  }

  // FIFOs are passed over, and named; the files beside them go in.
  void fifosSkipped() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-nodirs.zip", dir.path());
    writeFile(dir.filePath("disk/plain.txt"), "plain\n");
    // mkfifo returns 0 on success; one FIFO sits inside the chosen folder and one is chosen on its
    // own.
    QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("disk/pipe")).constData(), 0600), 0);
    QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("lone-pipe")).constData(), 0600), 0);
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    app->uiAddFiles({dir.filePath("disk"), dir.filePath("lone-pipe")}, "/");
    waitForEdit(*app);
    // Both skipped items are listed by full disk path, one per line, in the order checked here;
    // the plain file beside them still goes in as disk/plain.txt.
    QCOMPARE(acceptAlert(*app), "Some Items Were Not Added|Only files and folders can be added. These items were left "
                                "out:\n" + dir.filePath("disk/pipe") + "\n" + dir.filePath("lone-pipe"));
    const auto after = checkSound(archive, before, {});
    QCOMPARE(names(after), names(before, {"disk/plain.txt"}));
    closeWindow(*app);
  }

  // Links inside an added folder are left out, wherever they lead, and so are FIFOs; both are
  // named afterwards, as the new-archive window does. Nothing stops the batch, and a batch of
  // nothing but such items says so too.
  void linksAndSpecialItemsLeftOut_data() {
    // Items are relative to the disk folder. added gives the members expected, with a trailing
    // slash for a folder entry, and skipped gives the items the alert must list.
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("skipped");
    QTest::newRow("link to outside") << QStringList{"f"} << QStringList{"f/plain.txt"} << QStringList{"f/out-link"};
    QTest::newRow("link inside") << QStringList{"i"} << QStringList{"i/plain.txt"} << QStringList{"i/in-link"};
    QTest::newRow("link to nothing") << QStringList{"d", "after.txt"} << QStringList{"d/plain.txt", "after.txt"}
                                     << QStringList{"d/dangling"};
    QTest::newRow("fifo") << QStringList{"p"} << QStringList{"p/plain.txt"} << QStringList{"p/pipe"};
    // A folder holding only skipped items still comes in, as the empty folder entry "s/".
    QTest::newRow("folder of only special files")
        << QStringList{"s"} << QStringList{"s/"} << QStringList{"s/dangling", "s/pipe"};
    QTest::newRow("only special files chosen")
        << QStringList{"lone-pipe", "lone-dangling"} << QStringList{} << QStringList{"lone-dangling", "lone-pipe"};
  }
  void linksAndSpecialItemsLeftOut() {
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, added);
    QFETCH(QStringList, skipped);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-nodirs.zip", dir.path());
    apptest::makeTreeWithLinksAndSpecialItems(dir.filePath("disk"));
    // after.txt is written for the row that chooses it after a folder with a dangling link, to
    // show that the batch goes on past a skipped item.
    writeFile(dir.filePath("disk/after.txt"), "after\n");
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    chosen_.clear();
    for (const QString& item : chosen) chosen_ << dir.filePath("disk/" + item);
    app->outlets.tbtnAdd->trigger();
    waitForEdit(*app);

    const QString alert = acceptAlert(*app);
    const QString heading = "Some Items Were Not Added|Only files and folders can be added. These items were left out:\n";
    QVERIFY2(alert.startsWith(heading), qPrintable(alert));
    // The listed paths are sorted before comparing, so the order the alert uses does not matter;
    // skipped is therefore given in sorted order.
    QStringList listed = alert.mid(heading.size()).split('\n');
    listed.sort();
    QStringList expected;
    for (const QString& item : skipped) expected << dir.filePath("disk/" + item);
    QCOMPARE(listed, expected);
    const auto after = checkSound(archive, before, {});
    QCOMPARE(names(after), names(before, added));
    for (const QString& member : added) {
      // Folder entries are skipped. after.txt must hold its own text, and every other added file
      // is a copy of a plain.txt.
      if (!member.endsWith('/')) QCOMPARE(memberContents(archive, member), member == "after.txt" ? "after\n" : "plain\n");
    }
    closeWindow(*app);
  }

  // Empty folders, chosen or inside a chosen folder at any depth, become folder entries that
  // the independent tools list and extract; a folder the archive has already is left alone.
  void emptyFoldersKept_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("folder");
    QTest::newRow("root") << "iz-nodirs.zip" << "/";
    QTest::newRow("into a folder") << "iz-dirs.zip" << "/docs";
  }
  void emptyFoldersKept() {
    QFETCH(QString, writer);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/" + writer, dir.path());
    QDir().mkpath(dir.filePath("disk/top-empty"));
    writeFile(dir.filePath("disk/tree/a.txt"), "a\n");
    QDir().mkpath(dir.filePath("disk/tree/e1"));
    // Three empty folders: one chosen directly, one inside the chosen tree, and one nested two
    // levels deeper; non-empty folders get no entries.
    QDir().mkpath(dir.filePath("disk/tree/sub/deeper/e2"));
    writeFile(dir.filePath("disk/tree/sub/f.txt"), "f\n");
    const auto before = inspect(archive).members;
    const QStringList listedBefore = foldersListedByUnzip(archive);
    auto app = makeApp();
    openAndWait(*app, archive);
    showFolder(*app, folder);
    chosen_ = {dir.filePath("disk/top-empty"), dir.filePath("disk/tree")};
    app->outlets.tbtnAdd->trigger();
    waitForEdit(*app);
    QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());

    const QString prefix = folder == QLatin1String("/") ? QString() : folder.mid(1) + "/";
    // Folder names without the trailing slash, as foldersListedByUnzip and foldersListedBy7zz are
    // compared with them; as members, the same folders end in "/".
    const QStringList folders = {prefix + "top-empty", prefix + "tree/e1", prefix + "tree/sub/deeper/e2"};
    const auto after = checkSound(archive, before, {});
    QCOMPARE(names(after), names(before, {prefix + "top-empty/", prefix + "tree/e1/", prefix + "tree/sub/deeper/e2/",
                                          prefix + "tree/a.txt", prefix + "tree/sub/f.txt"}));
    // unzip must list what it listed before plus the three new folders, sorted.
    QStringList listed = listedBefore + folders;
    listed.sort();
    QCOMPARE(foldersListedByUnzip(archive), listed);
    for (const QString& name : folders) QVERIFY2(foldersListedBy7zz(archive).contains(name), qPrintable(name));
    const QString extracted = dir.filePath("x");
    // unzip extracts into the folder x beside the archive, and each new folder must come out as a
    // real directory.
    QCOMPARE(run("unzip", {"-q", archive, "-d", extracted}), 0);
    for (const QString& name : folders) QVERIFY2(QFileInfo(extracted + "/" + name).isDir(), qPrintable(name));
    QVERIFY(rowNames(*app).contains("top-empty"));

    // Again: the folders are there, nothing changes and nothing is said.
    const QByteArray once = sha256(archive);
    // chosen_ is still the same two items, and the tree's files now exist in the archive, so a
    // skip-all answer is queued for their prompt; together with the hash check this shows the
    // existing folders are not written again.
    answers_ = {{1001, true}};
    app->outlets.tbtnAdd->trigger();
    waitForEdit(*app);
    QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
    QCOMPARE(sha256(archive), once);
    closeWindow(*app);
  }

  // A write failing in the middle of a replacement leaves the archive as it was, old member
  // included, and the table as it was; the folder shown stays.
  void failedCommitChangesNothing() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/py-nodirs.zip", dir.path());
    writeFile(dir.filePath("readme.txt"), "replacement\n");
    const QByteArray original = sha256(archive);
    auto app = makeApp();
    openAndWait(*app, archive);
    showFolder(*app, "/docs");
    const QStringList rows = rowNames(*app);
    answers_ = {{1000, false}};
    // The first write fails while the replacement is committed; the next line resets it to 0 so
    // closing the window and later tests are not affected.
    vortel::zip::fail_nth_write_for_testing(1);
    app->uiAddFiles({dir.filePath("readme.txt")}, "/docs");
    waitForEdit(*app);
    vortel::zip::fail_nth_write_for_testing(0);
    QCOMPARE(asked_.size(), 1);
    // The injected write failure shows up as the system message for a full device, after the
    // general failure text.
    QCOMPARE(acceptAlert(*app), QString("Error|Unable to add one or more files.\n\nNo space left on device"));
    QCOMPARE(sha256(archive), original);
    QCOMPARE(app->session._currentPath, QString("/docs"));
    QCOMPARE(rowNames(*app), rows);
    // Only the archive may remain in the folder: no temporary copy or half-written file is left
    // beside it.
    QCOMPARE(QDir(dir.path()).entryList({"*.zip"}, QDir::Files | QDir::Hidden), QStringList{"py-nodirs.zip"});
    closeWindow(*app);
  }

  // A failed batch dropped onto a folder row changes nothing: not the archive, not the tree, not
  // the folder shown; the file before the failing one did not go in either.
  void failedDropKeepsTheFolderShown() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    writeFile(dir.filePath("good.txt"), "good\n");
    const QByteArray original = sha256(archive);
    auto app = makeApp();
    openAndWait(*app, archive);
    const QStringList rows = rowNames(*app);
    // good.txt comes first and missing.txt was never written, so the batch fails on its second
    // item after the first was already taken.
    app->tableViewAcceptDrop({dir.filePath("good.txt"), dir.filePath("missing.txt")}, rowOf(*app, "docs"));
    waitForEdit(*app);
    QCOMPARE(acceptAlert(*app), QString("Error|Unable to add one or more files.\n\nNo such file or directory"));
    QCOMPARE(sha256(archive), original);
    // A successful drop on a folder row would move the table into /docs; the failed one leaves it
    // at the root.
    QCOMPARE(app->session._currentPath, QString("/"));
    QCOMPARE(rowNames(*app), rows);
    // The in-memory file tree holds no entry for the file that came before the failure.
    QVERIFY(!app->session._files->getUserDataForFile("/docs/good.txt"));
    closeWindow(*app);
  }

  // 200 files in one batch, the 101st replacing a member: all go in with one rebuild, or, after
  // a stop or a failure met while the archive is rebuilt, none does and the archive stays byte
  // for byte as it was, with nothing left beside it.
  void twoHundredFilesAllOrNothing_data() {
    // happening names what the prompt hook does mid-batch; an empty alert means no message box may
    // appear.
    QTest::addColumn<QString>("happening");
    QTest::addColumn<QString>("alert");
    QTest::newRow("all go in") << "" << "";
    QTest::newRow("stopped") << "stop" << "";
    QTest::newRow("write fails") << "write fails" << "Error|Unable to add one or more files.\n\nNo space left on device";
    QTest::newRow("a later file vanishes") << "file vanishes"
                                           << "Error|Unable to add one or more files.\n\nNo such file or directory";
  }
  void twoHundredFilesAllOrNothing() {
    QFETCH(QString, happening);
    QFETCH(QString, alert);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-nodirs.zip", dir.path());
    QStringList disk;
    QStringList added;
    for (int i = 0; i < 200; ++i) {
      // Index 100 is named a.txt, the one name that already exists in the archive; the others are
      // zero padded to three digits, for example 7 becomes f007.txt.
      const QString name = i == 100 ? QString("a.txt") : QString("f%1.txt").arg(i, 3, 10, QChar('0'));
      writeFile(dir.filePath("many/" + name), "file " + QByteArray::number(i) + "\n");
      disk << dir.filePath("many/" + name);
      added << name;
    }
    const QByteArray original = sha256(archive);
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    const QStringList rows = rowNames(*app);
    // A raw pointer gives the hook a way to reach the progress panel while the app is still owned
    // by the unique_ptr.
    AppDelegate* window = app.get();
    // Runs at the a.txt prompt, after the first hundred files: it presses Cancel, arms a failing
    // write, or deletes f150.txt, which the batch has not reached yet.
    onPrompt_ = [&] {
      if (happening == "stop") window->outlets._progress->btnCancelClicked();
      if (happening == "write fails") vortel::zip::fail_nth_write_for_testing(1);
      if (happening == "file vanishes") QFile::remove(dir.filePath("many/f150.txt"));
    };
    app->uiAddFiles(disk, "/");
    waitForEdit(*app);
    vortel::zip::fail_nth_write_for_testing(0);
    QCOMPARE(asked_, QStringList{"File Exists|'/a.txt' already exists, would you like to overwrite it?"});
    // QDir::System also lists special files, so any leftover of any kind beside the archive would
    // show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"iz-nodirs.zip"});
    if (!happening.isEmpty()) {
      if (alert.isEmpty()) {
        QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
      } else {
        QCOMPARE(acceptAlert(*app), alert);
      }
      QCOMPARE(sha256(archive), original);
      QCOMPARE(rowNames(*app), rows);
      closeWindow(*app);
      return;
    }
    QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
    const auto after = checkSound(archive, before, {"a.txt"});
    // a.txt replaces an existing member, so only the 199 names starting with f are new.
    QCOMPARE(names(after), names(before, added.filter(QRegularExpression("^f"))));
    QCOMPARE(memberContents(archive, "a.txt"), QByteArray("file 100\n"));
    QCOMPARE(memberContents(archive, "f199.txt"), QByteArray("file 199\n"));
    QVERIFY(rowNames(*app).contains("f000.txt"));
    closeWindow(*app);
  }
};

QTEST_MAIN(ZipAddTest)
#include "zip_add_test.moc"
