// Shows the secondary windows and the main window's free-space row in fixed states for a few
// seconds, so that they can be photographed under Xvfb and checked by eye:
// vortel-window-screens preferences|about|welcome|diskusage|diskusage-files|freespace|update en|de [ms]
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include "app/AppDelegate.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vortel");
  const QString mode = argc > 1 ? QString(argv[1]) : QString("preferences");
  const bool german = argc > 2 && QString(argv[2]) == QLatin1String("de");
  AppDelegate app([german] { return german ? QStringList{"de-DE"} : QStringList{"en-US"}; });
  app.startProgram = [](const QString&, const QStringList&) {};
  // A volume of 1000 GiB, 12 % free: the indicator in its critical look.
  if (mode == QLatin1String("freespace")) {
    app.volumeSpace = [](const QString&) { return AppDelegate::VolumeSpace{1000ull << 30, 120ull << 30}; };
  }
  app.loadMainWindow();
  app.applicationDidFinishLaunching();
  app.outlets.window->show();

  QTemporaryDir folder;
  if (mode == QLatin1String("diskusage-files")) {
    QFile file(folder.filePath("viewed.txt"));
    if (file.open(QIODevice::WriteOnly)) app.session._temporaryFiles << file.fileName();
  }
  QTimer::singleShot(300, &app, [&app, mode] {
    if (mode == QLatin1String("preferences")) app.miPreferencesClicked();
    if (mode == QLatin1String("about")) app.miAboutClicked();
    if (mode == QLatin1String("welcome")) app.showWelcome();
    if (mode.startsWith(QLatin1String("diskusage"))) app.btnManageDiskUsageClicked();
    if (mode == QLatin1String("update")) {
      Updater::Finding finding;
      finding.outcome = Updater::Outcome::Available;
      finding.release.downloadPage = QUrl("https://www.example.org/download");
      app.updaterFinished(finding);
    }
  });
  QTimer::singleShot(argc > 3 ? QString(argv[3]).toInt() : 6000, &application, &QApplication::quit);
  return QApplication::exec();
}
