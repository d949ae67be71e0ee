// Creates an archive of a folder and prints the seconds it took, either through the new-archive
// window's own path (the folder added with its chooser, the options set in its sheet, Create, up
// to the success alert; offscreen) or through the writer alone, called as the window calls it.
// Usage: vortel-newarchive-bench window|writer zip|7z FOLDER OUTPUT
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/AppDelegate.h"
#include "app/voNewArchive.h"
#include "app/platform/MemoryTuning.h"
#include "engines/fileEnum.h"
#include "writer7z/svenz.h"

namespace {

bool keepGoing(uint64_t, uint64_t, const char*, void*) { return true; }

// The writer alone: every file below FOLDER under "name of FOLDER/relative path".
bool writeAlone(bool sevenzip, const QString& folder, const QString& output) {
  std::vector<fileEntry> files;
  const std::string root = QFile::encodeName(folder).toStdString();
  fileEnum().enumAtPath(root, files);
  const std::string base = QFile::encodeName(QFileInfo(folder).fileName()).toStdString();
  const std::string out = QFile::encodeName(output).toStdString();
  if (sevenzip) {
    svenz_context* context = svenz_create(out.c_str(), 9, nullptr);
    if (!context) return false;
    for (const fileEntry& file : files) {
      const std::string name = base + file.filePath().substr(root.size());
      if (svenz_add_file(context, file.filePath().c_str(), name.c_str()) != 0) return false;
    }
    const bool written = svenz_write(context, keepGoing, nullptr) == 0;
    svenz_free(context);
    return written;
  }
  voZipFile zip;
  if (!zip.open(out, 3)) return false;
  for (const fileEntry& file : files) {
    if (!zip.addNewFile(file.filePath(), "/" + base + file.filePath().substr(root.size()))) return false;
  }
  return zip.close();
}

}  // namespace

int main(int argc, char* argv[]) {
  // As the program itself does.
  keepCodecBuffersInHeap();
  QApplication application(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: vortel-newarchive-bench window|writer zip|7z FOLDER OUTPUT\n");
    return 2;
  }
  const bool throughWindow = QString(argv[1]) == "window";
  const bool sevenzip = QString(argv[2]) == "7z";
  const QString folder = QString::fromLocal8Bit(argv[3]);
  const QString output = QString::fromLocal8Bit(argv[4]);
  QElapsedTimer clock;
  if (!throughWindow) {
    clock.start();
    if (!writeAlone(sevenzip, folder, output)) return 1;
    std::printf("%.4f\n", clock.elapsed() / 1000.0);
    return 0;
  }

  // Settings of this run only: the first-run settings never reach the user's.
  QTemporaryDir config;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  AppDelegate app([] { return QStringList{"en-US"}; });
  app.startProgram = [](const QString&, const QStringList&) {};
  app.loadMainWindow();
  app.applicationDidFinishLaunching();
  app.outlets.window->show();
  voNewArchive& sheet = *app.outlets._newarch;
  sheet.creationDelay = std::chrono::milliseconds(0);
  sheet.chooseFiles = [folder](QWidget*, const QString&, const QString&, std::function<void(const QStringList&)> chosen) {
    chosen({folder});
  };
  sheet.chooseSavePath = [output](QWidget*, const QString&, const QString&) { return output; };
  int result = 1;
  sheet.informModal = [&](const QString&, const QString&) {
    std::printf("%.4f\n", clock.elapsed() / 1000.0);
    result = 0;
    QApplication::quit();
  };
  app.outlets.tbtnNewArchive->trigger();
  sheet.btnAddClicked();
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, &app, [&] {
    if (sheet.busy()) return;
    poll->stop();
    if (sevenzip) {
      sheet.btnOptionsClicked();
      sheet._options->cbSevenZip->click();
      sheet._options->btnOK->click();
    }
    clock.start();
    sheet.btnCreateClicked();
  });
  poll->start(10);
  QApplication::exec();
  return result;
}
