#include <csignal>

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <QTranslator>

#include "app/AppDelegate.h"
#include "app/platform/MemoryTuning.h"
#include "app/platform/NativePath.h"
#include "app/platform/QuitSignals.h"
#include "app/platform/Resources.h"
#include "app/platform/SingleInstance.h"

namespace {

constexpr int kHandOverWait = 3000;  // milliseconds for another start to begin listening

}  // namespace

int main(int argc, char* argv[]) {
  // A file-size limit makes writes fail with EFBIG, reported as "File too large", instead of
  // ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  keepCodecBuffersInHeap();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vortel");
  QApplication::setApplicationVersion(VORTEL_VERSION);
  QApplication::setDesktopFileName("vortel");
  QApplication::setWindowIcon(QIcon::fromTheme("vortel", QIcon(resourcePath("icons/vortel.svg"))));

  // The desktop hands archives over as arguments (vortel FILE...), read from argv as bytes:
  // QApplication::arguments() would lose a name that is not UTF-8. QApplication has taken its
  // own options out of argv by now.
  const QStringList paths = native::argumentPaths(argc, argv);

  const QString socketPath = SingleInstance::defaultSocketPath();
  if (SingleInstance::handOver(socketPath, paths)) return 0;

  AppDelegate app;
  QTranslator qtTexts;
  if (app.loadQtTranslations(qtTexts)) QApplication::installTranslator(&qtTexts);
  SingleInstance instance;
  if (!instance.listen(socketPath, [&app](const QStringList& handed) { app.handOver(handed); })) {
    // Another start owns the socket and is about to listen on it.
    if (instance.heldElsewhere() && SingleInstance::handOverOnceListening(socketPath, paths, kHandOverWait)) return 0;
    // A window of its own is better than none: later starts cannot hand over to this one.
    qWarning("No hand-over socket at %s; this start runs on its own", qPrintable(socketPath));
  }
  app.loadMainWindow();
  // Kept until start-up has finished, then opened.
  for (const QString& path : paths) app.applicationOpenFile(path);
  QObject::connect(&application, &QApplication::aboutToQuit, &app, [&app] { app.applicationWillTerminate(); });
  QuitSignals quitSignals;
  QTimer::singleShot(0, &app, [&app] {
    app.applicationDidFinishLaunching();
    app.outlets.window->show();
  });
  const int result = QApplication::exec();
  delete app.outlets.window.data();
  return result;
}
