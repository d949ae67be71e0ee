/*
 * Adds chosen or dropped disk items to the new-archive window's virtual tree. uiAddFiles starts a
 * voCollectOperation through the application's runner, whose run() collects the items off the GUI
 * thread. Its finished signal posts the result to the main queue, where addFinished merges it into
 * the tree and re-enables the buttons. The showing serial travels with each step so that an end
 * from an earlier showing is dropped.
 */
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
  // The serial taken now lets an answer that arrives after the window was hidden and shown again
  // be ignored.
  chooseFiles(window(), getLocMsg("Create new archive"), getLocMsg("Add"), [this, serial = showingSerial_](const QStringList& paths) {
    if (serial == showingSerial_ && showing()) uiAddFiles(paths);
  });
}

void voNewArchive::uiAddFiles(const QStringList& paths) {
  if (busy() || paths.isEmpty() || !showing()) return;
  const bool folderAmong = std::any_of(paths.begin(), paths.end(), [this](const QString& path) { return _hlp.fsIsDirectory(path); });
  // Only folders are walked, so the progress sheet is shown only when one is among the paths.
  if (folderAmong) {
    _progress->reset();
    _progress->showModal(window(), false);
    _progress->setProgress(getLocMsg("Please wait"), getLocMsg("Looking inside your selected folders..."), 101, false);
  }
  auto operation = std::make_shared<voCollectOperation>(*this, paths, _currentPath, showingSerial_);
  // When the runner refuses, the sheet shown for folders goes away and nothing else changes.
  if (!startWorker(operation)) {
    if (folderAmong) _progress->hideModal();
    return;
  }
  collecting_ = std::move(operation);
  setButtonsEnabled(false);
}

void voNewArchive::addFinished(uint64_t serial, voAddResult result) {
  if (serial != showingSerial_ || !showing()) return;
  // The operation has returned from its work: the runner is free again now, not after a turn of
  // the queue in which the window would already look idle.
  app_.runner().finish(collecting_);
  collecting_.reset();
  if (_progress) _progress->hideModal();
  setButtonsEnabled(true);
  // Each file keeps its disk path under "file.fs.rpath", which conflictingInput and
  // btnCreateClicked read back later.
  for (const voPendingItem& item : result.items) {
    _files->addFile(item.virtualPath, {{"file.fs.rpath", item.diskPath}, {"size", QVariant::fromValue(item.size)}});
  }
  for (const voPendingItem& folder : result.emptyFolders) {
    _files->addFolder(folder.virtualPath);
    emptyFolders_.insert(folder.virtualPath, folder.diskPath);
  }
  // Kept so that conflictingInput can refuse an output written inside one of these folders.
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
      showing_(showing) {
  // After run() has returned: the window that takes the result can let the operation go at once.
  QObject::connect(
      this, &Operation::finished, this,
      [this] {
        // The result is moved into the posted task, so the window never reads the operation's own
        // copy.
        MainQueue::instance().post(window_.window(), [window = &window_, showing = showing_,
                                                      result = std::move(result_)]() mutable {
          window->addFinished(showing, std::move(result));
        });
      },
      Qt::DirectConnection);
}

voCollectOperation::~voCollectOperation() { cancelAndWait(); }

void voCollectOperation::run() { result_ = collectPendingItems(paths_, folder_, cancelFlag()); }
