#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include "app/AppDelegate.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/MessageFormat.h"
#include "app/platform/MainQueue.h"
#include "app/voNewArchive.h"
#include "engines/fileEnum.h"

namespace {

// How many skipped items an alert names before it stops listing them.
constexpr int kSkippedShown = 10;

QString lastComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
  return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

// stat() or lstat() of a path; false when it cannot be read.
bool statOf(const QString& path, struct stat& st, bool followLink) {
  const QByteArray native = QFile::encodeName(path);
  return (followLink ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) == 0;
}

}  // namespace

voAddResult collectPendingItems(const QStringList& paths, const QString& currentPath, const std::atomic<bool>& stop) {
  voAddResult result;
  for (const QString& chosen : paths) {
    if (stop) break;
    const QString path = QDir::cleanPath(chosen);
    struct stat st {};
    const bool exists = statOf(path, st, true);
    if (exists && S_ISDIR(st.st_mode)) {
      const QString folderName = lastComponent(path);
      const QString folderVirtual = AppDelegate::joinedPath(currentPath, folderName);
      result.folders.emplace_back(path, folderVirtual);
      std::vector<fileEntry> entries;
      std::vector<std::string> leftOut;
      fileEnum().enumAtPath(QFile::encodeName(path).toStdString(), entries, &leftOut);
      for (const std::string& item : leftOut) result.skipped << QFile::decodeName(item.c_str());
      const int rootLength = static_cast<int>(QFile::encodeName(path).size());
      for (const fileEntry& entry : entries) {
        const QString diskPath = QFile::decodeName(entry.filePath().c_str());
        // A link inside a chosen folder could lead anywhere: it is left out, not followed.
        struct stat item {};
        if (!statOf(diskPath, item, false) || !S_ISREG(item.st_mode)) {
          result.skipped << diskPath;
          continue;
        }
        const QString inside = QFile::decodeName(entry.filePath().substr(rootLength).c_str());
        result.items.push_back({AppDelegate::joinedPath(folderVirtual, inside), diskPath,
                                static_cast<uint64_t>(std::max<int64_t>(entry.fileSize(), 0))});
      }
    } else if (exists && !S_ISREG(st.st_mode)) {
      result.skipped << path;
    } else {
      // A path that is gone is kept as a file: its creation reports it.
      result.items.push_back(
          {AppDelegate::joinedPath(currentPath, lastComponent(path)), path, exists ? uint64_t(st.st_size) : 0});
    }
  }
  return result;
}

void voNewArchive::btnAddClicked() {
  if (busy()) return;
  chooseFiles(window(), getLocMsg("Create new archive"), getLocMsg("Add"), [this, serial = addSerial_](const QStringList& paths) {
    if (serial == addSerial_ && showing()) uiAddFiles(paths);
  });
}

void voNewArchive::uiAddFiles(const QStringList& paths) {
  if (busy() || paths.isEmpty() || !showing()) return;
  const bool folderAmong = std::any_of(paths.begin(), paths.end(), [this](const QString& path) { return _hlp.fsIsDirectory(path); });
  if (folderAmong) {
    _progress->reset();
    _progress->showModal(window(), false);
    _progress->setProgress(getLocMsg("Please wait"), getLocMsg("Looking inside your selected folders..."), 101, false);
  }
  _adding = true;
  setButtonsEnabled(false);
  if (addWorker_) addWorker_->wait();
  const uint64_t serial = addSerial_;
  addWorker_ = std::make_unique<TaskOperation>(uptimeMilliseconds, [this, paths, serial, folder = _currentPath] {
    voAddResult result = collectPendingItems(paths, folder, stop_);
    MainQueue::instance().post(window(), [this, serial, result = std::move(result)]() mutable {
      addFinished(serial, std::move(result));
    });
  });
  addWorker_->start();
}

void voNewArchive::addFinished(uint64_t serial, voAddResult result) {
  _adding = false;
  if (serial != addSerial_ || !showing()) return;
  if (_progress) _progress->hideModal();
  setButtonsEnabled(true);
  for (const voPendingItem& item : result.items) {
    _files->addFile(item.virtualPath, {{"file.fs.rpath", item.diskPath}, {"size", QVariant::fromValue(item.size)}});
  }
  addedFolders_.insert(addedFolders_.end(), result.folders.begin(), result.folders.end());
  navigateToVirtualFolder(_currentPath);
  if (!result.skipped.isEmpty()) {
    QStringList shown = result.skipped.mid(0, kSkippedShown);
    if (result.skipped.size() > kSkippedShown) shown << QStringLiteral("…");
    alert(getLocMsg("Some Items Were Not Added"),
          formatMessage(getLocMsg("Only files and folders can be added. These items were left out:\n%@"),
                        {shown.join('\n')}));
  }
}
