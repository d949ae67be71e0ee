/*
 * Qt Test cases for FileChooserDialog and for chooseFilesAndFolders, which opens that dialog over
 * a window and passes the chosen paths to a callback. A temporary folder stands in for HOME and is
 * filled once in initTestCase, so every case sees the same files. The cases check the starting
 * folder, navigation by path and by activation, OK and Cancel behaviour, the size column for
 * entries without a size, byte-exact handling of non-UTF-8 names, and header widths under German
 * translations. Some cases build the dialog directly and others find it as a child of a shown
 * window.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QMap>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "quick_waits.h"
#include <QTranslator>
#include <QTreeView>

#include "app/platform/FileChooser.h"
#include "app/platform/NativePath.h"

class FileChooserTest : public QObject {
  Q_OBJECT
 private:
  // Serves as HOME for all cases: it holds folder/inner and an empty file.txt, and only gets a
  // Desktop folder for the length of startsOnTheDesktopAndNavigates.
  QTemporaryDir home_;

  // Polls up to 200 times, 10 ms apart (about 2 s), for a visible FileChooserDialog child of
  // parent. After the limit it may return a hidden chooser or nullptr, so callers QVERIFY the
  // result.
  static FileChooserDialog* shownChooser(QWidget& parent) {
    FileChooserDialog* chooser = nullptr;
    for (int i = 0; i < 200 && !(chooser && chooser->isVisible()); ++i) {
      QTest::qWait(10);
      chooser = parent.findChild<FileChooserDialog*>();
    }
    return chooser;
  }

  // Assumes the chooser contains a QDialogButtonBox; there is no null check.
  static QPushButton* okButton(FileChooserDialog* chooser) {
    return chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    // Set before any chooser is created, because the starting folder is looked up under HOME.
    qputenv("HOME", home_.path().toUtf8());
    QVERIFY(QDir(home_.path()).mkpath("folder/inner"));
    QFile file(home_.filePath("file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  // Files and folders are picked together; OK hands over their absolute paths once.
  void picksFilesAndFoldersTogether() {
    QMainWindow window;
    window.show();
    QStringList received;
    int calls = 0;
    chooseFilesAndFolders(&window, "Add Files", "Add", [&](const QStringList& paths) {
      received = paths;
      ++calls;
    });
    FileChooserDialog* chooser = shownChooser(window);
    QVERIFY(chooser);
    QCOMPARE(chooser->windowModality(), Qt::WindowModal);
    QCOMPARE(chooser->windowTitle(), QString("Add Files"));
    QCOMPARE(okButton(chooser)->text(), QString("Add"));
    // No Desktop folder in this home: the chooser starts in the home folder.
    QCOMPARE(chooser->folder(), home_.path());
    QVERIFY(!okButton(chooser)->isEnabled());

    // "/elsewhere" is outside the shown folder, so only two of the three paths end up selected.
    chooser->select({home_.filePath("folder"), home_.filePath("file.txt"), "/elsewhere"});
    QCOMPARE(chooser->selectedPaths().size(), 2);
    QVERIFY(okButton(chooser)->isEnabled());
    okButton(chooser)->click();
    // Waits because the callback may run after click() returns; the count must then be exactly 1.
    QTRY_COMPARE(calls, 1);
    // The order of the handed-over paths is not fixed, so it is sorted before comparing.
    received.sort();
    QCOMPARE(received, QStringList({home_.filePath("file.txt"), home_.filePath("folder")}));
  }

  void cancelHandsOverNothing() {
    QMainWindow window;
    window.show();
    int calls = 0;
    chooseFilesAndFolders(&window, "Add Files", "Add", [&](const QStringList&) { ++calls; });
    FileChooserDialog* chooser = shownChooser(window);
    QVERIFY(chooser);
    chooser->select({home_.filePath("file.txt")});
    chooser->reject();
    // Gives deferred deletion time to run, so the findChild check below sees the dialog gone.
    QTest::qWait(50);
    QCOMPARE(calls, 0);
    QVERIFY(!window.findChild<FileChooserDialog*>());  // deleted once closed
  }

  void startsOnTheDesktopAndNavigates() {
    // With Desktop present the chooser starts there; it is removed again at the end so later cases
    // start in home.
    QVERIFY(QDir(home_.path()).mkpath("Desktop"));
    FileChooserDialog chooser(nullptr, "Add", "Add");
    QCOMPARE(chooser.folder(), home_.filePath("Desktop"));
    // setFolder rejects a path that is a file and returns false.
    QVERIFY(!chooser.setFolder(home_.filePath("file.txt")));
    QVERIFY(chooser.setFolder(home_.filePath("folder")));
    QCOMPARE(chooser.folder(), home_.filePath("folder"));

    // A typed file path shows its folder with the file selected.
    auto* location = chooser.findChild<QLineEdit*>();
    location->setText(home_.filePath("file.txt"));
    QTest::keyClick(location, Qt::Key_Return);
    QCOMPARE(chooser.folder(), home_.path());
    QCOMPARE(chooser.selectedPaths(), QStringList{home_.filePath("file.txt")});
    QVERIFY(QDir(home_.filePath("Desktop")).removeRecursively());
  }

  // What has no size of its own (a FIFO, a link to nothing) shows no size rather than "-1 bytes".
  void noSizeForWhatHasNone() {
    QTemporaryDir folder;
    // A FIFO and a link to a missing target both have no size of their own; file.txt gets exactly
    // 5 bytes for contrast.
    QVERIFY(::mkfifo(qPrintable(folder.filePath("fifo")), 0600) == 0);
    QVERIFY(QFile::link("/nonexistent/target", folder.filePath("dangling")));
    QFile file(folder.filePath("file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("12345") == 5);
    file.close();
    FileChooserDialog chooser(nullptr, "Add", "Add");
    QVERIFY(chooser.setFolder(folder.path()));
    auto* view = chooser.findChild<QTreeView*>();
    // The listing loads asynchronously, so wait for all three rows.
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 3);
    QMap<QString, QString> sizes;
    // The size column fills in later than the names, so sizes are re-read until file.txt shows
    // one; only then is the empty size of the other two meaningful.
    QTRY_VERIFY([&] {
      for (int row = 0; row < 3; ++row) {
        const QModelIndex name = view->model()->index(row, 0, view->rootIndex());
        sizes[name.data().toString()] = name.siblingAtColumn(1).data().toString();
      }
      return !sizes.value("file.txt").isEmpty();
    }());
    QCOMPARE(sizes.value("fifo"), QString());
    QCOMPARE(sizes.value("dangling"), QString());
  }

  // Names that are not UTF-8 are listed, shown with U+FFFD, entered and handed over with their
  // bytes: a file, a folder, and a file inside that folder.
  void namesThatAreNotUtf8() {
    QTemporaryDir folder;
    const QByteArray root = QFile::encodeName(folder.path());
    // Creates an empty file from a raw byte path, so the name's bytes are not converted through
    // QString.
    const auto write = [](const QByteArray& path) {
      const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      QVERIFY(fd >= 0);
      ::close(fd);
    };
    write(root + "/\xfc.txt");
    write(root + "/plain.txt");
    QCOMPARE(::mkdir((root + "/d\xe9").constData(), 0755), 0);
    write(root + "/d\xe9/\xff\xfe");
    FileChooserDialog chooser(nullptr, "Add", "Add");
    // Paths are built as bytes and passed through native::fromBytes; results come back through
    // native::toBytes, so the exact bytes are compared.
    QVERIFY(chooser.setFolder(native::fromBytes(root)));
    auto* view = chooser.findChild<QTreeView*>();
    const auto shownNames = [view] {
      QStringList names;
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
      }
      return names;
    };
    const QString bad(QChar::ReplacementCharacter);
    // Each byte that is not valid UTF-8 is expected to appear as one U+FFFD in the shown name.
    QTRY_COMPARE(shownNames(), QStringList({"d" + bad, "plain.txt", bad + ".txt"}));
    chooser.select({native::fromBytes(root + "/\xfc.txt"), native::fromBytes(root + "/d\xe9")});
    QStringList chosen;
    // Comparing hex strings keeps failure messages readable for raw bytes; the folder is expected
    // before the file.
    for (const QString& path : chooser.selectedPaths()) chosen << QString::fromLatin1(native::toBytes(path).toHex());
    QCOMPARE(chosen, QStringList({QString::fromLatin1((root + "/d\xe9").toHex()),
                                  QString::fromLatin1((root + "/\xfc.txt").toHex())}));

    // Double-clicking the folder enters it.
    view->setCurrentIndex(view->model()->index(0, 0, view->rootIndex()));
    // Emitting activated stands in for a double-click on the folder row.
    emit view->activated(view->currentIndex());
    QCOMPARE(native::toBytes(chooser.folder()), root + "/d\xe9");
    QTRY_COMPARE(shownNames(), QStringList({bad + bad}));
    chooser.select({native::fromBytes(root + "/d\xe9/\xff\xfe")});
    QCOMPARE(chooser.selectedPaths().size(), 1);
    QCOMPARE(native::toBytes(chooser.selectedPaths().value(0)), root + "/d\xe9/\xff\xfe");
  }

  // Column titles are shown whole in both languages (German "Änderungsdatum" is longer than the
  // model's default width).
  void columnTitlesFit() {
    // The empty language means no translator is installed; "de" loads Qt's own qtbase German
    // catalogue from the Qt translations folder.
    for (const char* language : {"", "de"}) {
      QTranslator texts;
      if (*language) {
        QVERIFY(texts.load(QString("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        // Installed before the chooser is built, so the header titles are already translated when
        // the columns are sized.
        QCoreApplication::installTranslator(&texts);
      }
      FileChooserDialog chooser(nullptr, "Add", "Add");
      QHeaderView* header = chooser.findChild<QTreeView*>()->header();
      for (int column = 0; column < header->count(); ++column) {
        const QString title = header->model()->headerData(column, Qt::Horizontal).toString();
        // A section narrower than its size hint would cut off the title; the title is used as the
        // failure message.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column), qPrintable(title));
      }
      // Removes the translator so later iterations and cases run untranslated.
      QCoreApplication::removeTranslator(&texts);
    }
  }
};

// QTEST_MAIN creates the application and runs each private slot in turn; the .moc include is
// needed because this Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(FileChooserTest)
#include "filechooser_test.moc"
