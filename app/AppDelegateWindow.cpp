// The main window's own state: its title and its size and position between runs.
#include <QFileInfo>
#include <QMainWindow>

#include "app/AppDelegate.h"
#include "app/platform/NativePath.h"
#include "app/platform/Settings.h"

namespace {

const QString kGeometryKey = QStringLiteral("vortel.window.geometry");
const QString kProgramName = QStringLiteral("Vortel");

}  // namespace

void AppDelegate::showArchiveInTitle(const QString& path) {
  if (!outlets.window) return;
  const QString name = native::shown(QFileInfo(path).fileName());
  // An empty path gives the program name alone; a path ending in x.zip gives the shown form of
  // x.zip, a dash, then the program name.
  outlets.window->setWindowTitle(path.isEmpty() ? kProgramName : QString("%1 – %2").arg(name, kProgramName));
}

QString AppDelegate::shownArchiveName() const { return native::shown(QFileInfo(session._currentArchive).fileName()); }

void AppDelegate::saveWindowGeometry() {
  if (outlets.window) settings::setValue(kGeometryKey, outlets.window->saveGeometry());
}

bool AppDelegate::restoreWindowGeometry() {
  const QVariant stored = settings::value(kGeometryKey);
  // False when there is no window, nothing stored or data that restoreGeometry rejects; the caller
  // then centers the window.
  return outlets.window && stored.isValid() && outlets.window->restoreGeometry(stored.toByteArray());
}
