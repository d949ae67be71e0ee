#pragma once
// What the window tests share: fixture paths, a launched main window, opening an archive and
// waiting for its listing, and answering alerts.
#include <QDir>
#include <QMessageBox>
#include <QTest>

#include <functional>
#include <memory>

#include "app/AppDelegate.h"

namespace apptest {

inline QString fixture(const QString& name) { return QDir(qEnvironmentVariable("VORTEL_FIXTURES")).filePath(name); }

// The main window as the program shows it after start-up, in English; `prepare` replaces
// seams (engines, prompts) before start-up.
inline std::unique_ptr<AppDelegate> launchApp(const std::function<void(AppDelegate&)>& prepare = {}) {
  auto app = std::make_unique<AppDelegate>([] { return QStringList{"en-US"}; });
  app->startProgram = [](const QString&, const QStringList&) {};
  if (prepare) prepare(*app);
  app->loadMainWindow();
  app->applicationDidFinishLaunching();
  app->window->show();
  return app;
}

inline void closeWindow(AppDelegate& app) {
  for (QMessageBox* box : app.window->findChildren<QMessageBox*>()) box->accept();
  delete app.window.data();
}

// Opens and waits until the listing and whatever it queued have run.
inline void openAndWait(AppDelegate& app, const QString& path) {
  app.doOpenArchive(path);
  QTRY_VERIFY_WITH_TIMEOUT(!app._populating && !app._progress_showing, 20000);
  QTest::qWait(30);
}

// The texts ("title|message") of the next alert of the main window, which is then closed;
// empty when none comes.
inline QString acceptAlert(AppDelegate& app) {
  QMessageBox* box = nullptr;
  for (int i = 0; i < 200 && !box; ++i) {
    QTest::qWait(10);
    box = app.window->findChild<QMessageBox*>();
  }
  if (!box) return QString();
  const QString text = box->text() + "|" + box->informativeText();
  box->accept();
  delete box;
  return text;
}

// Whether the engine of that kind opens the archive yet.
inline bool engineOpens(vo_engine_kind kind, const QString& path) {
  auto engine = make_engine(kind, nullptr);
  const bool opened = engine->open(path.toStdString());
  if (opened) engine->close();
  return opened;
}

}  // namespace apptest
