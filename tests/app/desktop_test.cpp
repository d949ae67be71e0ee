// Claiming the archive types with the real xdg-mime, in temporary XDG folders: the user's
// associations change only when the program's desktop file is installed.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "app_test_support.h"

class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before every case, so no case or row sees the session variables of the desktop the
  // tests were started from.
  void initTestCase() {
    // xdg-mime writes the desktop-neutral mimeapps.list only outside a known desktop.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
      qunsetenv(name);
    }
  }

  void associationsOnlyWhenInstalled_data() {
    QTest::addColumn<QString>("installedIn");  // below the temporary data folders; empty: nowhere
    QTest::newRow("not installed") << QString();
    QTest::newRow("installed for the user") << "home/applications";
    QTest::newRow("installed for everyone") << "system/applications";
  }
  // Points the XDG configuration and data variables at fresh temporary folders. It copies the
  // shipped desktop file into the row's folder, or nowhere, then starts the program while counting
  // the programs it launches. Only an installed desktop file should lead to one launch and to a
  // mimeapps.list that names it.
  void associationsOnlyWhenInstalled() {
    QFETCH(QString, installedIn);
    QTemporaryDir config, data;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // XDG_DATA_HOME is data/home and XDG_DATA_DIRS is data/system, so the rows'
    // "home/applications" and "system/applications" are the applications folders of the user and
    // of everyone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.filePath("home")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data.filePath("system")));
    if (!installedIn.isEmpty()) {
      QVERIFY(QDir(data.path()).mkpath(installedIn));
      QVERIFY(QFile::copy(qEnvironmentVariable("VORTEL_RESOURCES") + "/vortel.desktop",
                          data.filePath(installedIn + "/vortel.desktop")));
    }
    const QString list = config.filePath("mimeapps.list");

    auto app = std::make_unique<AppDelegate>([] { return QStringList{"en-US"}; });
    int started = 0;
    // Keeps the original startProgram as `run` and calls it, so the real program still runs and
    // the count only observes.
    app->startProgram = [&started, run = app->startProgram](const QString& program, const QStringList& arguments) {
      ++started;
      run(program, arguments);
    };
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    if (installedIn.isEmpty()) {
      QCOMPARE(started, 0);
      // Gives a launch that should not happen 300 ms to write the list before its absence is
      // checked.
      QTest::qWait(300);
      QVERIFY(!QFile::exists(list));
    } else {
      QCOMPARE(started, 1);
      auto associations = [&list] {
        QFile file(list);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
      };
      // The launched program runs on its own, so the list is read again and again for up to 10
      // seconds until the first type appears; the other types are then checked once each.
      QTRY_VERIFY_WITH_TIMEOUT(associations().contains("application/x-xz-compressed-tar=vortel.desktop"), 10000);
      for (const char* type : {"application/zip", "application/vnd.rar", "application/x-7z-compressed",
                               "application/x-compressed-tar"}) {
        QVERIFY2(associations().contains(QString("%1=vortel.desktop").arg(type)), type);
      }
    }
    apptest::closeWindow(*app);
  }

  // The desktop's menus and launchers describe the program in the languages it speaks.
  void describedInGerman() {
    QFile file(qEnvironmentVariable("VORTEL_RESOURCES") + "/vortel.desktop");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> entries;
    // Splits the file into key=value lines. The test needs equals > 0, which skips section headers
    // and lines with no key, and a later duplicate key replaces the earlier one in the map.
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
      const qsizetype equals = line.indexOf('=');
      if (equals > 0) entries.insert(line.left(equals), line.mid(equals + 1));
    }
    for (const char* key : {"GenericName", "Comment"}) {
      const QString german = entries.value(QString(key) + "[de]");
      // A translation counts only if it is there and differs from the untranslated value, so
      // copying the English text under the [de] key would fail.
      QVERIFY2(!german.isEmpty() && german != entries.value(key), key);
    }
  }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
