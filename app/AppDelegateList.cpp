// Listing the open archive into the folder tree on a worker, and closing.
#include <QAction>
#include <QFileInfo>
#include <QLabel>

#include <optional>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app/voFileTableModel.h"
#include "app/voSuperFileList.h"
#include "app/MessageFormat.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"

namespace {

constexpr int kEnableButtonsDelay = 1000;

// Reads the engine's list into `tree`; false when the engine threw part way. The entries are
// read in place rather than through the position accessors, which copy every path.
bool readEntries(vo_archive_handler& engine, voSuperFileList& tree, ListingCounts& counts) {
  try {
    // Folders go in after the files, where no file stands, so that empty ones are shown too.
    QStringList folders;
    size_t pathBytes = 0;
    for (const vo_archive_entry& entry : engine.entries) pathBytes += entry.path.size();
    tree.reserveArchiveFiles(engine.entries.size(), pathBytes);
    for (uint64_t i = 0; i < counts.items; ++i) {
      const vo_archive_entry& entry = engine.entries.at(i);
      if (entry.is_encrypted) ++counts.encrypted;
      counts.size += entry.size;
      if (entry.is_folder) {
        ++counts.folders;
        folders << native::fromBytes(entry.path);
        continue;
      }
      tree.addArchiveFile(entry.path, entry.mtime, entry.size, entry.index, entry.is_encrypted);
      ++counts.files;
    }
    for (const QString& folder : folders) tree.addFolder(folder);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

void AppDelegate::populateFileList() {
  session._populating = true;
  vo_archive_handler* engine = session._archive;
  const QString archiveName = shownArchiveName();
  const uint64_t serial = session._open_serial;
  const bool started = startOperation(makeWindowTask(
      *this, engine, [this, engine, archiveName, serial](WindowOperation& operation) {
        listEntries(operation, engine, archiveName, serial);
      }));
  if (!started) {
    sayBusy();
    populateFinished();
    return;
  }
  later(this, kEnableButtonsDelay, [this] { enableMainButtons(); });
}

void AppDelegate::listEntries(WindowOperation& operation, vo_archive_handler* engine, const QString& archiveName,
                              uint64_t serial) {
  showProgress();
  operation.setProgress(getLocMsg("Please wait ..."),
                        formatMessage(getLocMsg("Parsing the contents of '%@'."), {archiveName}), 101, false);
  // A new tree, handed to the GUI thread whole: the table never reads a tree being built.
  auto tree = std::make_shared<voSuperFileList>();
  std::optional<ListingCounts> listed;
  bool complete = false;
  auto loadFailed = [this, &operation, engine] {
    hideProgress();
    operation.fail(engine->last_failure, getLocMsg("Error loading"), getLocMsg("Vortel was unable to load this file."));
  };
  bool loaded = false;
  if (engine) {
    try {
      engine->load_entries();
      loaded = true;
    } catch (...) {
      loadFailed();
    }
  }
  // A listing cut short by damage shows what was read, with one warning naming the archive.
  const bool stopped = loaded && engine->last_failure.kind == vo_failure_kind::cancelled;
  const bool damaged = loaded && !stopped && engine->last_failure.kind != vo_failure_kind::none;
  if (!engine || stopped) {
    // Stopped for a quit: nothing is shown, and nothing is said.
    hideProgress();
  } else if (damaged && engine->entries.empty()) {
    hideProgress();
  } else if (loaded && engine->entries.empty()) {
    hideProgress();
    operation.tell(getLocMsg("Empty File"),
                   getLocMsg("Vortel tried to load an empty file.\nYou were sent or downloaded an empty and useless "
                             "archive file, you should probably delete the archive you just tried to open."));
  } else if (loaded) {
    ListingCounts counts;
    counts.items = engine->entries.size();
    complete = readEntries(*engine, *tree, counts);
    if (!complete) loadFailed();
    listed = counts;
    operation.result().count = counts.items;
  }
  if (stopped) operation.result().kind = OperationResult::Kind::stopped;
  MainQueue::instance().post(this, [this, serial, tree, listed, complete] {
    if (session._open_serial != serial) return;
    session._files = tree;  // a failed listing leaves the tree empty, or as far as it was read
    if (!listed) return;
    session._total_items = listed->items;
    session._total_files = listed->files;
    session._total_folders = listed->folders;
    session._total_uncompressed_size = listed->size;
    session._total_encrypted_items = listed->encrypted;
    if (complete) showListing();
  });
  hideProgress();
  // A missing part has its own alert, and the archive closes: no list is left to speak of.
  if (damaged) operation.result().failure = engine->last_failure;
  if (damaged && session._multi_missing == 0) {
    operation.tell(getLocMsg("Damaged Archive"),
                   formatMessage(getLocMsg("The archive '%@' is damaged. The list shows what could be read and may be "
                                           "incomplete."),
                                 {archiveName}));
  }
  MainQueue::instance().post(this, [this] { populateFinished(); });
}

void AppDelegate::showListing() {
  const QString archiveName = shownArchiveName();
  outlets.lblStatusbar->setText(session._total_files == 1
                            ? formatMessage(getLocMsg("%@, 1 file"), {archiveName})
                            : formatMessage(getLocMsg("%@, %@ files"), {archiveName, _hlp.stringForNumber(session._total_files)}));
  setActionButtonsEnabled(true);
  if (session._file_open == kEngineZip) {
    const bool editable = session._total_encrypted_items == 0;
    outlets.tbtnDelete->setEnabled(editable);
    outlets.tbtnAdd->setEnabled(editable);
  }
  navigateToVirtualFolder("/");
  tableViewSelectionDidChange();
}

void AppDelegate::populateFinished() {
  session._populating = false;
  if (_closing) return;
  if (!session._pendingOpen.isEmpty()) {
    const QString path = std::exchange(session._pendingOpen, QString());
    session._closeAfterPopulate = false;
    doOpenArchive(path);
  } else if (session._closeAfterPopulate) {
    session._closeAfterPopulate = false;
    miCloseClicked();
  }
}

void AppDelegate::miCloseClicked() {
  if (session._populating) {
    session._closeAfterPopulate = true;
    session._pendingOpen.clear();
    return;
  }
  // Another kind of worker (extraction, editing) is stopped before its engine goes away.
  cancelAndWaitForWorker();
  closeArchive();
}

void AppDelegate::closeArchive() {
  ++session._open_serial;
  setActionButtonsEnabled(false);
  if (outlets._tableModel) outlets._tableModel->setRows({});
  if (outlets.lblStatusbar) outlets.lblStatusbar->setText(getLocMsg("Welcome to Vortel!"));
  // Nothing names an archive that is no longer open.
  if (outlets.pcArchive) outlets.pcArchive->clear();
  showArchiveInTitle(QString());
  session.releaseEngines();
}
