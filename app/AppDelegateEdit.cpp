// Editing the open ZIP archive in place: removing members and encrypting all of them, and the
// refusals and listing that adding shares with them.
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

#include "app/AppDelegate.h"
#include "app/voEncryptArchive.h"
#include "app/voFileTableModel.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/AppDelegateEdit.h"
#include "app/MessageFormat.h"
#include "app/platform/Alerts.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/voTableDropTarget.h"
#include "common/secure.h"
#include "engines/vo_zip_archive.h"

namespace {

// The refusal text for archives with encrypted members; it is passed through `getLocMsg` before
// being shown.
const char* const kEncryptedRefusal =
    "This version of Vortel cannot edit an archive that is already encrypted.  Please occasionally check for updates "
    "and try again later.";

}  // namespace

namespace edit {

vo_zip_archive* zipEngine(AppDelegate& app) {
  // Returns null unless a ZIP archive is open, and also if the open archive is not a
  // `vo_zip_archive`.
  return app.session._file_open == kEngineZip ? dynamic_cast<vo_zip_archive*>(app.session._archive) : nullptr;
}

QString existingFolder(const voSuperFileList& tree, QString folder) {
  // Climbs one component at a time until the tree knows the folder or the root is reached; for
  // "/a/b/c" where only "/a" exists, it tries "/a/b" and then returns "/a".
  while (folder != QLatin1String("/") && !tree.isFolder(folder)) {
    const int slash = folder.lastIndexOf('/');
    folder = slash <= 0 ? QString("/") : folder.left(slash);
  }
  return folder;
}

void listAgainAndShow(AppDelegate& app, WindowOperation& operation, vo_archive_handler* engine,
                      const QString& archiveName, uint64_t serial, const QString& folder,
                      std::function<void()> afterListing) {
  // The listing runs first, then the caller's `afterListing`, and only then is the folder
  // navigation queued.
  app.listEntries(operation, engine, archiveName, serial);
  if (afterListing) afterListing();
  // After the listing's own move to the root; a folder that is gone gives way to its nearest
  // remaining parent.
  MainQueue::instance().post(&app, [&app, folder, serial] {
    if (app.session._open_serial != serial) return;
    app.navigateToVirtualFolder(existingFolder(*app.session._files, folder));
  });
}

void listAgainIfReplaced(AppDelegate& app, WindowOperation& operation, vo_zip_archive* engine,
                         const QString& archiveName, uint64_t serial, const QString& folder) {
  // Only a failure caused by the archive changing underneath triggers a relisting; every other
  // failure leaves the listing as it is.
  if (engine->last_failure.code != vo_reason::archive_changed) return;
  // Kept before rereading and relisting, so that the result can still report this failure
  // afterwards.
  const vo_failure failure = engine->last_failure;
  // Nothing readable is there any more: the table keeps what it showed until the archive is
  // closed.
  if (!engine->reread()) return;
  app.showProgress();
  listAgainAndShow(app, operation, engine, archiveName, serial, folder);
  // The failure that the result reports is the change's, not the listing's.
  operation.result().kind = OperationResult::Kind::failed;
  operation.result().failure = failure;
}

QString withReason(AppDelegate& app, const QString& text, const vo_failure& failure) {
  // A reason is added only when the failure has a kind; it is separated from the text by a blank
  // line.
  const QString reason = failure.kind != vo_failure_kind::none ? app.failureReasonText(failure) : QString();
  return reason.isEmpty() ? text : text + "\n\n" + reason;
}

}  // namespace edit

void AppDelegate::connectEditActions() {
  QObject::connect(outlets.tbtnAdd, &QAction::triggered, this, [this] { tbtnAddClicked(); });
  QObject::connect(outlets.tbtnDelete, &QAction::triggered, this, [this] { tbtnDeleteClicked(); });
  QObject::connect(outlets.tbtnEncrypt, &QAction::triggered, this, [this] { tbtnEncryptClicked(); });
  QObject::connect(outlets.tbtnInfo, &QAction::triggered, this, [this] { tbtnInfoClicked(); });
  // Paths dropped on the table go to `tableViewAcceptDrop`, together with the row they were
  // dropped on.
  new voTableDropTarget(outlets.tvFileList, [this](const QStringList& paths, int row) { tableViewAcceptDrop(paths, row); });
}

void AppDelegate::tbtnDeleteClicked() {
  // Any non-ZIP archive is refused, and all three edit actions are disabled for it.
  if (session._file_open != kEngineZip) {
    alert(getLocMsg("Error"), getLocMsg("Unable to edit this archive type."));
    for (QAction* item : {outlets.tbtnDelete, outlets.tbtnAdd, outlets.tbtnEncrypt}) item->setEnabled(false);
    return;
  }
  // Even a single encrypted item stops removal.
  if (session._total_encrypted_items != 0) {
    information(getLocMsg("Information"), getLocMsg(kEncryptedRefusal));
    return;
  }
  if (outlets.tvFileList->selectionModel()->selectedRows().isEmpty()) {
    alert(getLocMsg("Nothing to do"), getLocMsg("Select some items and try again."));
    return;
  }
  if (session._archive->is_split_archive()) {
    information(getLocMsg("Information"), getLocMsg("Multi-part archives cannot be edited."));
    return;
  }
  const uint64_t serial = session._open_serial;
  // The confirmation is queued, and the serial is kept so that an answer for a since-closed
  // archive does nothing.
  MainQueue::instance().post(this, [this, serial] {
    // The dialog attaches to the progress window while that is showing, and to the main window
    // otherwise.
    QWidget* parent = outlets._progress_showing ? static_cast<QWidget*>(outlets._progress->window()) : outlets.window.data();
    showConfirmation(
        parent, getLocMsg("Confirm Deletion"),
        getLocMsg("Are you sure you'd like to remove the selected files and folders from this archive?"),
        getLocMsg("No"), getLocMsg("Yes"), [this, serial] {
          // The rows answered for belong to this archive only.
          if (session._open_serial == serial) doRemoveSelected();
        });
  });
}

void AppDelegate::doRemoveSelected() {
  QModelIndexList rows = outlets.tvFileList->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // Sorting by row makes the paths follow the table's order rather than the order of selection.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  // Joined as the rows name them: a "." or ".." in a member name is a name, not a step.
  QStringList selected;
  for (const QModelIndex& row : rows) {
    // Rows past the end of the model are skipped.
    if (row.row() >= outlets._tableModel->rowCount()) continue;
    const QString name = outlets._tableModel->rows()[size_t(row.row())].name;
    if (name != QLatin1String("..")) selected << rowPath(name);
  }
  if (selected.isEmpty()) {
    alert(getLocMsg("Nothing to do"), getLocMsg("Select some items and try again."));
    return;
  }
  // The busy check comes only after the selection has been checked, so an empty selection is
  // reported first.
  if (workerRunning()) {
    sayBusy();
    return;
  }
  showProgress();
  setProgress(getLocMsg("Please Wait"), getLocMsg("Preparing to remove..."), 0, false);
  // The task holds its own reference to the tree it was started from, together with copies of the
  // serial, folder and name.
  const std::shared_ptr<voSuperFileList> tree = session._files;
  vo_zip_archive* engine = edit::zipEngine(*this);
  const uint64_t serial = session._open_serial;
  const QString folder = session._currentPath;
  const QString archiveName = shownArchiveName();
  startOperation(makeWindowTask(*this, engine, [this, tree, engine, serial, folder, selected,
                                                archiveName](WindowOperation& operation) {
    QStringList paths;
    for (const QString& path : selected) {
      // A selected folder is replaced by the files listed below it; folders found below it are
      // left out here.
      if (!tree->isFolder(path)) {
        paths << path;
        continue;
      }
      for (const QString& below : getFilesForPath(*tree, path)) {
        if (!tree->isFolder(below)) paths << below;
      }
    }
    std::vector<vo_zip_remove_item> records;
    for (const QString& path : std::as_const(paths)) {
      const uint64_t index = getIndexForName(*tree, path);
      // Entries with the implied index have no member of their own in the archive, so they get no
      // removal record.
      if (index != vo_archive_entry::kImpliedIndex) records.push_back({index, native::toStdString(path)});
    }
    // The archive's own folder members go with a removed folder: left behind, they would bring
    // it back as an empty folder.
    if (engine) {
      for (const QString& path : selected) {
        if (!tree->isFolder(path)) continue;
        // The trailing slash keeps "/a" from matching members of "/ab".
        const std::string below = native::toStdString(path) + "/";
        for (const vo_archive_entry& entry : engine->entries) {
          if (entry.is_folder && entry.index != vo_archive_entry::kImpliedIndex &&
              entry.path.compare(0, below.size(), below) == 0) {
            records.push_back({entry.index, entry.path});
          }
        }
      }
    }
    // The progress bar is set to its halfway point while the members are removed.
    operation.setProgress(getLocMsg("Please Wait"), getLocMsg("Removing files..."), 50, false);
    // A missing engine also counts as a failure, reported with an empty `vo_failure`.
    if (!engine || !engine->remove_entries(records)) {
      hideProgress();
      const vo_failure failure = engine ? engine->last_failure : vo_failure{};
      operation.fail(failure, getLocMsg("Error"),
                     edit::withReason(*this, getLocMsg("Unable to remove one or more files."), failure));
      if (engine) edit::listAgainIfReplaced(*this, operation, engine, archiveName, serial, folder);
      return;
    }
    // The count is the number of file paths gathered, not the number of removal records, so folder
    // members are not counted.
    const uint64_t removed = uint64_t(paths.size());
    operation.result().count = removed;
    edit::listAgainAndShow(*this, operation, engine, archiveName, serial, folder, [this, engine, serial, removed] {
      // What stays when the listing counts nothing: an archive left without entries holds
      // nothing to count at all.
      const bool emptied = engine->entries.empty();
      MainQueue::instance().post(this, [this, serial, removed, emptied] {
        // The totals are adjusted only when the new listing shows nothing at the root.
        if (session._open_serial != serial || session._files->getFilesForPath("/") != nullptr) return;
        // Clamped against underflow: with 3 files and 5 removed, the total becomes 0.
        session._total_files -= std::min(session._total_files, removed);
        if (emptied) session._total_items = session._total_files = session._total_folders = session._total_uncompressed_size = 0;
      });
    });
  }));
}

void AppDelegate::tbtnEncryptClicked() {
  if (session._file_open != kEngineZip) {
    alert(getLocMsg("Error"), getLocMsg("Unable to edit or encrypt this archive type."));
    for (QAction* item : {outlets.tbtnDelete, outlets.tbtnAdd, outlets.tbtnEncrypt}) item->setEnabled(false);
    return;
  }
  // The archive counts as already encrypted once the number of encrypted items reaches the number
  // of files.
  if (session._total_encrypted_items >= session._total_files) {
    information(getLocMsg("Information"), getLocMsg("This archive is already encrypted."));
    outlets.tbtnEncrypt->setEnabled(false);
    return;
  }
  // A partly encrypted archive is refused as well.
  if (session._total_encrypted_items != 0) {
    information(getLocMsg("Information"), getLocMsg("This archive is already contains one or more encrypted files."));
    outlets.tbtnEncrypt->setEnabled(false);
    return;
  }
  if (session._archive->is_split_archive()) {
    information(getLocMsg("Information"), getLocMsg("Multi-part archives cannot be edited."));
    return;
  }
  // The serial goes to the sheet, so that `encryptArchive` can tell whether its answer still
  // belongs to the open archive.
  outlets._encryptarchive->showModal(outlets.window, session._open_serial);
}

// The password is taken by value so that this copy can be wiped on every path.
void AppDelegate::encryptArchive(QString password, bool aes256, uint64_t serial) {
  vo_zip_archive* engine = edit::zipEngine(*this);
  // The sheet was answered for an archive that has been closed or replaced since.
  if (serial != session._open_serial || !engine || workerRunning()) {
    if (workerRunning()) sayBusy();
    wipeString(password);
    return;
  }
  // The password is converted to UTF-8, copied into a shared string, and then both the QString and
  // the byte buffer are wiped; only the task's copy survives.
  QByteArray bytes = password.toUtf8();
  wipeString(password);
  auto secret = std::make_shared<std::string>(bytes.constData(), size_t(bytes.size()));
  vortel::secure_wipe(bytes.data(), size_t(bytes.size()));
  const QString archiveName = shownArchiveName();
  const QString folder = session._currentPath;
  auto encryption = makeWindowTask(*this, engine, [this, engine, secret, aes256, archiveName, serial,
                                                   folder](WindowOperation& operation) {
    showProgress();
    operation.setProgress(getLocMsg("Please wait ..."),
                          formatMessage(getLocMsg("Encrypting the contents of '%@'."), {archiveName}), 101, false);
    bool done = false;
    bool thrown = false;
    // Exceptions are caught, so the secret is still wiped and the progress hidden when the engine
    // throws.
    try {
      done = engine->encrypt_all(*secret, aes256);
    } catch (...) {
      thrown = true;
    }
    vortel::secure_wipe(*secret);
    hideProgress();
    if (!done) {
      // What threw says nothing the user could act on.
      const vo_failure failure = thrown ? vo_failure{} : engine->last_failure;
      // The number in parentheses tells an exception (0) apart from a false return (1).
      const char* const text = thrown ? "Vortel was unable to encrypt this file (0)."
                                      : "Vortel was unable to encrypt this file (1).";
      operation.fail(failure, getLocMsg("Error encrypting"), edit::withReason(*this, getLocMsg(text), failure));
      edit::listAgainIfReplaced(*this, operation, engine, archiveName, serial, folder);
      return;
    }
    operation.inform(getLocMsg("Information"), getLocMsg("The archive has been encrypted and closed."));
  });
  // The archive is closed only when the encryption succeeded and the same archive is still open,
  // as the message says.
  encryption->whenEnded([this, serial](const OperationResult& result) {
    if (result.kind == OperationResult::Kind::done && session._open_serial == serial) miCloseClicked();
  });
  startOperation(std::move(encryption));
}
