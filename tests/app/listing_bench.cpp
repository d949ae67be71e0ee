// Opens an archive in the main window and measures what the user sees: the seconds from the
// open request until the root folder shows, and the longest gap between two ticks of a 10 ms
// timer on the GUI thread while the listing runs (the window repaints on every tick).
// Prints "<seconds to root>\t<longest gap in seconds>".
// Usage: vortel-app-bench ARCHIVE
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/platform/MemoryTuning.h"

int main(int argc, char* argv[]) {
  // As the program itself does.
  keepCodecBuffersInHeap();
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vortel-app-bench ARCHIVE\n");
    return 2;
  }
  // Settings of this run only: the first-run settings never reach the user's.
  QTemporaryDir config;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  const QString archive = QString::fromLocal8Bit(argv[1]);

  AppDelegate app([] { return QStringList{"en-US"}; });
  app.startProgram = [](const QString&, const QStringList&) {};
  app.loadMainWindow();
  app.applicationDidFinishLaunching();
  app.outlets.window->show();

  QElapsedTimer clock;
  clock.start();
  qint64 requested = -1, listingStarted = -1, lastTick = 0, longestGap = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (listingStarted >= 0) longestGap = std::max(longestGap, now - std::max(lastTick, listingStarted));
    lastTick = now;
    app.outlets.window->update();
  });
  tick.start(10);

  QObject::connect(app.outlets._tableModel, &QAbstractItemModel::modelReset, [&] {
    if (requested < 0 || app.session._currentPath != QLatin1String("/") || app.outlets._tableModel->rowCount() == 0) return;
    const qint64 shown = clock.nsecsElapsed();
    std::printf("%.4f\t%.4f\n", (shown - requested) / 1e9, longestGap / 1e9);
    std::fflush(stdout);
    requested = -1;
    QTimer::singleShot(0, &application, &QApplication::quit);
  });
  QTimer::singleShot(200, [&] {
    requested = clock.nsecsElapsed();
    app.doOpenArchive(archive);  // the engine's open runs here, on the GUI thread
    listingStarted = clock.nsecsElapsed();
    if (!app.session._archive) QApplication::exit(1);
  });
  QTimer::singleShot(60000, [] { QApplication::exit(1); });
  return QApplication::exec();
}
