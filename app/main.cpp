#include <QApplication>
#include <QMainWindow>

#include "app/AppDelegate.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vortel");
  QApplication::setApplicationVersion(VORTEL_VERSION);
  AppDelegate app;
  QMainWindow mainWindow;
  mainWindow.setWindowTitle("Vortel");
  mainWindow.resize(800, 500);
  app.window = &mainWindow;
  mainWindow.show();
  return QApplication::exec();
}
