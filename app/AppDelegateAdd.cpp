// Adding disk files and folders to the open ZIP archive: the Add button's chooser and drops
// onto the table, one worker per batch, the whole batch one change of the archive.
#include <QAction>
#include <QFileInfo>
#include <QHash>
#include <QMainWindow>
#include <QSet>

#include <atomic>

#include "app/AppDelegate.h"
#include "app/AppDelegateEdit.h"
#include "app/MessageFormat.h"
#include "app/WindowOperation.h"
#include "app/voAddCollect.h"
#include "app/voFileTableModel.h"
#include "app/voSuperFileList.h"
#include "app/platform/NativePath.h"
#include "engines/vo_zip_archive.h"

namespace {

// What one batch has to know besides the archive: the tree of the last listing (read only), the
// members this batch will add, with the folders their paths make, and the engine's items for
// the one change that adds them all.
struct AddBatch {
  std::shared_ptr<voSuperFileList> tree;
  vo_zip_archive* engine = nullptr;
  QSet<QString> addedFiles;
  QSet<QString> addedFolders;
  std::vector<vo_zip_add_item> items;
  // Items of `items` that a later file of the same name has taken the place of.
  std::vector<bool> dropped;
  // Where each member of `addedFiles` stands in `items`.
  QHash<QString, size_t> itemOf;
  QString failure;  // the English alert text of a refusal; empty for the general one

  bool isFile(const QString& path) const { return addedFiles.contains(path) || tree->getUserDataForFile(path); }
  bool isFolder(const QString& path) const { return addedFolders.contains(path) || tree->isFolder(path); }

  // The member path where a file would meet a folder of the same name: `member` itself when it
  // is a folder, or a folder of its path that is a file. Empty when there is none.
  QString clash(const QString& member) const {
    if (isFolder(member)) return member;
    for (int slash = member.indexOf('/', 1); slash > 0; slash = member.indexOf('/', slash + 1)) {
      if (isFile(member.left(slash))) return member.left(slash);
    }
    return {};
  }

  void add(vo_zip_add_item item) {
    items.push_back(std::move(item));
    dropped.push_back(false);
  }
  void added(const QString& member, vo_zip_add_item item) {
    addedFiles.insert(member);
    addedHolders(member);
    itemOf.insert(member, items.size());
    add(std::move(item));
  }
  void addedFolder(const QString& folder, vo_zip_add_item item) {
    addedFolders.insert(folder);
    addedHolders(folder);
    add(std::move(item));
  }
  void addedHolders(const QString& path) {
    for (int slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
      addedFolders.insert(path.left(slash));
    }
  }
  std::vector<vo_zip_add_item> remainingItems() const {
    std::vector<vo_zip_add_item> remaining;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!dropped[i]) remaining.push_back(items[i]);
    }
    return remaining;
  }
};

// Whether `path` is the archive or a folder holding it, once links are resolved.
bool holdsArchive(const QString& path, const QString& archive) {
  const QString item = native::canonicalPath(path);
  const QString target = native::canonicalPath(archive);
  if (item.isEmpty() || target.isEmpty()) return false;
  return item == target || target.startsWith(item.endsWith('/') ? item : item + "/");
}

// Plans one disk file as member `member`, asking before it replaces one; true also when it is
// skipped, false for a refusal.
bool planOneFile(AppDelegate& app, WindowOperation& operation, AddBatch& batch, const QString& disk,
                 const QString& member) {
  // The tree knows the member by the path its listing will show.
  const QString listed = native::fromBytes(listed_member_path(native::toStdString(member)));
  if (const QString clash = batch.clash(listed); !clash.isEmpty()) {
    // One would hide the other in every listing.
    batch.failure = formatMessage(app.getLocMsg("A file and a folder cannot share the name '%@' in the archive."),
                                  {clash});
    return false;
  }
  const bool exists = batch.isFile(listed);
  if (exists && !operation.shouldOverwrite(member)) return true;
  vo_zip_add_item item{native::toStdString(disk), native::toStdString(member), std::nullopt};
  if (const auto earlier = batch.itemOf.constFind(listed); earlier != batch.itemOf.cend()) {
    // A file of this batch is replaced before it ever went in; what it replaced still goes.
    batch.dropped[*earlier] = true;
    item.replaces = batch.items[*earlier].replaces;
  } else if (exists) {
    item.replaces = vo_zip_remove_item{AppDelegate::getIndexForName(*batch.tree, listed), native::toStdString(listed)};
  }
  batch.added(listed, std::move(item));
  return true;
}

// Plans one empty disk folder as the folder entry `member`; true also when the archive has that
// folder already.
bool planOneFolder(AppDelegate& app, AddBatch& batch, const QString& disk, const QString& member) {
  const QString listed = native::fromBytes(listed_member_path(native::toStdString(member)));
  if (batch.isFolder(listed)) return true;
  const QString clash = batch.isFile(listed) ? listed : batch.clash(listed);
  if (!clash.isEmpty()) {
    batch.failure = formatMessage(app.getLocMsg("A file and a folder cannot share the name '%@' in the archive."),
                                  {clash});
    return false;
  }
  batch.addedFolder(listed, {native::toStdString(disk), native::toStdString(member), std::nullopt});
  return true;
}

}  // namespace

void AppDelegate::tbtnAddClicked() {
  if (session._file_open != kEngineZip) {
    alert(getLocMsg("Error"), getLocMsg("Unable to edit this archive type."));
    for (QAction* item : {outlets.tbtnDelete, outlets.tbtnAdd, outlets.tbtnEncrypt}) item->setEnabled(false);
    return;
  }
  if (session._archive->is_split_archive()) {
    information(getLocMsg("Information"), getLocMsg("Multi-part archives cannot be edited."));
    return;
  }
  const uint64_t serial = session._open_serial;
  chooseFilesAndFolders(outlets.window, getLocMsg("Add Files and Folders"), getLocMsg("Add"), [this, serial](const QStringList& chosen) {
    // The archive the chooser was opened for has gone meanwhile.
    if (chosen.isEmpty() || serial != session._open_serial) return;
    uiAddFiles(chosen, session._currentPath);
  });
}

void AppDelegate::tableViewAcceptDrop(const QStringList& paths, int row) {
  // No sheet covers the table during a drag's copies.
  if (workerRunning()) {
    sayBusy();
    return;
  }
  // With nothing open, a file dropped on the window is opened, as the desktop's archive managers
  // do; with an archive open, a drop adds to it.
  if (session._file_open == kEngineNone) {
    if (!paths.isEmpty()) doOpenArchive(paths.first());
    return;
  }
  QString target = session._currentPath;
  if (row >= 0 && row < outlets._tableModel->rowCount()) {
    const QString folder = rowPath(outlets._tableModel->rows()[size_t(row)].name);
    // The ".." row names no folder of the tree: a drop on it goes to the folder shown.
    if (session._files->isFolder(folder)) target = folder;
  }
  uiAddFiles(paths, target);
}

void AppDelegate::uiAddFiles(const QStringList& paths, const QString& target) {
  if (session._total_encrypted_items != 0) {
    information(getLocMsg("Information"),
          getLocMsg("This version of Vortel cannot edit an archive that is already encrypted.  Please occasionally "
                    "check for updates and try again later."));
    return;
  }
  if (session._file_open != 0) {
    for (const QString& path : paths) {
      if (!holdsArchive(path, session._currentArchive)) continue;
      alert(getLocMsg("Error"), formatMessage(getLocMsg("'%@' holds the open archive and cannot be added to it."),
                                              {QFileInfo(path).fileName()}));
      return;
    }
  }
  if (workerRunning()) {
    sayBusy();
    return;
  }
  showProgress();
  setProgress(getLocMsg("Preparing"), getLocMsg("Calculating...."), 0, false);
  auto batch = std::make_shared<AddBatch>();
  batch->tree = session._files;
  batch->engine = edit::zipEngine(*this);
  const uint64_t serial = session._open_serial;
  const QString archiveName = shownArchiveName();
  startOperation(makeWindowTask(*this, batch->engine, [this, batch, paths, target, serial,
                                                       archiveName](WindowOperation& operation) {
    if (!batch->engine) {
      // Nothing was open to change: nothing to list again.
      hideProgress();
      operation.fail({}, getLocMsg("Error"), getLocMsg("Unable to add one or more files."));
      return;
    }
    // The same items as the new-archive window takes: links inside folders and special files
    // are left out and named afterwards. Adding offers no Cancel, so the walk runs to its end.
    const std::atomic<bool> noStop{false};
    const voAddResult found = collectPendingItems(paths, target, noStop);
    // Every question is asked before the archive is touched; then one rebuild adds the whole
    // set, so that a failure or a stop leaves the archive as it was.
    bool added = true;
    for (const voPendingItem& item : found.items) {
      operation.setProgress(getLocMsg("Adding Files"), item.diskPath, 0, false);
      added = planOneFile(*this, operation, *batch, item.diskPath, item.virtualPath);
      if (!added) break;
    }
    for (size_t i = 0; added && i < found.emptyFolders.size(); ++i) {
      const voPendingItem& folder = found.emptyFolders[i];
      operation.setProgress(getLocMsg("Adding Files"), folder.diskPath, 0, false);
      added = planOneFolder(*this, *batch, folder.diskPath, folder.virtualPath);
    }
    const std::vector<vo_zip_add_item> items = batch->remainingItems();
    bool stopped = false;
    if (added && !items.empty()) {
      added = batch->engine->add_files(items);
      stopped = !added && batch->engine->last_failure.kind == vo_failure_kind::cancelled;
    }
    if (!added) {
      hideProgress();
      if (stopped) {
        operation.result().kind = OperationResult::Kind::stopped;
        return;
      }
      if (!batch->failure.isEmpty()) {
        operation.fail({}, getLocMsg("Error"), batch->failure);
        return;
      }
      const vo_failure failure = batch->engine->last_failure;
      const QString text = getLocMsg("Unable to add one or more files.");
      // A drop skips the Add button's refusal of archives that open only for reading (split
      // sets among them), and the engine's words for it would be the file system's.
      operation.fail(failure, getLocMsg("Error"),
                     batch->engine->is_split_archive()
                         ? text + "\n\n" + getLocMsg("Multi-part archives cannot be edited.")
                         : edit::withReason(*this, text, failure));
      // Nothing changed, and the table still shows the archive as it is, unless another program
      // replaced it.
      edit::listAgainIfReplaced(*this, operation, batch->engine, archiveName, serial, target);
      return;
    }
    operation.result().count = items.size();
    const QStringList skipped = found.skipped;
    edit::listAgainAndShow(*this, operation, batch->engine, archiveName, serial, target, [this, &operation, skipped] {
      if (!skipped.isEmpty()) {
        operation.tell(getLocMsg("Some Items Were Not Added"),
                       formatMessage(getLocMsg("Only files and folders can be added. These items were left out:\n%@"),
                                     {skippedItemsList(skipped)}));
      }
    });
  }));
}
