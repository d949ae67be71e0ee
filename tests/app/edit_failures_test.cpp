// Why adding, removing and encrypting failed, in the engine's words below the alert's text; and
// after another program replaced the archive during the change, the table lists what is on
// disk now rather than the members of the archive that is gone.
#include <stdio.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

#include "app/platform/NativePath.h"
#include "app/voEncryptArchive.h"
#include "kits/zip/archive_output.h"
#include "zipedit_test_support.h"

using namespace apptest;
using namespace zipedit;

namespace {

void writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(data), qint64(data.size()));
}

// A ZIP archive made by Python's zipfile, with members other than the fixture's.
bool makeReplacement(const QString& path) {
  // True only when python3 exits with status 0. The archive's root holds a folder "replaced" and
  // the file two.txt, which is what the table must show after the replacement.
  return run("python3", {"-c",
                         "import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                         "    z.writestr('replaced/one.txt', 'one')\n"
                         "    z.writestr('two.txt', 'two')\n",
                         path}) == 0;
}

QStringList sorted(QStringList names) {
  names.sort();
  return names;
}

}  // namespace

// Runs each change (add, remove, encrypt) against each way of failing and checks the alert text,
// the archive on disk, the table and the leftover files.
class EditFailuresTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

  std::unique_ptr<AppDelegate> makeApp() {
    return launchApp([](AppDelegate& app) {
      // Every prompt is answered with button 1000 and no apply-to-all.
      app.prompt = [](const QString&, const QString&, const QString&, const QString&, const QString&) {
        return PromptAnswer{1000, false};
      };
    });
  }

  // Starts `action` on the open archive: adding `file` to the root, removing a.txt, or
  // encrypting everything.
  static void start(AppDelegate& app, const QString& action, const QString& file) {
    if (action == "add") {
      // The new file goes into the archive's root.
      app.uiAddFiles({file}, "/");
    } else if (action == "remove") {
      selectRows(app, {"a.txt"});
      app.outlets.tbtnDelete->trigger();
      // Removing needs a confirmation box; without it the edit never starts, so the check ends the
      // helper here.
      QMessageBox* box = confirmation(app);
      QVERIFY(box);
      clickButton(box, "Yes");
    } else {
      app.tbtnEncryptClicked();
      // The same password in both fields, so the dialog takes it and the encryption starts.
      app.outlets._encryptarchive->edtPassword->setText("abcdefg1");
      app.outlets._encryptarchive->edtConfirm->setText("abcdefg1");
      app.outlets._encryptarchive->btnOK->click();
    }
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // Preferences go to a temporary folder, so the user's settings are neither read nor changed.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  void failureSaysWhy_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("happening");
    QTest::addColumn<QString>("alert");
    // Each alert is "title|message". The engine's reason follows after a blank line, so the
    // expected text is the prefix plus the reason.
    const QString add = "Error|Unable to add one or more files.\n\n";
    const QString remove = "Error|Unable to remove one or more files.\n\n";
    const QString encrypt = "Error encrypting|Vortel was unable to encrypt this file (1).\n\n";
    const QString full = "No space left on device";
    const QString replaced = "The archive was changed or replaced since it was opened";
    QTest::newRow("add, disk full") << "add" << "full" << add + full;
    QTest::newRow("add, file size limit") << "add" << "limit" << add + "File too large";
    QTest::newRow("add, archive replaced") << "add" << "replaced" << add + replaced;
    QTest::newRow("remove, disk full") << "remove" << "full" << remove + full;
    QTest::newRow("remove, archive replaced") << "remove" << "replaced" << remove + replaced;
    QTest::newRow("encrypt, disk full") << "encrypt" << "full" << encrypt + full;
    QTest::newRow("encrypt, archive replaced") << "encrypt" << "replaced" << encrypt + replaced;
  }
  void failureSaysWhy() {
    QFETCH(QString, action);
    QFETCH(QString, happening);
    QFETCH(QString, alert);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    QVERIFY(!archive.isEmpty());
    const QString file = dir.filePath("new.bin");
    QByteArray noise(256 * 1024, '\0');
    // A fixed seed gives the same 256 KiB every run. 262144 bytes / 4 = 65536 words fill the whole
    // buffer, and random bytes barely compress, so the added member stays far above the 64 KiB
    // limit of the "limit" row.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    writeFile(file, noise);
    const QString replacement = dir.filePath("replacement.zip");
    QVERIFY(makeReplacement(replacement));
    // Hashes taken before the change, to tell afterwards whether the archive was left alone or
    // replaced.
    const QByteArray replacementBytes = sha256(replacement);
    const QByteArray original = sha256(archive);

    auto app = makeApp();
    // Also when a check fails: a window left behind would outlive the object it draws from.
    const auto closing = qScopeGuard([&app] { closeWindow(*app); });
    openAndWait(*app, archive);
    const QStringList rows = rowNames(*app);
    QVERIFY(rows.contains("a.txt"));
    {
      // The limit lives only in this block, so it ends before the checks and the alert below.
      std::optional<FileSizeLimit> limit;
      if (happening == "limit") limit.emplace(64 * 1024);
      if (happening == "full") vortel::zip::fail_nth_write_for_testing(1);
      if (happening == "replaced") {
        // When the edit commits to the archive's own path, the replacement is first renamed onto
        // that path, as if another program had replaced the archive during the change.
        vortel::zip::set_commit_hook_for_testing([replacement, archive](const std::string& finalPath) {
          if (finalPath == native::toStdString(archive)) ::rename(QFile::encodeName(replacement), finalPath.c_str());
        });
      }
      start(*app, action, file);
      waitForEdit(*app);
      // Both test hooks are reset right after the edit, so later rows and cases start without
      // them.
      vortel::zip::fail_nth_write_for_testing(0);
      vortel::zip::set_commit_hook_for_testing({});
    }
    // After any of these failures the archive is still open in the ZIP engine.
    QCOMPARE(app->session._file_open, int(kEngineZip));
    if (happening == "replaced") {
      // The other program's archive stays, and the window shows it.
      QCOMPARE(sha256(archive), replacementBytes);
      QCOMPARE(sorted(rowNames(*app)), (QStringList{"replaced", "two.txt"}));
      // Two members, the replacement's one.txt and two.txt, not the fixture's count.
      QCOMPARE(app->session._total_files, uint64_t(2));
    } else {
      QCOMPARE(sha256(archive), original);
      QCOMPARE(rowNames(*app), rows);
    }
    // Hidden files are listed too, so a temporary file left by the failed edit would show. In the
    // replaced rows replacement.zip was renamed onto the archive and is gone.
    QCOMPARE(sorted(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)),
             sorted(happening == "replaced" ? QStringList{"iz-dirs.zip", "new.bin"}
                                            : QStringList{"iz-dirs.zip", "new.bin", "replacement.zip"}));
    QCOMPARE(acceptAlert(*app), alert);
  }
};

QTEST_MAIN(EditFailuresTest)
#include "edit_failures_test.moc"
