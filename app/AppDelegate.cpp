#include "app/AppDelegate.h"

#include <QLocale>

#include "app/cpp_archive_delegate.h"
#include "app/platform/Clock.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"

AppDelegate::AppDelegate(LanguageTables::LanguagesProvider languages)
    : clock(uptimeMilliseconds),
      _languageFiles(resourcesFolder(), std::move(languages)),
      _cpp_delegate(std::make_unique<cpp_archive_delegate>(*this)) {
  MainQueue::instance();
  _progress = std::make_unique<voProgress>([this](QWidget* view) { localizeNib("voProgress", view); });
}

AppDelegate::~AppDelegate() = default;

QStringList AppDelegate::systemLanguages() { return QLocale::system().uiLanguages(); }

vo_archive_handler_delegate* AppDelegate::engineDelegate() const { return _cpp_delegate.get(); }

void AppDelegate::miCloseClicked() {
  if (_worker_running) return;
  if (_archive) _archive->close();
  _archive = nullptr;
  _zip.reset();
  _uni.reset();
  _rar.reset();
  _svenz.reset();
  _file_open = 0;
  ++_open_serial;
}
