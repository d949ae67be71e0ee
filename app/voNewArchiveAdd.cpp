#include <QDir>
#include <QFileInfo>


#include "app/AppDelegate.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/MessageFormat.h"
#include "app/platform/Clock.h"
#include "app/platform/MainQueue.h"
#include "app/voAddCollect.h"
#include "app/voNewArchive.h"

void voNewArchive::btnAddClicked() {
  if (busy()) return;
  chooseFiles(window(), getLocMsg("Create new archive"), getLocMsg("Add"), [this, serial = showingSerial_](const QStringList& paths) {
    if (serial == showingSerial_ && showing()) uiAddFiles(paths);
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
  auto operation = std::make_shared<voCollectOperation>(*this, paths, _currentPath, showingSerial_);
  if (!startWorker(operation)) {
    if (folderAmong) _progress->hideModal();
    return;
  }
  collecting_ = std::move(operation);
  setButtonsEnabled(false);
}

void voNewArchive::addFinished(uint64_t serial, voAddResult result) {
  if (serial != showingSerial_ || !showing()) return;
  collecting_.reset();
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

voCollectOperation::voCollectOperation(voNewArchive& window, QStringList paths, QString folder, uint64_t showing)
    : Operation(uptimeMilliseconds), window_(window), paths_(std::move(paths)), folder_(std::move(folder)),
      showing_(showing) {}

voCollectOperation::~voCollectOperation() { cancelAndWait(); }

void voCollectOperation::run() {
  voAddResult result = collectPendingItems(paths_, folder_, cancelFlag());
  MainQueue::instance().post(window_.window(), [window = &window_, showing = showing_, result = std::move(result)]() mutable {
    window->addFinished(showing, std::move(result));
  });
}
