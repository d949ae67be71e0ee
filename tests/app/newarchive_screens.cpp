// Shows the new-archive window in fixed states for a few seconds, so that they can be
// photographed under Xvfb and checked by eye:
// vortel-newarchive-screens [german-]window|options|progress|created FOLDER OUTPUT.7z [milliseconds]
// FOLDER is added to the list and its first subfolder shown ("window"); "options" shows the
// options sheet refusing a short password; "progress" and "created" write FOLDER as a 7z
// archive to OUTPUT.7z, showing its progress or the alert at its end.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/voNewArchive.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vortel");
  if (argc < 4) return 2;
  QString mode = argv[1];
  const bool german = mode.startsWith(QLatin1String("german-"));
  if (german) mode = mode.mid(7);
  const QString folder = argv[2];
  const QString output = argv[3];
  QTimer::singleShot(argc > 4 ? QString(argv[4]).toInt() : 8000, &application, &QApplication::quit);

  AppDelegate app([german] { return german ? QStringList{"de-DE"} : QStringList{"en-US"}; });
  app.startProgram = [](const QString&, const QStringList&) {};
  app.loadMainWindow();
  app.applicationDidFinishLaunching();
  app.outlets.window->show();
  voNewArchive& sheet = *app.outlets._newarch;
  sheet.chooseFiles = [folder](QWidget*, const QString&, const QString&, std::function<void(const QStringList&)> chosen) {
    chosen({folder});
  };
  sheet.chooseSavePath = [output](QWidget*, const QString&, const QString&) { return output; };
  sheet.creationDelay = std::chrono::milliseconds(200);
  app.outlets.tbtnNewArchive->trigger();
  sheet.btnAddClicked();

  QTimer::singleShot(800, &app, [&sheet, mode] {
    if (mode == QLatin1String("window")) {
      sheet.tvFileListDoubleClicked(0);
      sheet.tvFileListDoubleClicked(2);
      sheet.tvFileList->selectRow(2);
    } else if (mode == QLatin1String("options")) {
      sheet.btnOptionsClicked();
      voNewOptions& options = *sheet._options;
      options.cbEncrypted->click();
      options.edtPassword->setText("short");
      options.edtPasswordConfirmation->setText("short");
      options.btnOK->click();
    } else {
      sheet.btnOptionsClicked();
      sheet._options->cbSevenZip->click();
      sheet._options->btnOK->click();
      sheet.btnCreateClicked();
    }
  });
  return QApplication::exec();
}
