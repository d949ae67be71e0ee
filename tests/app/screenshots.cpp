// Shows the application's windows in fixed states for a few seconds, so that they can be
// photographed under Xvfb and checked by eye:
// vortel-app-screens progress|indeterminate|german|german-alert [milliseconds]
// vortel-app-screens main|german-main ARCHIVE [FOLDER] [milliseconds]
// vortel-app-screens extract ARCHIVE FOLDER [milliseconds]   (Extract All into FOLDER)
// vortel-app-screens [german-]add|delete|encrypt|info|diskusage ARCHIVE [milliseconds]
//   (the Add chooser, the deletion confirmation, the encryption sheet with a refused password,
//   the information sheet, the disk-usage sheet, over ARCHIVE)
// vortel-app-screens [german-]adding ARCHIVE milliseconds DISK_PATH...
//   (adding the disk paths to the root of ARCHIVE, as the Add chooser would)
// vortel-app-screens [german-]view ARCHIVE ENTRY [milliseconds]   (views ENTRY, a full path)
// vortel-app-screens [german-]longpath ARCHIVE [milliseconds]
//   (the failure prompt for a member path of 64 KB)
// vortel-app-screens [german-]busy ARCHIVE [milliseconds]
//   (an operation runs without a sheet and a row's view is refused: the status line's word)
// vortel-app-screens [german-]quit-create FILE OUTPUT [milliseconds]
//   (the new-archive window writes FILE into OUTPUT, and Quit asks first)
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <functional>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app/voEncryptArchive.h"
#include "app/voNewArchive.h"

namespace {

// The main window as the program shows it, with ARCHIVE open; `listed` runs once the
// listing has ended.
int showMainWindow(AppDelegate& app, const QString& archive, std::function<void()> listed) {
  app.startProgram = [](const QString&, const QStringList&) {};
  app.loadMainWindow();
  app.applicationDidFinishLaunching();
  app.outlets.window->show();
  app.doOpenArchive(archive);
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, &app, [&app, poll, listed = std::move(listed)] {
    if (app.session._populating || app.outlets._progress_showing) return;
    poll->stop();
    listed();
  });
  poll->start(50);
  return QApplication::exec();
}

// Extract All into FOLDER, answered in its panel.
void extractAll(AppDelegate& app, const QString& folder) {
  app.tbtnExtractAllClicked();
  QTimer::singleShot(300, &app, [&app, folder] {
    auto* panel = app.outlets.window->findChild<QFileDialog*>();
    if (!panel) return;
    panel->setDirectory(folder);
    QMetaObject::invokeMethod(panel, "accept");
  });
}

// One of the editing windows over the open archive.
void showEditing(AppDelegate& app, const QString& edit) {
  if (edit == QLatin1String("add")) {
    app.tbtnAddClicked();
  } else if (edit == QLatin1String("delete")) {
    app.outlets.tvFileList->selectRow(0);
    app.tbtnDeleteClicked();
  } else if (edit == QLatin1String("encrypt")) {
    app.tbtnEncryptClicked();
    app.outlets._encryptarchive->edtPassword->setText("secret1");
    app.outlets._encryptarchive->edtConfirm->setText("secret1");
    app.outlets._encryptarchive->btnOKClicked();
  } else if (edit == QLatin1String("diskusage")) {
    app.btnManageDiskUsageClicked();
  } else if (edit == QLatin1String("longpath")) {
    QString deep;
    while (deep.size() < 65536) deep += "/folder";
    app.doExtractFailedPrompt(deep + "/the-name-at-the-end.txt",
                              {vo_failure_kind::io, vo_reason_detail(vo_reason::system, ENAMETOOLONG, "")});
  } else {
    app.tbtnInfoClicked();
  }
}

// An operation without a sheet that runs until it is stopped, and a view of the first row
// tried meanwhile.
void refuseWhileBusy(AppDelegate& app) {
  app.startWorker([&app] {
    while (!app._closing) QThread::msleep(20);
  });
  app.tvFileListDoubleClicked(0);
}

// The new-archive window writing FILE into OUTPUT, slowly, and Quit asked for meanwhile.
int quitDuringCreation(AppDelegate& app, const QString& file, const QString& output) {
  app.startProgram = [](const QString&, const QStringList&) {};
  app.quitApplication = [] {};
  app.loadMainWindow();
  app.applicationDidFinishLaunching();
  app.outlets.window->show();
  voNewArchive& sheet = *app.outlets._newarch;
  sheet.chooseSavePath = [output](QWidget*, const QString&, const QString&) { return output; };
  sheet.creationDelay = std::chrono::milliseconds(3000);
  sheet.informModal = [](const QString&, const QString&) {};
  app.tbtnNewArchiveClicked();
  sheet.uiAddFiles({file});
  QTimer::singleShot(500, &app, [&app, &sheet] {
    sheet.btnCreateClicked();
    QTimer::singleShot(300, &app, [&app] { app.requestQuit(); });
  });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vortel");
  const QString mode = argc > 1 ? QString(argv[1]) : QString("progress");
  const bool german = mode.startsWith(QLatin1String("german"));
  AppDelegate app([german] { return german ? QStringList{"de-DE"} : QStringList{"en-US"}; });
  if (mode == QLatin1String("extract") && argc > 3) {
    QTimer::singleShot(argc > 4 ? QString(argv[4]).toInt() : 8000, &application, &QApplication::quit);
    const QString folder = argv[3];
    return showMainWindow(app, argv[2], [&app, folder] { extractAll(app, folder); });
  }
  const QString edit = german ? mode.mid(7) : mode;
  if (edit == QLatin1String("view") && argc > 3) {
    QTimer::singleShot(argc > 4 ? QString(argv[4]).toInt() : 8000, &application, &QApplication::quit);
    app.openForViewing = [](const QString&, std::function<void()>) {};
    const QString entry = argv[3];
    return showMainWindow(app, argv[2], [&app, entry] { app.doUserActionViewFile(entry); });
  }
  if (edit == QLatin1String("busy") && argc > 2) {
    QTimer::singleShot(argc > 3 ? QString(argv[3]).toInt() : 8000, &application, [&app] {
      app._closing = true;
      QApplication::quit();
    });
    return showMainWindow(app, argv[2], [&app] { refuseWhileBusy(app); });
  }
  if (edit == QLatin1String("quit-create") && argc > 3) {
    // Not quit(): the main window refuses to close while the creation runs.
    QTimer::singleShot(argc > 4 ? QString(argv[4]).toInt() : 2500, &application, [] { QCoreApplication::exit(0); });
    return quitDuringCreation(app, argv[2], argv[3]);
  }
  if (QStringList{"add", "delete", "encrypt", "info", "diskusage", "longpath"}.contains(edit) && argc > 2) {
    QTimer::singleShot(argc > 3 ? QString(argv[3]).toInt() : 8000, &application, &QApplication::quit);
    return showMainWindow(app, argv[2], [&app, edit] { showEditing(app, edit); });
  }
  if (edit == QLatin1String("adding") && argc > 4) {
    QStringList paths;
    for (int i = 4; i < argc; ++i) paths << QString::fromLocal8Bit(argv[i]);
    QTimer::singleShot(QString(argv[3]).toInt(), &application, &QApplication::quit);
    return showMainWindow(app, argv[2], [&app, paths] { app.uiAddFiles(paths, "/"); });
  }
  if (mode.endsWith(QLatin1String("main"))) {
    const QString folder = argc > 3 ? QString(argv[3]) : QString();
    QTimer::singleShot(argc > 4 ? QString(argv[4]).toInt() : 8000, &application, &QApplication::quit);
    return showMainWindow(app, argc > 2 ? QString(argv[2]) : QString(), [&app, folder] {
      if (!folder.isEmpty()) app.navigateToVirtualFolder(folder);
    });
  }
  QMainWindow mainWindow;
  mainWindow.setWindowTitle("Vortel");
  mainWindow.resize(720, 440);
  mainWindow.move(20, 20);
  app.outlets.window = &mainWindow;
  mainWindow.show();

  app.showProgress();
  app.clock = [] { return int64_t{1000}; };
  // The reports of an extraction of many items, made here on its behalf.
  WindowOperation extraction(app);
  extraction._multi_extract_mode = mode != QLatin1String("indeterminate");
  extraction._multi_extract_current = 1234;
  extraction._multi_extract_total = 4000;
  extraction._canCancel = true;
  if (mode == QLatin1String("indeterminate")) {
    extraction.on_archive_handler_progress(2, nullptr, 1, 2, "");
  } else {
    extraction.on_archive_handler_progress(1, nullptr, 17, 40, "Documents/Reports/2024/annual report (final).pdf");
  }
  if (mode == QLatin1String("german-alert")) {
    QTimer::singleShot(500, [&app] { app.showMissingPart(nullptr, "/home/user/set.part2.rar", app.session._open_serial); });
  }
  QTimer::singleShot(argc > 2 ? QString(argv[2]).toInt() : 8000, &application, &QApplication::quit);
  return QApplication::exec();
}
