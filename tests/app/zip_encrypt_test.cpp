/*
 * Tests the encrypt sheet and the encryption of open zip archives. Password rules are checked
 * straight through the static passwordProblem; the other tests open a copied fixture, show the
 * sheet from the Encrypt button or its slot, fill and submit it with answer, and wait with
 * waitForEdit. Results are checked through inspect's per-member lines, 7zz runs with the right and
 * a wrong password, the alerts shown, the session's open state and the archive's hash. makeApp
 * sets webSite and swaps openUrl for a lambda that records URLs in opened_, so following the
 * sheet's link opens nothing.
 */
#include <QAction>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/voEncryptArchive.h"
#include "app/voSuperFileList.h"
#include "engines/vo_zip_archive.h"
#include "kits/zip/archive_output.h"
#include "zipedit_test_support.h"

using namespace apptest;
using namespace zipedit;

class ZipEncryptTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;
  // URLs the openUrl seam was asked to open, cleared by each makeApp.
  QList<QUrl> opened_;

  std::unique_ptr<AppDelegate> makeApp() {
    opened_.clear();
    return launchApp([this](AppDelegate& app) {
      app.webSite = "https://www.example.org";
      app.openUrl = [this](const QUrl& url) { opened_ << url; };
    });
  }

  // Fills both fields and clicks OK, which is where the sheet checks the rules; on a failed rule
  // the sheet stays up, so answer can be called again.
  static void answer(AppDelegate& app, const QString& password, const QString& confirmation) {
    app.outlets._encryptarchive->edtPassword->setText(password);
    app.outlets._encryptarchive->edtConfirm->setText(confirmation);
    app.outlets._encryptarchive->btnOK->click();
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  // The five rules in their order; a digit is any character of the decimal-digit category,
  // counted by code point, and the length is counted in UTF-16 units.
  void passwordRules_data() {
    // An empty problem means the pair is accepted. A row failing several rules expects only the
    // first problem: "a1" and "b1" are too short but are reported as a mismatch.
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("problem");
    const QString doubleStruckZero = QString::fromUcs4(U"\U0001D7D8");  // a surrogate pair
    const QString arabicThree = QString(QChar(0x0663));
    QTest::newRow("both empty") << "" << "" << "Enter a password.";
    QTest::newRow("password empty") << "" << "abcdefg1" << "Enter a password.";
    QTest::newRow("confirmation empty") << "abcdefg1" << "" << "Enter a password confirmation.";
    QTest::newRow("differ, same length") << "abcdefg1" << "abcdefg2" << "Confirmation does not match.";
    QTest::newRow("differ in case") << "Abcdefg1" << "abcdefg1" << "Confirmation does not match.";
    QTest::newRow("mismatch before length") << "a1" << "b1" << "Confirmation does not match.";
    QTest::newRow("7 units") << "abcdef1" << "abcdef1" << "Password needs to be at least 8 characters.";
    // "abcd1" plus a surrogate pair is 5 + 2 = 7 units, one short; "abcdef" plus the pair is 8
    // units and has no other digit, so the double-struck zero alone meets the digit rule.
    QTest::newRow("7 units with a surrogate pair") << "abcd1" + doubleStruckZero << "abcd1" + doubleStruckZero
                                                   << "Password needs to be at least 8 characters.";
    QTest::newRow("8 units with a surrogate pair") << "abcdef" + doubleStruckZero << "abcdef" + doubleStruckZero << "";
    QTest::newRow("8 units") << "abcdefg1" << "abcdefg1" << "";
    QTest::newRow("no digit") << "abcdefghijklmnop" << "abcdefghijklmnop" << "Password needs to contain a number.";
    QTest::newRow("arabic-indic digit") << "abcdefg" + arabicThree << "abcdefg" + arabicThree << "";
    // The superscript two and the Roman numeral are not in the decimal-digit category, so these
    // rows fail the digit rule despite being long enough.
    QTest::newRow("superscript two is no digit") << QString("abcdefgh\u00B2") << QString("abcdefgh\u00B2")
                                                 << "Password needs to contain a number.";
    QTest::newRow("roman numeral is no digit") << QString("abcdefgh\u216B") << QString("abcdefgh\u216B")
                                               << "Password needs to contain a number.";
    // Eight spaces and a 7 make 9 units with a digit; nothing else is required of the characters.
    QTest::newRow("symbols free") << "        7" << "        7" << "";
  }
  void passwordRules() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, problem);
    QCOMPARE(voEncryptArchive::passwordProblem(password, confirmation), problem);
  }

  // What a failed rule does to the fields, and that every showing starts afresh.
  void sheetBehaviour() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    auto app = makeApp();
    openAndWait(*app, archive);
    voEncryptArchive& sheet = *app->outlets._encryptarchive;
    app->outlets.tbtnEncrypt->trigger();
    QVERIFY(sheet.showing());
    QVERIFY(app->isModalShowing());
    QVERIFY(app->applicationOpenFile(archive));  // kept until the sheet has gone
    QVERIFY(sheet.lblError->isHidden());
    // Every showing starts with AES-256 chosen and no error line.
    QVERIFY(sheet.rb256->isChecked() && !sheet.rb128->isChecked());

    const QSize before = sheet.window()->sizeHint();
    answer(*app, "abcdef1", "abcdef1");
    // The error line appears where space was kept for it: the sheet needs no more room.
    QCOMPARE(sheet.window()->sizeHint(), before);
    QCOMPARE(sheet.lblError->text(), QString("Password needs to be at least 8 characters."));
    QVERIFY(!sheet.lblError->isHidden());
    // After a failed length rule, the confirmation is cleared and the password kept; after a
    // mismatch, both fields keep their text.
    QCOMPARE(sheet.edtConfirm->text(), QString());
    QCOMPARE(sheet.edtPassword->text(), QString("abcdef1"));
    answer(*app, "abcdefg1", "abcdefg2");
    QCOMPARE(sheet.lblError->text(), QString("Confirmation does not match."));
    QCOMPARE(sheet.edtConfirm->text(), QString("abcdefg2"));
    QCOMPARE(sheet.edtPassword->text(), QString("abcdefg1"));
    QVERIFY(sheet.showing());

    sheet.rb128->click();
    QVERIFY(sheet.rb128->isChecked() && !sheet.rb256->isChecked());
    sheet.lnkPasswordsClicked();
    QCOMPARE(opened_.size(), 1);
    // The link must open exactly one URL, built on the webSite value set in makeApp.
    QVERIFY(opened_[0].toString().endsWith("/secure-passwords"));

    sheet.btnCancel->click();
    QVERIFY(!sheet.showing());
    // Cancel hides the sheet without starting any work.
    QVERIFY(!app->workerRunning());
    app->tbtnEncryptClicked();
    QVERIFY(sheet.showing());
    // Shown again, the sheet has lost the text, the error and the 128-bit choice from before.
    QCOMPARE(sheet.edtPassword->text(), QString());
    QCOMPARE(sheet.edtConfirm->text(), QString());
    QVERIFY(sheet.lblError->isHidden());
    QVERIFY(sheet.rb256->isChecked() && !sheet.rb128->isChecked());
    // The sheet is hidden directly so the window can be closed without a modal up.
    sheet.hideModal();
    closeWindow(*app);
  }

  // AES-128 and AES-256 from the sheet: every file member is encrypted with that strength and
  // 7zz finds the archive sound with the password; the archive is closed afterwards.
  void encryptsEveryMember_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("aes256");
    // Only the first row switches to 128-bit; the other two keep the default.
    QTest::newRow("zip, 128") << "iz-dirs.zip" << false;
    QTest::newRow("bsdtar, 256") << "bt-dirs.zip" << true;
    QTest::newRow("python, 256") << "py-nodirs.zip" << true;
  }
  void encryptsEveryMember() {
    QFETCH(QString, writer);
    QFETCH(bool, aes256);
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/" + writer, dir.path());
    const auto before = inspect(archive).members;
    auto app = makeApp();
    openAndWait(*app, archive);
    app->tbtnEncryptClicked();
    if (!aes256) app->outlets._encryptarchive->rb128->click();
    // The only digit is the Arabic-Indic three, and the length is 13 UTF-16 units, so the password
    // passes the rules; 7zz gets it the same way below.
    const QString password = QString("sec") + QChar(0x0663) + "ret-pw";
    answer(*app, password, password);
    // The password field is emptied as soon as the answer is accepted, before the work ends.
    QCOMPARE(app->outlets._encryptarchive->edtPassword->text(), QString());
    waitForEdit(*app);
    QCOMPARE(acceptAlert(*app), QString("Information|The archive has been encrypted and closed."));
    // The archive is closed after encrypting: nothing is open and Info is disabled.
    QCOMPARE(app->session._file_open, 0);
    QVERIFY(!app->outlets.tbtnInfo->isEnabled());

    const auto after = inspect(archive).members;
    QCOMPARE(after.size(), before.size());
    // The member names must match those from before. For file members, folder entries being
    // skipped, fields 2 and 3 of the tab-separated line must read 99 and the strength's value: 3
    // for 256-bit, 1 for 128-bit.
    for (const auto& [name, line] : after) {
      QVERIFY2(before.count(name), qPrintable(name));
      const QStringList fields = line.split('\t');
      if (name.endsWith('/')) continue;
      QCOMPARE(fields.value(2), QString("99"));
      QCOMPARE(fields.value(3), aes256 ? QString("3") : QString("1"));
    }
    // The right password must test clean and a wrong one must fail.
    QCOMPARE(run("7zz", {"t", "-bd", "-p" + password, archive}), 0);
    QVERIFY(run("7zz", {"t", "-bd", "-pwrong-pw1", archive}) != 0);
    // Reopened, it lists with every file encrypted.
    openAndWait(*app, archive);
    QCOMPARE(app->session._total_encrypted_items, app->session._total_files);
    closeWindow(*app);
  }

  // The refusals of the button, in their order.
  void refusals_data() {
    // disablesAll marks refusals that also turn Add off; for the others Add keeps the state it had
    // before.
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<bool>("disablesAll");
    QTest::newRow("tar.gz") << "basic.tar.gz" << "Error|Unable to edit or encrypt this archive type." << true;
    QTest::newRow("rar") << "basic.rar" << "Error|Unable to edit or encrypt this archive type." << true;
    QTest::newRow("7z") << "basic.7z" << "Error|Unable to edit or encrypt this archive type." << true;
    QTest::newRow("folders only") << "app/folders.zip" << "Information|This archive is already encrypted." << false;
    QTest::newRow("some encrypted")
        << "app/enc.zip" << "Information|This archive is already contains one or more encrypted files." << false;
    QTest::newRow("split") << "appedit/split.zip" << "Information|Multi-part archives cannot be edited." << false;
  }
  void refusals() {
    QFETCH(QString, archive);
    QFETCH(QString, alert);
    QFETCH(bool, disablesAll);
    auto app = makeApp();
    openAndWait(*app, fixture(archive));
    QVERIFY(app->session._file_open != 0);
    const bool addEnabled = app->outlets.tbtnAdd->isEnabled();
    app->tbtnEncryptClicked();
    QCOMPARE(acceptAlert(*app), alert);
    QVERIFY(!app->outlets._encryptarchive->showing());
    QCOMPARE(app->outlets.tbtnAdd->isEnabled(), addEnabled && !disablesAll);
    // Every refusal except the multi-part one also leaves Encrypt disabled.
    if (!alert.contains("Multi-part")) QVERIFY(!app->outlets.tbtnEncrypt->isEnabled());
    closeWindow(*app);
  }

  // A failed encryption leaves the archive byte for byte, the engine without a password, and
  // the archive open.
  void failureChangesNothing() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    const QByteArray original = sha256(archive);
    auto app = makeApp();
    openAndWait(*app, archive);
    app->tbtnEncryptClicked();
    // Arms a failing first write after the sheet is up and before OK, then resets it once the work
    // has ended.
    vortel::zip::fail_nth_write_for_testing(1);
    answer(*app, "abcdefg1", "abcdefg1");
    waitForEdit(*app);
    vortel::zip::fail_nth_write_for_testing(0);
    QCOMPARE(acceptAlert(*app),
             QString("Error encrypting|Vortel was unable to encrypt this file (1).\n\nNo space left on device"));
    QCOMPARE(sha256(archive), original);
    QCOMPARE(app->session._file_open, 1);
    // The archive is still open, and the engine holds no password after the failure.
    QCOMPARE(app->session._archive->password, std::string());
    // Nothing is left beside the archive.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"iz-dirs.zip"});
    closeWindow(*app);
  }

  // The sheet belongs to the archive it was opened for: after that one is closed, OK does nothing.
  void tiedToItsArchive() {
    QTemporaryDir dir;
    const QString archive = copyFixture("appedit/iz-dirs.zip", dir.path());
    const QByteArray original = sha256(archive);
    auto app = makeApp();
    openAndWait(*app, archive);
    app->tbtnEncryptClicked();
    // The archive the sheet was shown for is closed, and the same file is opened again before OK
    // is clicked.
    app->miCloseClicked();
    openAndWait(*app, archive);
    answer(*app, "abcdefg1", "abcdefg1");
    QVERIFY(!app->outlets._encryptarchive->showing());
    // Nothing should start, and an absence cannot be polled for, so the test waits a fixed 100 ms
    // before checking that no worker runs.
    QTest::qWait(100);
    QVERIFY(!app->workerRunning());
    QCOMPARE(sha256(archive), original);
    QCOMPARE(app->session._file_open, 1);
    closeWindow(*app);
  }
};

QTEST_MAIN(ZipEncryptTest)
#include "zip_encrypt_test.moc"
