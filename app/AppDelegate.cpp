#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QProcess>
#include <QThread>

#include "app/cpp_archive_delegate.h"
#include "app/platform/Alerts.h"
#include "app/platform/Clock.h"
#include "app/platform/FileChooser.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "engines/engine_factory.h"

AppDelegate::AppDelegate(LanguageTables::LanguagesProvider languages)
    : clock(uptimeMilliseconds),
      startProgram([](const QString& program, const QStringList& arguments) {
        QProcess::startDetached(program, arguments);
      }),
      openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      // Once quitting has begun nobody is asked: the second answer (Skip, Cancel) lets a worker
      // that has not yet seen its cancel end instead of holding the quit up with a window.
      prompt([this](const QString& title, const QString& message, const QString& first, const QString& second,
                    const QString& box) {
        if (_closing) return PromptAnswer{1001, false};
        return runModalPrompt(window, title, message, first, second, box);
      }),
      passwordPrompt([this]() -> std::optional<QString> {
        if (_closing) return std::nullopt;
        QString message = getLocMsg("Enter Archive Password");
        if (_password_was_wrong) message += "\n" + getLocMsg("The password you entered is wrong. Please try again.");
        return runPasswordPrompt(window, message, getLocMsg("OK"), getLocMsg("Cancel"));
      }),
      _languageFiles(resourcesFolder(), std::move(languages)),
      _cpp_delegate(std::make_unique<cpp_archive_delegate>(*this)) {
  MainQueue::instance();
  _progress = std::make_unique<voProgress>([this](QWidget* view) { localizeNib("voProgress", view); });
  _newarch = std::make_unique<voNewArchive>(*this);
  createSecondaryWindows();
  chooseFilesAndFolders = ::chooseFilesAndFolders;
  _encryptarchive = std::make_unique<voEncryptArchive>(*this);
  _archiveinfo = std::make_unique<voArchiveInfo>(*this);
}

AppDelegate::~AppDelegate() {
  _closing = true;
  // Its workers translate through this object: they end before anything else goes.
  _newarch.reset();
  cancelAndWaitForWorker();
  if (_archive) _archive->close();
}

QStringList AppDelegate::systemLanguages() { return QLocale::system().uiLanguages(); }

vo_archive_handler_delegate* AppDelegate::engineDelegate() const { return _cpp_delegate.get(); }

void AppDelegate::startWorker(std::function<void()> body) {
  if (_worker.joinable()) _worker.join();
  _worker_running = true;
  _worker = std::thread([this, body = std::move(body)] {
    body();
    _worker_running = false;
  });
}

void AppDelegate::cancelAndWaitForWorker() {
  if (!_worker.joinable()) return;
  if (_worker_running) _progress->btnCancelClicked();
  while (_worker_running) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  _worker.join();
}

void AppDelegate::createEngines() {
  _zip = makeEngine(kEngineZip, _cpp_delegate.get());
  _uni = makeEngine(kEngineTar, _cpp_delegate.get());
  _rar = makeEngine(kEngineRar, _cpp_delegate.get());
  _svenz = makeEngine(kEngineSevenZip, _cpp_delegate.get());
}
