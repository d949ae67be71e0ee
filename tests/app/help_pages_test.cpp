// Help, the password advice, the About window and update checking, in a build that names no web
// site and no update feed (as distributions build it) and in one that names both.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/voAbout.h"
#include "app/voEncryptArchive.h"
#include "app/voNewArchive.h"
#include "app/voNewOptions.h"
#include "app/voTextField.h"
#include "app_test_support.h"

namespace {

struct Opened {
  std::unique_ptr<AppDelegate> app;
  QList<QUrl> urls;
};

std::unique_ptr<Opened> launch(const QString& language, const QString& site, const QString& feed) {
  auto opened = std::make_unique<Opened>();
  opened->app = std::make_unique<AppDelegate>([language] { return QStringList{language}; });
  AppDelegate& app = *opened->app;
  app.startProgram = [](const QString&, const QStringList&) {};
  app.webSite = site;
  app.updateEndpoint = feed;
  app.openUrl = [urls = &opened->urls](const QUrl& url) { urls->append(url); };
  app.loadMainWindow();
  app.applicationDidFinishLaunching();
  app.outlets.window->show();
  return opened;
}

QString guideText(const QUrl& url) {
  QFile file(url.toLocalFile());
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void clickPasswordAdvice(AppDelegate& app) {
  app.outlets._encryptarchive->lnkPasswordsClicked();
  app.outlets._newarch->showModal(app.outlets.window);
  QTest::mouseClick(app.outlets._newarch->_options->lblSecurePassword, Qt::LeftButton);
  app.outlets._newarch->hideModal();
}

}  // namespace

class HelpPagesTest : public QObject {
  Q_OBJECT

 private slots:
  // The build's default: no site, no feed.
  void buildDefaultsNameNoPlaceholder() {
    QCOMPARE(AppDelegate::defaultWebSite(), QString());
    QCOMPARE(AppDelegate::defaultUpdateEndpoint(), QString());
  }

  void withoutSiteTheInstalledGuide_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("guide");
    QTest::addColumn<QString>("sample");  // a heading of the guide in that language
    QTest::newRow("English") << "en-US" << "EN-guide.html" << "Extracting";
    QTest::newRow("German") << "de-DE" << "DE-guide.html" << "Entpacken";
  }
  void withoutSiteTheInstalledGuide() {
    QFETCH(QString, language);
    QFETCH(QString, guide);
    QFETCH(QString, sample);
    auto opened = launch(language, QString(), QString());
    AppDelegate& app = *opened->app;
    app.outlets.mainMenu->findChild<QAction*>("miHelp")->trigger();
    QCOMPARE(opened->urls.size(), 1);
    const QUrl help = opened->urls[0];
    QVERIFY2(help.isLocalFile() && help.fileName() == guide, qPrintable(help.toString()));
    QVERIFY(help.fragment().isEmpty());
    const QString text = guideText(help);
    for (const char* section : {"opening", "browsing", "extracting", "viewing", "new", "editing", "passwords"}) {
      QVERIFY2(text.contains(QString("id=\"%1\"").arg(section)), section);
    }
    QVERIFY(text.contains("<h2 id=\"extracting\">" + sample));

    // Both places that give password advice open the guide's section on passwords.
    clickPasswordAdvice(app);
    QCOMPARE(opened->urls.size(), 3);
    for (const QUrl& advice : {opened->urls[1], opened->urls[2]}) {
      QCOMPARE(advice.fileName(), guide);
      QCOMPARE(advice.fragment(), QString("passwords"));
    }

    // About names no address.
    app.outlets._about->shortVersion = "2.5";
    app.outlets._about->buildVersion = "1";
    app.outlets.miAbout->trigger();
    QCOMPARE(app.outlets._about->lblVerzio->text(), QString("Version 2.5.1"));
    app.outlets._about->hideModal();
    apptest::closeWindow(app);
  }

  // Without a feed there is nothing about updates: no menu item, no checker, no scheduled check.
  void withoutFeedNoUpdateChecking() {
    auto opened = launch("en-US", QString(), QString());
    AppDelegate& app = *opened->app;
    QVERIFY(!app._updaterController);
    QVERIFY(!app.outlets.miCheckForUpdate->isVisible());
    for (QAction* item : app.outlets.mainMenu->findChildren<QAction*>()) {
      QVERIFY2(!item->isVisible() || !item->text().contains("Update"), qPrintable(item->text()));
    }
    apptest::closeWindow(app);
  }

  // A build that names both works as before: the site's pages, the host in About, the menu item.
  void withSiteAndFeed() {
    auto opened = launch("en-US", "https://www.example.org", "https://updates.example.org");
    AppDelegate& app = *opened->app;
    QVERIFY(app._updaterController);
    QVERIFY(app.outlets.miCheckForUpdate->isVisible());
    app.outlets.mainMenu->findChild<QAction*>("miHelp")->trigger();
    clickPasswordAdvice(app);
    QCOMPARE(opened->urls, (QList<QUrl>{QUrl("https://www.example.org/help_ng"),
                                        QUrl("https://www.example.org/secure-passwords"),
                                        QUrl("https://www.example.org/secure-passwords")}));
    app.outlets._about->shortVersion = "2.5";
    app.outlets._about->buildVersion = "1";
    app.outlets.miAbout->trigger();
    QCOMPARE(app.outlets._about->lblVerzio->text(), QString("Version 2.5.1 (www.example.org)"));
    app.outlets._about->hideModal();
    apptest::closeWindow(app);
  }
};

QTEST_MAIN(HelpPagesTest)
#include "help_pages_test.moc"
