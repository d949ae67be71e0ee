// Why an extraction failed, as the window tells it: the reason after the failure prompt's text,
// the password prompt that says the password was wrong, and the one notice of a cancelled
// password prompt.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include "app/AppDelegate.h"
#include "app/voProgress.h"
#include "engines/failure_reasons.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

}  // namespace

class ExtractFailuresTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;
  QStringList asked_;                        // title|message of every failure or overwrite prompt
  QList<bool> passwordWasWrong_;             // what each password prompt was told
  QStringList passwords_;                    // the answers to the password prompts; then Cancel

  std::unique_ptr<AppDelegate> makeApp(const QStringList& languages = {"en-US"}) {
    asked_.clear();
    passwordWasWrong_.clear();
    auto app = std::make_unique<AppDelegate>([languages] { return languages; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->prompt = [this](const QString& title, const QString& message, const QString&, const QString&,
                         const QString&) {
      asked_ << title + "|" + message;
      return PromptAnswer{1000, false};
    };
    app->passwordPrompt = [this](bool wasWrong) -> std::optional<QString> {
      passwordWasWrong_ << wasWrong;
      if (passwords_.isEmpty()) return std::nullopt;
      return passwords_.takeFirst();
    };
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    return app;
  }

  static void extractAll(AppDelegate& app, const QString& folder) {
    app.tbtnExtractAllClicked();
    answerFolderPanel(app, folder);
    waitForRun(app);
  }

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  // Each kind of failure from a real archive: the failure prompt ends with the reason.
  void failurePromptSaysWhy_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("limitFileSize");
    QTest::newRow("unsupported method") << "failures/lzma.zip" << "Unsupported compression method: method 14" << false;
    QTest::newRow("damaged") << "failures/truncated.tar.xz" << "The archive is damaged" << false;
    QTest::newRow("unsafe") << "hostile/tar-symlink-escape.tar" << "Link leads outside the destination folder"
                            << false;
    QTest::newRow("write error") << "basic.zip" << "File too large" << true;
  }
  void failurePromptSaysWhy() {
    QFETCH(QString, archive);
    QFETCH(QString, reason);
    QFETCH(bool, limitFileSize);
    auto app = makeApp();
    openAndWait(*app, fixture(archive));
    QTemporaryDir out;
    {
      std::optional<FileSizeLimit> limit;
      if (limitFileSize) limit.emplace(512);
      extractAll(*app, out.path());
    }
    const QString failure = "Error Extracting|Unable to extract '";
    const auto prompt =
        std::find_if(asked_.begin(), asked_.end(), [&](const QString& a) { return a.startsWith(failure); });
    QVERIFY2(prompt != asked_.end(), qPrintable(asked_.join("\n")));
    QVERIFY2(prompt->contains("', would you like to try and continue extracting the next file from the archive?\n\n" +
                              reason),
             qPrintable(*prompt));
    closeWindow(*app);
  }

  void reasonsAreTranslated() {
    auto app = makeApp({"de-DE"});
    namespace reason = vortel::reason;
    QCOMPARE(app->failureReasonText({vo_failure_kind::unsupported_method,
                                     reason::with_detail(reason::kUnsupportedMethod, "method 14")}),
             QString("Nicht unterstützte Komprimierungsmethode: method 14"));
    QCOMPARE(app->failureReasonText({vo_failure_kind::io, reason::from_errno(EACCES)}), QString("Zugriff verweigert"));
    QCOMPARE(app->failureReasonText({vo_failure_kind::io, reason::from_errno(EPERM)}), QString("Vorgang nicht zulässig"));
    QCOMPARE(app->failureReasonText({vo_failure_kind::io, reason::from_errno(EFBIG)}), QString("Datei zu groß"));
    QCOMPARE(app->failureReasonText({vo_failure_kind::io, reason::from_errno(ELOOP)}),
             QString("Zu viele Ebenen symbolischer Verknüpfungen"));
    QCOMPARE(app->getLocMsg("The password you entered is wrong. Please try again."),
             QString("Das eingegebene Passwort ist falsch. Bitte versuchen Sie es erneut."));
    closeWindow(*app);
  }

  // Cancel in the password prompt ends Extract All at once with one notice, and the folders
  // made for it are gone again.
  void cancelledPasswordEndsExtractAll() {
    auto app = makeApp();
    passwords_.clear();
    openAndWait(*app, fixture("zip/aes256.zip"));
    QTemporaryDir out;
    extractAll(*app, out.path());
    QCOMPARE(acceptAlert(*app), QString("Extraction Stopped|No password was given, so the extraction stopped."));
    QCOMPARE(acceptAlert(*app), QString());
    QCOMPARE(passwordWasWrong_, QList<bool>({false}));
    QVERIFY2(asked_.isEmpty(), qPrintable(asked_.join("\n")));
    QVERIFY(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    closeWindow(*app);
  }

  // A wrong password brings the prompt back saying so; the right one extracts everything.
  void wrongPasswordAsksAgainSayingSo_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    QTest::newRow("zip") << "zip/aes256.zip" << "Secret256";
    QTest::newRow("7z") << "sevenz/enc-nonsolid.7z" << "secret";
    QTest::newRow("rar") << "rar/password.rar" << "vortel";
  }
  void wrongPasswordAsksAgainSayingSo() {
    QFETCH(QString, archive);
    QFETCH(QString, password);
    auto app = makeApp();
    passwords_ = {"wrong", password};
    openAndWait(*app, fixture(archive));
    QTemporaryDir out;
    extractAll(*app, out.path());
    QCOMPARE(passwordWasWrong_, QList<bool>({false, true}));
    QVERIFY2(asked_.isEmpty(), qPrintable(asked_.join("\n")));
    QCOMPARE(acceptAlert(*app), QString());
    QVERIFY(!QDir(out.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    closeWindow(*app);
  }

  // A name with no place to break a line (300 letters) is wrapped in the prompts and alerts
  // that show it, not cut off at their edge; the text itself is the whole name.
  void longNamesAreWrappedNotCutOff() {
    auto app = launchApp();
    const QString name = "/" + QString(300, 'M') + ".txt";
    int shown = 0;
    QStringList cutOff;
    const auto look = [&](QMessageBox* box) {
      ++shown;
      for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->isVisible() && label->minimumSizeHint().width() > label->width()) cutOff << label->text();
      }
      QVERIFY(box->informativeText().remove(QChar(0x200B)).contains(name));
    };
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      look(box);
      box->buttons().first()->click();
    });
    answer.start(20);
    app->doExtractFailedPrompt(name, {vo_failure_kind::io, vortel::reason::from_errno(ENAMETOOLONG)});
    app->doOverwritePrompt("/tmp" + name);
    answer.stop();
    app->alert(app->getLocMsg("Error Extracting"), name);
    QTRY_VERIFY(app->outlets.window->findChild<QMessageBox*>() && app->outlets.window->findChild<QMessageBox*>()->isVisible());
    look(app->outlets.window->findChild<QMessageBox*>());
    QCOMPARE(shown, 3);
    QVERIFY2(cutOff.isEmpty(), qPrintable(cutOff.join("\n")));
    closeWindow(*app);
  }

  // A member path of 64 KB leaves out its middle: the prompt keeps the path's beginning and its
  // name and fits on the screen, buttons and all. A name that fits on a line is never broken
  // inside: the alert is made as wide as it needs.
  void longPathsElidedNamesWhole() {
    auto app = launchApp();
    QString deep;
    while (deep.size() < 65536) deep += "/folder";
    deep += "/the-name-at-the-end.txt";
    QString promptText;
    bool fits = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      promptText = box->informativeText();
      const QRect screen = box->screen()->availableGeometry();
      fits = box->height() <= screen.height() && box->width() <= screen.width();
      for (QAbstractButton* button : box->buttons()) {
        fits = fits && button->isVisible() && box->rect().contains(button->geometry());
      }
      box->buttons().first()->click();
    });
    answer.start(20);
    app->doExtractFailedPrompt(deep, {vo_failure_kind::io, vortel::reason::from_errno(ENAMETOOLONG)});
    answer.stop();
    QVERIFY(fits);
    QVERIFY2(promptText.size() < 2000, qPrintable(QString::number(promptText.size())));
    QVERIFY(promptText.contains("'/folder/folder/folder"));
    QVERIFY(promptText.contains(QChar(0x2026)));
    QVERIFY(promptText.contains("/folder/the-name-at-the-end.txt'"));

    const QString name = "QuarterlyFinancialReportOfTheNorthernRegion2026.pdf";
    app->alert(app->getLocMsg("Error Extracting"), "/home/someone/" + name);
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = app->outlets.window->findChild<QMessageBox*>()) && box->isVisible());
    QCOMPARE(box->informativeText(), "/home/someone/" + name);
    auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    QVERIFY(label);
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(name));
    box->close();

    // A short message is not squeezed into a column of single words.
    const QString sentence = "Unable to add one or more files.";
    app->alert(app->getLocMsg("Error"), sentence + "\n\nNo space left on device");
    QTRY_VERIFY((box = app->outlets.window->findChild<QMessageBox*>()) && box->isVisible() &&
                box->informativeText().startsWith(sentence));
    label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(sentence));
    closeWindow(*app);
  }
};

QTEST_MAIN(ExtractFailuresTest)
#include "extract_failures_test.moc"
