#include <QDir>
#include <QFileInfo>


#include "app/AppDelegate.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/MessageFormat.h"
#include "app/platform/MainQueue.h"
#include "app/voAddCollect.h"
#include "app/voNewArchive.h"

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
  const uint64_t serial = addSerial_;
  auto operation = std::make_shared<TaskOperation>(
      uptimeMilliseconds, [this, paths, serial, folder = _currentPath](TaskOperation& self) {
        voAddResult result = collectPendingItems(paths, folder, self.cancelFlag());
        MainQueue::instance().post(window(), [this, serial, result = std::move(result)]() mutable {
          addFinished(serial, std::move(result));
        });
      });
  if (!startWorker(operation)) {
    if (folderAmong) _progress->hideModal();
    return;
  }
  addWorker_ = std::move(operation);
  _adding = true;
  setButtonsEnabled(false);
}

void voNewArchive::addFinished(uint64_t serial, voAddResult result) {
  _adding = false;
  if (serial != addSerial_ || !showing()) return;
  if (_progress) _progress->hideModal();
  setButtonsEnabled(true);
  for (const voPendingItem& item : result.items) {
    _files->addFile(item.virtualPath, {{"file.fs.rpath", item.diskPath}, {"size", QVariant::fromValue(item.size)}});
  }
  for (const voPendingItem& folder : result.emptyFolders) {
    _files->addFolder(folder.virtualPath);
    emptyFolders_.insert(folder.virtualPath, folder.diskPath);
  }
  addedFolders_.insert(addedFolders_.end(), result.folders.begin(), result.folders.end());
  navigateToVirtualFolder(_currentPath);
  if (!result.skipped.isEmpty()) {
    alert(getLocMsg("Some Items Were Not Added"),
          formatMessage(getLocMsg("Only files and folders can be added. These items were left out:\n%@"),
                        {skippedItemsList(result.skipped)}));
  }
}
