/*
 * Tests removing members from ZIP archives through the main window. Each test copies a fixture
 * into its own temporary directory, opens it in a fresh app, selects rows in the table by name and
 * triggers Delete. It then reads the archive back with a Python zipfile helper, 7zz and unzip, and
 * checks both the file and the table. Member digests taken before the edit are compared after it,
 * so kept members must come through unchanged. initTestCase points QSettings at a private
 * directory before any app is launched, and the tests also cover refusals, the confirmation
 * dialog's default button and an injected write failure.
 */
#include <QAction>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "kits/zip/archive_output.h"
#include "zipedit_test_support.h"

using namespace apptest;
using namespace zipedit;

namespace {

// Fixture names under "appedit/"; removals_data builds three rows from each, so these five names
// give fifteen rows, plus one extra row.
const QStringList kWriters = {"iz-dirs.zip", "iz-nodirs.zip", "bt-dirs.zip", "py-dirs.zip", "py-nodirs.zip"};
// Every file member of the fixtures; the "everything" rows expect all of them gone. Folder entries
// are not listed here and are matched by the removedFolder lambda instead.
const QStringList kFiles = {"a.txt", "keep.txt", "docs/readme.txt", "docs/old/y.txt", "docs/old/deep/x.txt",
                            "docs/new/z.txt"};

}  // namespace

// config_ lives as long as the test object, so the settings path set in initTestCase stays valid
// for every test function.
class ZipRemoveTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

  // Deletes the selected rows of `folder`, answering the confirmation with Yes.
  static void removeConfirmed(AppDelegate& app) {
    app.outlets.tbtnDelete->trigger();
    // confirmation polls for up to about two seconds. A QVERIFY failing inside this void helper
    // returns only from the helper, and the calling test goes on with the failure recorded.
    QMessageBox* box = confirmation(app);
    QVERIFY(box);
    clickButton(box, "Yes");
    waitForEdit(app);
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // Keeps user-scope INI settings inside the temporary directory, so launched apps neither read
    // nor write the real user configuration.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  // Each writer's archive: a deep folder, files and folders together, and everything. The
  // independent tools find the result sound, the members left are carried over byte for byte,
  // and the table ends on the folder it showed, or what remains of it.
  void removals_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QStringList>("rowsAfter");
    for (const QString& writer : kWriters) {
      const QByteArray name = writer.toUtf8();
      // Example: in "/docs", removing "old" takes "docs/old/y.txt" and "docs/old/deep/x.txt" away,
      // and the table stays in "/docs" showing "..", "new" and "readme.txt".
      QTest::newRow(name + " deep folder") << writer << "/docs" << QStringList{"old"}
                                           << QStringList{"docs/old/y.txt", "docs/old/deep/x.txt"} << "/docs"
                                           << QStringList{"..", "new", "readme.txt"};
      // Selecting the "docs" folder at the root removes every member beneath it along with
      // "a.txt", leaving only "keep.txt".
      QTest::newRow(name + " files and folders") << writer << "/" << QStringList{"a.txt", "docs"}
                                                 << QStringList{"a.txt", "docs/readme.txt", "docs/old/y.txt",
                                                                "docs/old/deep/x.txt", "docs/new/z.txt"}
                                                 << "/" << QStringList{"keep.txt"};
      // The root shows no ".." row, so an emptied archive leaves the table with no rows at all.
      QTest::newRow(name + " everything") << writer << "/" << QStringList{"a.txt", "keep.txt", "docs"} << kFiles
                                          << "/" << QStringList{};
    }
    // Every row of "/docs/old" is selected, ".." included. Once the folder is emptied it no longer
    // exists, so the table is expected to move up to "/docs".
    QTest::newRow("everything in a folder") << "iz-nodirs.zip" << "/docs/old" << QStringList{"..", "deep", "y.txt"}
                                            << QStringList{"docs/old/y.txt", "docs/old/deep/x.txt"} << "/docs"
                                            << QStringList{"..", "new", "readme.txt"};
  }
  void removals() {
    QFETCH(QString, writer);
    QFETCH(QString, folder);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, removed);
    QFETCH(QString, shownAfter);
    QFETCH(QStringList, rowsAfter);
    QTemporaryDir dir;
    // Works on a writable copy, so the shared fixture itself is never modified.
    const QString archive = copyFixture("appedit/" + writer, dir.path());
    const auto before = inspect(archive).members;
    // An empty map here would mean the Python helper failed, and every check below would pass
    // without testing anything.
    QVERIFY(!before.empty());
    auto app = launchApp();
    openAndWait(*app, archive);
    showFolder(*app, folder);
    selectRows(*app, selected);
    removeConfirmed(*app);

    const Inspection inspected = inspect(archive);
    const auto& after = inspected.members;
    // A removed folder takes the archive's folder members at and below it along.
    auto removedFolder = [&](const QString& name) {
      if (!name.endsWith('/')) return false;
      for (const QString& row : selected) {
        if (name.startsWith(AppDelegate::joinedPath(folder, row).mid(1) + "/")) return true;
      }
      return false;
    };
    size_t gone = 0;
    // Every member that existed before is either expected gone or expected present with the same
    // digest string as before.
    for (const auto& [name, stored] : before) {
      if (removed.contains(name) || removedFolder(name)) {
        QVERIFY2(!after.count(name), qPrintable(name));
        ++gone;
      } else {
        QVERIFY2(after.count(name) && after.at(name) == stored, qPrintable("changed: " + name));
      }
    }
    // Together with the loop above, this size check also catches members that appear without
    // having existed before.
    QCOMPARE(after.size(), before.size() - gone);
    if (after.empty()) {
      // An archive without members is sound to all, though unzip warns that it is empty.
      QByteArray said;
      // unzip exits with 1 on an archive that has no members, even though the archive is valid.
      QCOMPARE(run("unzip", {"-tq", archive}, &said), 1);
      QVERIFY(said.contains("zipfile is empty"));
      QCOMPARE(run("7zz", {"t", "-bd", archive}), 0);
      QVERIFY(inspected.sound);
      // acceptAlert returns "title|text"; only the title part is compared here.
      QCOMPARE(acceptAlert(*app).section('|', 0, 0), QString("Empty File"));
      // The information sheet counts nothing in an archive without entries.
      QCOMPARE(app->current_total_items(), uint64_t(0));
      QCOMPARE(app->current_total_files(), uint64_t(0));
      QCOMPARE(app->current_total_folders(), uint64_t(0));
    } else {
      // An empty list means 7zz, unzip and Python all accept the archive.
      QCOMPARE(toolsFailing(archive, inspected), QStringList());
      // No message box is left open, so no error alert was raised by the edit.
      QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
    }
    QCOMPARE(app->session._currentPath, shownAfter);
    QCOMPARE(rowNames(*app), rowsAfter);
    closeWindow(*app);
  }

  // A member the listing shows under a changed name ("..top.txt" as "-top.txt") is removed by
  // its row.
  void renamedByTheListing() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/py-dotdot.zip", dir.path());
    auto app = launchApp();
    openAndWait(*app, archive);
    // The row is chosen by the name the table displays, not by the member's stored name.
    selectRows(*app, {"-top.txt"});
    removeConfirmed(*app);
    QVERIFY(app->outlets.window->findChildren<QMessageBox*>().isEmpty());
    const Inspection inspected = inspect(archive);
    QCOMPARE(toolsFailing(archive, inspected), QStringList());
    QCOMPARE(inspected.members.size(), size_t(1));
    QVERIFY(inspected.members.count("keep.txt"));
    QCOMPARE(rowNames(*app), QStringList{"keep.txt"});
    closeWindow(*app);
  }

  // "No" is the default: Return removes nothing, nor does "No"; only "Yes" does.
  void confirmationDefaultsToNo() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    const QByteArray original = sha256(archive);
    auto app = launchApp();
    openAndWait(*app, archive);
    selectRows(*app, {"a.txt"});
    // Calls the slot directly instead of triggering the action.
    app->tbtnDeleteClicked();
    QMessageBox* box = confirmation(*app);
    QVERIFY(box);
    QCOMPARE(box->informativeText(),
             QString("Are you sure you'd like to remove the selected files and folders from this archive?"));
    QCOMPARE(box->buttons().size(), 2);
    QCOMPARE(box->defaultButton()->text(), QString("No"));
    // Return activates the default button, which must be "No".
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY(!shownConfirmation(*app));
    // The short wait gives a worker that was wrongly started time to show up before workerRunning
    // is checked.
    QTest::qWait(50);
    QVERIFY(!app->workerRunning());
    app->tbtnDeleteClicked();
    box = confirmation(*app);
    QVERIFY(box);
    clickButton(box, "No");
    QTest::qWait(50);
    // The digest is unchanged after both refusals, so nothing at all was written to the file.
    QCOMPARE(sha256(archive), original);
    QVERIFY(rowNames(*app).contains("a.txt"));
    closeWindow(*app);
  }

  // The Delete key in the table asks what the Delete button asks and removes on "Yes"; each time
  // the question closes, the table has the keyboard again. Where the button cannot be used the
  // key does nothing either.
  void deleteKeyAsksAsTheButton() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    auto app = launchApp();
    openAndWait(*app, archive);
    // Key clicks reach the table only while its window is active.
    app->outlets.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app->outlets.window));
    app->outlets.tvFileList->setFocus();
    selectRows(*app, {"a.txt"});
    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Delete);
    QMessageBox* box = confirmation(*app);
    QVERIFY(box);
    QCOMPARE(box->informativeText(),
             QString("Are you sure you'd like to remove the selected files and folders from this archive?"));
    clickButton(box, "No");
    QTRY_VERIFY(!shownConfirmation(*app));
    // Focus must return to the table after each answer to the confirmation.
    QTRY_VERIFY(app->outlets.tvFileList->hasFocus());
    QVERIFY(rowNames(*app).contains("a.txt"));

    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Delete);
    box = confirmation(*app);
    QVERIFY(box);
    clickButton(box, "Yes");
    waitForEdit(*app);
    QTRY_VERIFY(!rowNames(*app).contains("a.txt"));
    QVERIFY(!inspect(archive).members.count("a.txt"));
    QTRY_VERIFY(app->outlets.tvFileList->hasFocus());
    closeWindow(*app);

    auto other = launchApp();
    openAndWait(*other, fixture("basic.tar"));
    other->outlets.tvFileList->setFocus();
    other->outlets.tvFileList->selectRow(0);
    QTest::keyClick(other->outlets.tvFileList, Qt::Key_Delete);
    // On a tar archive, Delete raises the same refusal as the button and leaves the button
    // disabled.
    QCOMPARE(acceptAlert(*other), QString("Error|Unable to edit this archive type."));
    QVERIFY(!other->outlets.tbtnDelete->isEnabled());
    QTest::keyClick(other->outlets.tvFileList, Qt::Key_Delete);
    QTest::qWait(50);
    // An empty string means no alert appeared, so the second key press did nothing.
    QCOMPARE(acceptAlert(*other), QString());
    closeWindow(*other);
  }

  // The refusals, in their order.
  void refusals_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<bool>("disables");
    QTest::newRow("tar") << "basic.tar" << QStringList{} << "Error|Unable to edit this archive type." << true;
    QTest::newRow("rar") << "basic.rar" << QStringList{} << "Error|Unable to edit this archive type." << true;
    QTest::newRow("7z") << "basic.7z" << QStringList{} << "Error|Unable to edit this archive type." << true;
    QTest::newRow("encrypted entries, nothing selected")
        << "app/enc.zip" << QStringList{}
        << "Information|This version of Vortel cannot edit an archive that is already encrypted.  Please occasionally "
           "check for updates and try again later."
        << false;
    QTest::newRow("nothing selected") << "appedit/iz-dirs.zip" << QStringList{}
                                      << "Nothing to do|Select some items and try again." << false;
    QTest::newRow("split, nothing selected") << "appedit/split.zip" << QStringList{}
                                             << "Nothing to do|Select some items and try again." << false;
    QTest::newRow("split") << "appedit/split.zip" << QStringList{"big.bin"}
                           << "Information|Multi-part archives cannot be edited." << false;
  }
  void refusals() {
    QFETCH(QString, archive);
    QFETCH(QStringList, selected);
    QFETCH(QString, alert);
    QFETCH(bool, disables);
    auto app = launchApp();
    openAndWait(*app, fixture(archive));
    // A zero value here would mean the fixture failed to open, and the alert comparison would then
    // prove nothing.
    QVERIFY(app->session._file_open != 0);
    selectRows(*app, selected);
    // The button state is captured before the click. Only refusals marked as disabling may turn
    // Delete and Add off afterwards.
    const bool enabled = app->outlets.tbtnDelete->isEnabled();
    app->tbtnDeleteClicked();
    QCOMPARE(acceptAlert(*app), alert);
    QVERIFY(!app->workerRunning());
    QCOMPARE(app->outlets.tbtnDelete->isEnabled(), enabled && !disables);
    QCOMPARE(app->outlets.tbtnAdd->isEnabled(), enabled && !disables);
    closeWindow(*app);
  }

  // A write failing part way through the commit leaves the archive and the table as they were.
  void failedCommitChangesNothing() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/py-dirs.zip", dir.path());
    const QByteArray original = sha256(archive);
    auto app = launchApp();
    openAndWait(*app, archive);
    showFolder(*app, "/docs");
    const QStringList rows = rowNames(*app);
    selectRows(*app, {"old", "readme.txt"});
    // Arms a failure of the first write for this removal only, and the next call sets the value
    // back to 0 right after.
    vortel::zip::fail_nth_write_for_testing(1);
    removeConfirmed(*app);
    vortel::zip::fail_nth_write_for_testing(0);
    // The alert carries the system error text of the injected failure.
    QCOMPARE(acceptAlert(*app), QString("Error|Unable to remove one or more files.\n\nNo space left on device"));
    QCOMPARE(sha256(archive), original);
    QCOMPARE(app->session._currentPath, QString("/docs"));
    QCOMPARE(rowNames(*app), rows);
    // Only the archive remains in the directory, hidden files included, so the failed commit left
    // no partial file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"py-dirs.zip"});
    closeWindow(*app);
  }
};

// The included .moc file supplies the meta-object code that Q_OBJECT needs for a class declared in
// a .cpp file.
QTEST_MAIN(ZipRemoveTest)
#include "zip_remove_test.moc"
