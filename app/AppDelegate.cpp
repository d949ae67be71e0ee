#include "app/AppDelegate.h"

#include <QDesktopServices>
#include <QLocale>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>

#include "app/AbandonedWrites.h"
#include "app/WindowOperation.h"
#include "app/cpp_archive_delegate.h"
#include "app/voAbout.h"
#include "app/voArchiveInfo.h"
#include "app/voDiskUsage.h"
#include "app/voEncryptArchive.h"
#include "app/voFileTable.h"
#include "app/voLevelIndicator.h"
#include "app/voNewArchive.h"
#include "app/voPreferences.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/voTextField.h"
#include "app/voWelcome.h"
#include "app/platform/Alerts.h"
#include "app/platform/Clock.h"
#include "app/platform/DesktopOpen.h"
#include "app/platform/FileChooser.h"
#include "app/platform/DirectSave.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/platform/Resources.h"
#include "app/platform/UiLoader.h"
#include "engines/engine_factory.h"

AppDelegate::AppDelegate(LanguageTables::LanguagesProvider languages)
    : clock(uptimeMilliseconds),
      later([](QObject* context, int milliseconds, std::function<void()> call) {
        QTimer::singleShot(milliseconds, context, std::move(call));
      }),
      startProgram([](const QString& program, const QStringList& arguments) {
        QProcess::startDetached(program, arguments);
      }),
      // Not quit(): that asks the windows first, and the progress sheet refuses while its
      // operation runs, so Stop and Quit would stop the operation and not quit. The quit work
      // (aboutToQuit) cancels and waits for the operation instead.
      quitApplication([] { QCoreApplication::exit(0); }),
      openForViewing([this](const QString& path, std::function<void()> failed) {
        _desktopOpener.open(path, this, std::move(failed));
      }),
      openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      // Once quitting has begun nobody is asked: the second answer (Skip, Cancel) lets a worker
      // that has not yet seen its cancel end instead of holding the quit up with a window.
      prompt([this](const QString& title, const QString& message, const QString& first, const QString& second,
                    const QString& box) {
        if (_closing) return PromptAnswer{1001, false};
        return runModalPrompt(outlets.window, title, message, first, second, box);
      }),
      passwordPrompt([this](bool wasWrong) -> std::optional<QString> {
        if (_closing) return std::nullopt;
        QString message = getLocMsg("Enter Archive Password");
        // Which archive asks: a second start may have handed over another one meanwhile.
        if (!session._openingArchive.isEmpty()) message += "\n" + native::shown(session._openingArchive.section('/', -1));
        if (wasWrong) message += "\n" + getLocMsg("The password you entered is wrong. Please try again.");
        return runPasswordPrompt(outlets.window, message, getLocMsg("OK"), getLocMsg("Cancel"));
      }),
      _languageFiles(resourcesFolder(), std::move(languages)),
      _cpp_delegate(std::make_unique<cpp_archive_delegate>(*this)) {
  MainQueue::instance();
  // Before this instance writes anything: what killed instances' writers left goes first.
  removeAbandonedWrites();
  registerWidgetClasses();
  if (DirectSave::available()) directSaveDestination = DirectSave::destination;
  outlets._progress = std::make_unique<voProgress>([this](QWidget* view) { localizeNib("voProgress", view); });
  // Cancel stops the operation the sheet shows.
  outlets._progress->onCancel = [this] { _work._runner.cancel(); };
  outlets._newarch = std::make_unique<voNewArchive>(*this);
  createSecondaryWindows();
  chooseFilesAndFolders = ::chooseFilesAndFolders;
  outlets._encryptarchive = std::make_unique<voEncryptArchive>(*this);
  outlets._archiveinfo = std::make_unique<voArchiveInfo>(*this);
}

AppDelegate::~AppDelegate() {
  _closing = true;
  // Its workers translate through this object: they end before anything else goes.
  outlets._newarch.reset();
  cancelAndWaitForWorker();
  if (session._archive) session._archive->close();
}

void AppDelegate::registerWidgetClasses() {
  // By the names the layouts use (not every class has a meta-object of its own).
  UiLoader::registerWidgetClass<voFileTable>("voFileTable");
  UiLoader::registerWidgetClass<voLevelIndicator>("voLevelIndicator");
  UiLoader::registerWidgetClass<voTextField>("voTextField");
}

QStringList AppDelegate::systemLanguages() { return QLocale::system().uiLanguages(); }

vo_archive_handler_delegate* AppDelegate::engineDelegate() const { return _cpp_delegate.get(); }

bool AppDelegate::startOperation(std::shared_ptr<Operation> operation) { return _work._runner.start(std::move(operation)); }

bool AppDelegate::startWorker(std::function<void()> body) {
  return startOperation(makeWindowTask(*this, nullptr, [body = std::move(body)](WindowOperation&) { body(); }));
}

bool AppDelegate::workerRunning() const { return _work._runner.busy(); }

void AppDelegate::cancelAndWaitForWorker() { _work._runner.cancelAndWait(); }

std::unique_ptr<vo_archive_handler>* AppDelegate::engineSlot(vo_engine_kind kind) { return session.engineSlot(kind); }

void AppDelegate::useEngine(vo_engine_kind kind, std::unique_ptr<vo_archive_handler> engine) {
  session.useEngine(kind, std::move(engine));
}

void AppDelegate::createEngines() {
  session._zip = makeEngine(kEngineZip, _cpp_delegate.get());
  session._uni = makeEngine(kEngineTar, _cpp_delegate.get());
  session._rar = makeEngine(kEngineRar, _cpp_delegate.get());
  session._svenz = makeEngine(kEngineSevenZip, _cpp_delegate.get());
}
