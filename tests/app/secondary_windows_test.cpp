/*
 * Qt Test cases for the secondary windows around an AppDelegate: the free-space indicator and its
 * label, the disk-usage sheet, Preferences, About, and the welcome window. Each test builds a
 * fresh delegate through launch(). launch() fakes the size and free bytes of the root volume,
 * stubs out program starts, and can hand the timers to a ManualClock so that delays pass only when
 * a test advances them. Settings go to a temporary INI folder that initTestCase sets before any
 * test runs. Tests that turn "vortel.welcome" on set it back to false, so every later launch
 * starts without the welcome window.
 */
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "app_test_support.h"
#include "app/voAbout.h"
#include "app/voDiskUsage.h"
#include "app/voLevelIndicator.h"
#include "app/voPreferences.h"
#include "app/voWelcome.h"

namespace {

// 2^30 bytes, kept as uint64_t so products like 1000 * GiB (about 1.07e12) do not overflow.
constexpr uint64_t GiB = uint64_t(1) << 30;

// Reads the user-scope INI file named "vortel"/"vortel", which initTestCase points at the
// temporary folder, so a check sees what the program stored there.
QVariant stored(const QString& key) {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, "vortel", "vortel").value(key);
}

// Writes through the program's own voHelp preference call, so the value lands where the delegate
// reads it at launch.
void setStored(const QString& key, bool value) { voHelp().setPref(key, value); }

}  // namespace

// config_ holds the settings folder for the whole run; QSettings keeps pointing at it, so it must
// live as long as the test object.
class SecondaryWindowsTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

  // The clock is installed before the window loads and launching finishes, so the welcome delay
  // started at launch runs on it. Only "/" reports the given space; any other path gets an empty
  // VolumeSpace.
  static std::unique_ptr<AppDelegate> launch(AppDelegate::VolumeSpace space = {1000 * GiB, 300 * GiB},
                                             const QString& language = "en-US",
                                             apptest::ManualClock* clock = nullptr) {
    auto app = std::make_unique<AppDelegate>([language] { return QStringList{language}; });
    if (clock) clock->install(*app);
    // A no-op, so launching starts no outside program during the tests.
    app->startProgram = [](const QString&, const QStringList&) {};
    app->volumeSpace = [space](const QString& path) {
      return path == QLatin1String("/") ? space : AppDelegate::VolumeSpace{};
    };
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    return app;
  }

 private slots:
  // Marks first-run work as done and turns the welcome window off, so launches in other tests do
  // not open it 0.6 s in.
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
    setStored("vortel.init", true);
    setStored("vortel.welcome", false);
  }

  // maximum and used are in KiB. For the first row, 1000 GiB is 1000 * 2^20 KiB, and used is total
  // minus free: 700 * 2^20 KiB. The label shows the free amount.
  void freeSpace_data() {
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("free");
    QTest::addColumn<QString>("language");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("used");
    QTest::addColumn<QString>("label");
    QTest::newRow("1000 GiB, 300 free") << quint64(1000 * GiB) << quint64(300 * GiB) << "en-US" << 1000.0 * (1 << 20)
                                        << 700.0 * (1 << 20) << "300.0 GB Free";
    QTest::newRow("German") << quint64(1000 * GiB) << quint64(300 * GiB) << "de-DE" << 1000.0 * (1 << 20)
                            << 700.0 * (1 << 20) << "300.0 GB frei";
    // The free bytes are cut down to whole KiB before they are shown.
    QTest::newRow("partial KiB") << quint64(8 << 20) << quint64(5 * 1024 + 1023) << "en-US" << 8192.0 << 8187.0
                                 << "5.0 KB Free";
    // 1023 free bytes cut to whole KiB give 0, so used equals the whole 8192 KiB and the label
    // reads in bytes.
    QTest::newRow("below 1 KiB free") << quint64(8 << 20) << quint64(1023) << "en-US" << 8192.0 << 8192.0
                                      << "0 bytes Free";
    // A volume that reports 0 total gives a maximum of 0; the indicator then draws nothing filled
    // (see indicatorLooks).
    QTest::newRow("unreadable volume") << quint64(0) << quint64(0) << "en-US" << 0.0 << 0.0 << "0 bytes Free";
    // Used is kept at 0 rather than going negative (4096 − 8192 KiB), while the label still shows
    // the reported 8 MiB free.
    QTest::newRow("more free than total") << quint64(4 << 20) << quint64(8 << 20) << "en-US" << 4096.0 << 0.0
                                          << "8.0 MB Free";
  }
  // Besides the values, it checks the thresholds at 45 % and 80 % of the maximum and that the
  // refresh timer runs every 10000 ms.
  void freeSpace() {
    QFETCH(quint64, total);
    QFETCH(quint64, free);
    QFETCH(QString, language);
    QFETCH(double, maximum);
    QFETCH(double, used);
    QFETCH(QString, label);
    auto app = launch({total, free}, language);
    QCOMPARE(app->outlets.liFreeSpace->maxValue(), maximum);
    QCOMPARE(app->outlets.liFreeSpace->minValue(), 0.0);
    QCOMPARE(app->outlets.liFreeSpace->doubleValue(), used);
    QCOMPARE(app->outlets.liFreeSpace->warningValue(), 0.45 * maximum);
    QCOMPARE(app->outlets.liFreeSpace->criticalValue(), 0.8 * maximum);
    QCOMPARE(app->outlets.lblDiskUsage->text(), label);
    QVERIFY(app->outlets._freeSpaceTimer->isActive());
    QCOMPARE(app->outlets._freeSpaceTimer->interval(), 10000);
    apptest::closeWindow(*app);
  }

  // Uses the real root volume of the machine, so only relations that hold on any disk are checked.
  void freeSpaceOfThisMachine() {
    AppDelegate app([] { return QStringList{"en-US"}; });
    QVERIFY(app.hdSize("/") > 0);
    QVERIFY(app.hdFree("/") <= app.hdSize("/"));
  }

  // Normal below 45 % used, warning from 45 %, critical from 80 %; nothing filled, and no
  // division, for a maximum of 0.
  void indicatorLooks_data() {
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("look");
    QTest::newRow("44 %") << 1000.0 << 440.0 << int(voLevelIndicator::Look::Normal);
    QTest::newRow("45 %") << 1000.0 << 450.0 << int(voLevelIndicator::Look::Warning);
    QTest::newRow("79 %") << 1000.0 << 790.0 << int(voLevelIndicator::Look::Warning);
    QTest::newRow("80 %") << 1000.0 << 800.0 << int(voLevelIndicator::Look::Critical);
    QTest::newRow("maximum 0") << 0.0 << 0.0 << int(voLevelIndicator::Look::Normal);
  }
  // Sets the thresholds as the main window does and checks both the chosen look and the pixels
  // drawn for it.
  void indicatorLooks() {
    QFETCH(double, maximum);
    QFETCH(double, value);
    QFETCH(int, look);
    voLevelIndicator indicator;
    // At 200×14 the samples fall at x = 20 and x = 180 on row 7. For value 800 of 1000 the fill
    // ends at x = 160, so x = 180 is past it, as it is for 440, 450 and 790.
    indicator.resize(200, 14);
    indicator.setMaxValue(maximum);
    indicator.setDoubleValue(value);
    indicator.setWarningValue(0.45 * maximum);
    indicator.setCriticalValue(0.8 * maximum);
    QCOMPARE(int(indicator.look()), look);
    const QImage image = indicator.grab().toImage();
    const QColor fill = voLevelIndicator::colorOf(voLevelIndicator::Look(look));
    const QColor start = image.pixelColor(image.width() / 10, image.height() / 2);
    const QColor end = image.pixelColor(image.width() * 9 / 10, image.height() / 2);
    if (maximum == 0) {
      QVERIFY(start != fill);
    } else {
      QCOMPARE(start, fill);  // filled from the left
      QVERIFY(end != fill);   // up to the value only
    }
  }

  // Walks the sheet through no files, two files removed, the optional product link, and a refusal
  // while another sheet is up.
  void diskUsage() {
    auto app = launch();
    QUrl opened;
    app->openUrl = [&opened](const QUrl& url) { opened = url; };
    voDiskUsage& sheet = *app->outlets._du;
    app->btnManageDiskUsageClicked();
    QVERIFY(sheet.showing() && sheet.window()->isVisible());
    // With no temporary files the remove button is off and the "no files" label shows.
    QVERIFY(!sheet.btnRemoveTemp->isEnabled());
    QVERIFY(sheet.lblNoFiles->isVisible());
    sheet.btnCloseClicked();
    QVERIFY(!sheet.showing());

    QTemporaryDir folder;
    QStringList files = {folder.filePath("viewed one.txt"), folder.filePath("viewed two.pdf")};
    for (const QString& path : files) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // Registering the files before the sheet is shown again matters: the next showing reads the
      // count and enables the button.
      app->session._temporaryFiles << path;
    }
    app->btnManageDiskUsageClicked();
    QVERIFY(sheet.btnRemoveTemp->isEnabled());
    QVERIFY(!sheet.lblNoFiles->isVisible());
    // The click deletes the files from disk and empties the list while the sheet stays open, and
    // the sheet updates its controls at once.
    QTest::mouseClick(sheet.btnRemoveTemp, Qt::LeftButton);
    for (const QString& path : files) QVERIFY2(!QFile::exists(path), qPrintable(path));
    QCOMPARE(app->numberOfTempFiles(), 0);
    QVERIFY(!sheet.btnRemoveTemp->isEnabled());
    QVERIFY(sheet.lblNoFiles->isVisible());
    // Escape closes the sheet the same way Close does.
    QTest::keyClick(sheet.window(), Qt::Key_Escape);
    QVERIFY(!sheet.showing());
    app->btnManageDiskUsageClicked();
    QVERIFY(!sheet.btnRemoveTemp->isEnabled());
    QVERIFY(sheet.lblNoFiles->isVisible());

    // A build that names no page for the link shows none.
    QVERIFY(!sheet.lblReclaimMore->isVisible());
    // The link's visibility is decided when the sheet is shown, so it is hidden here and shown
    // again after the site is set.
    sheet.hideModal();
    app->otherProductSite = "https://other.example.org";
    app->btnManageDiskUsageClicked();
    QVERIFY(sheet.lblReclaimMore->isVisible());
    QTest::mouseClick(sheet.lblReclaimMore, Qt::LeftButton);
    QCOMPARE(opened.host(), QString("other.example.org"));
    QCOMPARE(opened.path(), QString("/"));
    // The query is compared as one string, so the order of its parameters counts.
    QCOMPARE(QUrlQuery(opened).toString(), QString("utm_source=vortel&utm_campaign=inapp&utm_term=diskusage"));
    sheet.hideModal();

    // Refused, with a word in the status line, while another sheet shows.
    app->miAboutClicked();
    // The About sheet is still up here, so this request is turned away.
    app->btnManageDiskUsageClicked();
    QVERIFY(!sheet.showing());
    QCOMPARE(app->outlets.lblStatusbar->text(), QString("Please close other modal windows before trying to access disk usage."));
    app->outlets._about->hideModal();
    apptest::closeWindow(*app);
  }

  // The stored values are seeded before launch, so the sheet's first showing reads them. A true
  // action maps to index 1 and false to index 0.
  void preferences() {
    setStored("vortel.welcome", true);
    setStored("vortel.file.action", true);
    setStored("vortel.app.action", false);
    auto app = launch();
    voPreferences& sheet = *app->outlets._preferences;
    QVERIFY(app->outlets.miPreferences->isEnabled());
    app->outlets.miPreferences->trigger();
    QVERIFY(sheet.showing());
    QVERIFY(sheet.cbWelcomeScreen->isChecked());
    QCOMPARE(sheet.pubFileAction->currentIndex(), 1);
    QCOMPARE(sheet.pubAppAction->currentIndex(), 0);
    sheet.cbWelcomeScreen->setChecked(false);
    sheet.pubFileAction->setCurrentIndex(0);
    sheet.pubAppAction->setCurrentIndex(1);
    QTest::mouseClick(sheet.btnClose, Qt::LeftButton);
    QVERIFY(!sheet.showing());
    // Values are written when the sheet closes and are stored as the strings "true" and "false".
    QCOMPARE(stored("vortel.welcome").toString(), QString("false"));
    QCOMPARE(stored("vortel.file.action").toString(), QString("false"));
    QCOMPARE(stored("vortel.app.action").toString(), QString("true"));

    // The welcome window's box changes the setting meanwhile; the next showing reads it,
    // and closing does not write the old state back.
    app->outlets._welcome->showSheet(app->outlets.window);
    QTest::mouseClick(app->outlets._welcome->cbShowAtStart, Qt::LeftButton);
    QCOMPARE(stored("vortel.welcome").toString(), QString("true"));  // at the click, not at closing
    // The welcome window is closed before Preferences opens, since a sheet that is showing blocks
    // other sheets.
    app->outlets._welcome->btnCloseClicked();
    app->miPreferencesClicked();
    QVERIFY(sheet.cbWelcomeScreen->isChecked());
    QCOMPARE(sheet.pubFileAction->currentIndex(), 0);
    QCOMPARE(sheet.pubAppAction->currentIndex(), 1);
    sheet.pubFileAction->setCurrentIndex(1);
    QTest::keyClick(sheet.window(), Qt::Key_Escape);  // no Cancel: Escape closes and stores
    QVERIFY(!sheet.showing());
    QCOMPARE(stored("vortel.welcome").toString(), QString("true"));
    QCOMPARE(stored("vortel.file.action").toString(), QString("true"));
    // Restores the welcome-off state that later tests assume.
    setStored("vortel.welcome", false);
    apptest::closeWindow(*app);
  }

  void about() {
    auto app = launch();
    app->webSite = "https://www.example.org";
    app->outlets._about->shortVersion = "2.5";
    app->outlets._about->buildVersion = "1";
    app->outlets.miAbout->trigger();
    QVERIFY(app->outlets._about->showing());
    QCOMPARE(app->outlets._about->lblVerzio->text(), QString("Version 2.5.1 (www.example.org)"));
    // Every item but Close is refused while it shows.
    apptest::pretendArchiveOpen(*app);
    // data() turns each outlet into a plain QAction* for the list.
    for (QAction* item : {app->outlets.miOpen.data(), app->outlets.miPreferences.data(), app->outlets.miAbout.data(),
                          app->outlets.miCheckForUpdate.data()}) {
      QVERIFY2(!app->validateMenuItem(item), qPrintable(item->objectName()));
    }
    QVERIFY(app->validateMenuItem(app->outlets.miClose));
    app->miCloseClicked();
    QTest::mouseClick(app->outlets._about->btnOK, Qt::LeftButton);
    QVERIFY(!app->outlets._about->showing());

    // Nothing while another sheet shows.
    app->miPreferencesClicked();
    app->miAboutClicked();
    QVERIFY(!app->outlets._about->showing());
    app->outlets._preferences->btnCloseClicked();
    apptest::closeWindow(*app);

    // A second delegate in German with an empty VolumeSpace. Only the title and the label's prefix
    // are checked, since the site is not set here.
    auto german = launch({}, "de-DE");
    german->miAboutClicked();
    QCOMPARE(german->outlets._about->window()->windowTitle(), QString("Über Vortel"));
    QVERIFY(german->outlets._about->lblVerzio->text().startsWith("Version "));
    german->outlets._about->hideModal();
    apptest::closeWindow(*german);
  }

  // The window closes before the welcome delay has passed: nothing is shown on a window that
  // has gone (this crashed).
  void welcomeAfterTheWindowHasClosed() {
    // The welcome setting is on and the clock is manual. Closing first and then passing the 600 ms
    // delay means the timer fires with no main window.
    setStored("vortel.welcome", true);
    apptest::ManualClock clock;
    auto app = launch({1000 * GiB, 300 * GiB}, "en-US", &clock);
    apptest::closeWindow(*app);
    clock.advance(600);
    QVERIFY(!app->outlets._welcome->window()->isVisible());
    setStored("vortel.welcome", false);
  }

  // Shown 0.6 s after start when the setting asks for it, unless something is in the way.
  void welcomeGuards_data() {
    // obstacle names what is set up before the delay ends; an empty string means nothing is in the
    // way.
    QTest::addColumn<bool>("setting");
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("shown");
    QTest::newRow("asked for") << true << "" << true;
    QTest::newRow("not asked for") << false << "" << false;
    QTest::newRow("Open panel") << true << "opening" << false;
    QTest::newRow("a sheet") << true << "sheet" << false;
    QTest::newRow("an alert") << true << "alert" << false;
    QTest::newRow("an archive open") << true << "archive" << false;
  }
  void welcomeGuards() {
    QFETCH(bool, setting);
    QFETCH(QString, obstacle);
    QFETCH(bool, shown);
    setStored("vortel.welcome", setting);
    apptest::ManualClock clock;
    auto app = launch({1000 * GiB, 300 * GiB}, "en-US", &clock);
    // The flag alone: the panel itself would count as a sheet.
    if (obstacle == QLatin1String("opening")) app->session._opening_file = true;
    if (obstacle == QLatin1String("sheet")) app->outlets._du->showModal(app->outlets.window);
    if (obstacle == QLatin1String("alert")) app->alert("Error", "Something");
    if (obstacle == QLatin1String("archive")) apptest::pretendArchiveOpen(*app);
    QCoreApplication::processEvents();  // the alert comes up through the main queue
    // At 599 ms nothing shows; the extra 1 ms reaches the 600 ms delay exactly.
    clock.advance(599);
    QVERIFY(!app->outlets._welcome->window()->isVisible());
    clock.advance(1);
    QCOMPARE(app->outlets._welcome->window()->isVisible(), shown);
    // Only the disk-usage sheet and the alert count as sheets. The opening flag and an open
    // archive block the welcome window without being sheets.
    QCOMPARE(app->hasSheet(), !obstacle.isEmpty() && obstacle != QLatin1String("opening") &&
                                  obstacle != QLatin1String("archive"));
    // Clears the flag, closes what is open, and resets the setting so the next row starts clean.
    app->session._opening_file = false;
    app->miCloseClicked();
    setStored("vortel.welcome", false);
    apptest::closeWindow(*app);
  }

  // The welcome window never blocks the main window; Open closes it before the Open panel.
  void welcomeOpen() {
    // The setting is off from initTestCase, so the welcome window is shown directly instead of
    // waiting for the delay.
    auto app = launch({}, "de-DE");
    app->showWelcome();
    voWelcome& welcome = *app->outlets._welcome;
    QVERIFY(welcome.window()->isVisible());
    QCOMPARE(welcome.window()->windowModality(), Qt::NonModal);
    QCOMPARE(welcome.lblHero->text(), QString("Willkommen bei Vortel!"));
    QCOMPARE(welcome.btnOpen->text(), QString("Archiv öffnen"));
    // The box mirrors the stored setting, which is false here.
    QVERIFY(!welcome.cbShowAtStart->isChecked());
    QVERIFY(!app->isModalShowing());
    QTest::mouseClick(welcome.btnOpen, Qt::LeftButton);
    QVERIFY(!welcome.window()->isVisible());
    // The flag is set at the click, before the panel exists; the panel comes up later through the
    // event loop, hence QTRY below.
    QVERIFY(app->session._opening_file);
    QFileDialog* panel = nullptr;
    QTRY_VERIFY((panel = app->outlets.window->findChild<QFileDialog*>()));
    panel->reject();
    // Rejecting the panel clears the flag once its handling has run.
    QTRY_VERIFY(!app->session._opening_file);
    apptest::closeWindow(*app);
  }

  // The welcome window has the keyboard at start: the program's shortcuts work there too, and
  // the one for Open is its own Open button.
  void welcomeShortcuts() {
    // The site is set and openUrl recorded, so the Help shortcut can be checked without a browser.
    auto app = launch();
    app->webSite = "https://www.example.org";
    QUrl opened;
    app->openUrl = [&opened](const QUrl& url) { opened = url; };
    app->showWelcome();
    QDialog* welcome = app->outlets._welcome->window();
    welcome->activateWindow();
    // Waiting until the window is active makes the key sequences below reach it.
    QVERIFY(QTest::qWaitForWindowActive(welcome));
    QAction* miQuit = app->outlets.mainMenu->findChild<QAction*>("miQuit");
    QAction* miHelp = app->outlets.mainMenu->findChild<QAction*>("miHelp");
    bool quitAsked = false;
    // The flag records that the Quit action fired from the welcome window's keyboard.
    QObject::connect(miQuit, &QAction::triggered, [&quitAsked] { quitAsked = true; });
    QTest::keySequence(welcome, miQuit->shortcut());
    QVERIFY(quitAsked);
    QTest::keySequence(welcome, miHelp->shortcut());
    // Help opens the "/help_ng" page of webSite.
    QCOMPARE(opened.path(), QString("/help_ng"));

    QTest::keySequence(welcome, app->outlets.miOpen->shortcut());
    QTRY_VERIFY(!welcome->isVisible());  // as its Open button does
    QFileDialog* panel = nullptr;
    QTRY_VERIFY((panel = app->outlets.window->findChild<QFileDialog*>()));
    panel->reject();
    QTRY_VERIFY(!app->session._opening_file);
    apptest::closeWindow(*app);
  }
};

// QTEST_MAIN builds the application object and runs each private slot in turn; the .moc include
// supplies the Q_OBJECT code for a class declared in this .cpp.
QTEST_MAIN(SecondaryWindowsTest)
#include "secondary_windows_test.moc"
