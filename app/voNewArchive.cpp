/*
 * Runs the new-archive sheet: the user collects files and folders into a voSuperFileList tree,
 * browses that tree in a file table and removes items from it. showModal builds fresh options,
 * progress and tree objects for each showing. hideModal stops any background operation before
 * tearing those objects down. Drops on the table arrive through an event filter. busy(), meaning a
 * collecting or writing operation or any app worker, blocks adding, removing, options and
 * double-click navigation while work runs.
 */
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTableView>
#include <QUrl>

#include "app/voNewArchive.h"

#include <algorithm>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/platform/Alerts.h"
#include "app/platform/FileChooser.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/platform/UiLoader.h"

namespace {

// This text appears in the path label instead of "/" while the root is empty. It is passed through
// getLocMsg each time it is shown.
const char kHint[] = "Add files and folders by dragging them to the list above, or by clicking the [+] button.";

// Runs a function for the events of one object; the table's drops go through it.
class EventHook : public QObject {
 public:
  // The hook is parented to the table, so it would go with the table. The sheet's destructor
  // deletes it earlier.
  EventHook(QObject* parent, std::function<bool(QEvent*)> hook) : QObject(parent), hook_(std::move(hook)) {}
  // The hook's answer decides whether the event is consumed.
  bool eventFilter(QObject*, QEvent* event) override { return hook_(event); }

 private:
  std::function<bool(QEvent*)> hook_;
};

// The local file paths of a drag; empty when anything else is dragged.
QStringList droppedPaths(const QMimeData* data) {
  QStringList paths;
  // All or nothing: a single URL that is not a local file rejects the whole drag, so a mixed drag
  // is refused rather than partly added.
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    paths << native::fromUrl(url);
  }
  return paths;
}

QString savePathFromDialog(QWidget* parent, const QString& title, const QString& suffix, const QString& okText,
                           const QString& offeredName) {
  QFileDialog dialog(parent, title);
  // The dialog starts in ~/Desktop when that folder exists and in the home folder otherwise. The
  // filter and default suffix make the dialog append ".suffix" to a bare name.
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QString("*.%1").arg(suffix));
  dialog.setDefaultSuffix(suffix);
  dialog.setLabelText(QFileDialog::Accept, okText);
  const QString desktop = QDir::home().filePath("Desktop");
  dialog.setDirectory(QFileInfo(desktop).isDir() ? desktop : QDir::homePath());
  if (!offeredName.isEmpty()) dialog.selectFile(offeredName);
  // Cancel, or a dialog that returns no path, gives a null string.
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = chosenPaths(dialog);
  return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace

voNewArchive::voNewArchive(AppDelegate& app)
    : Sheet("voNewArchive"),
      tvFileList(requireOutlet<QTableView>(window(), "tvFileList")),
      lblPath(requireOutlet<QLabel>(window(), "lblPath")),
      btnAdd(requireOutlet<QToolButton>(window(), "btnAdd")),
      btnDel(requireOutlet<QToolButton>(window(), "btnDel")),
      btnOptions(requireOutlet<QPushButton>(window(), "btnOptions")),
      btnCreate(requireOutlet<QPushButton>(window(), "btnCreate")),
      btnCancel(requireOutlet<QPushButton>(window(), "btnCancel")),
      chooseFiles(chooseFilesAndFolders),
      app_(app) {
  // Callers go through these function members, so each dialog can be replaced without touching the
  // callers.
  chooseSavePath = [this](QWidget* parent, const QString& title, const QString& suffix) {
    return runSavePanel(parent, title, suffix);
  };
  informModal = [this](const QString& title, const QString& message) {
    runModalInformation(window(), title, message);
  };
  confirmReplace = [this](const QString& title, const QString& message) {
    // The result is true only when Overwrite was clicked. Escape triggers Cancel.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), title, QMessageBox::NoButton, window());
    box.setWindowModality(Qt::ApplicationModal);
    box.setInformativeText(message);
    QPushButton* replace = box.addButton(getLocMsg("Overwrite"), QMessageBox::AcceptRole);
    box.setEscapeButton(box.addButton(getLocMsg("Cancel"), QMessageBox::RejectRole));
    box.setDefaultButton(replace);
    box.exec();
    return box.clickedButton() == replace;
  };

  // The date column is 130 pixels wide and the kind column 150. The table lists the virtual tree,
  // not the disk.
  _tableModel = voFileTableModel::installOn(
      tvFileList, [this](const QString& english) { return getLocMsg(english); }, 130, 150);
  // Item views receive drops on their viewport. The filter consumes every drag event, so the
  // view's own drop handling never runs.
  tvFileList->viewport()->setAcceptDrops(true);
  tvFileList->viewport()->installEventFilter(
      new EventHook(tvFileList, [this](QEvent* event) { return handleDrop(event); }));

  QObject::connect(tvFileList, &QAbstractItemView::doubleClicked, window(),
                   [this](const QModelIndex& index) { tvFileListDoubleClicked(index.row()); });
  QObject::connect(btnAdd, &QToolButton::clicked, window(), [this] { btnAddClicked(); });
  QObject::connect(btnDel, &QToolButton::clicked, window(), [this] { btnDelClicked(); });
  QObject::connect(tvFileList->selectionModel(), &QItemSelectionModel::selectionChanged, window(),
                   [this] { updateDelEnabled(); });
  QObject::connect(btnOptions, &QPushButton::clicked, window(), [this] { btnOptionsClicked(); });
  QObject::connect(btnCreate, &QPushButton::clicked, window(), [this] { btnCreateClicked(); });
  QObject::connect(btnCancel, &QPushButton::clicked, window(), [this] { btnCancelClicked(); });
  // Escape is Cancel, except while the progress sheet covers the window.
  QObject::connect(window(), &QDialog::rejected, window(), [this] {
    // rejected can still arrive after the sheet has ended, and then nothing is done.
    if (!showing()) return;
    if (writing_) {
      // reject has already hidden the window, and open() shows it again, so Escape cannot dismiss
      // the window during a write.
      window()->open();
    } else {
      btnCancelClicked();
    }
  });
}

QString voNewArchive::runSavePanel(QWidget* parent, const QString& title, const QString& suffix) {
  return savePathFromDialog(parent, title, suffix, getLocMsg("Save"), offeredArchiveName(suffix));
}

// A first file "report.pdf" with suffix "zip" gives "report.zip". A folder "my.project" keeps its
// dot and gives "my.project.zip". A first name starting with a dot is kept whole. The result is
// null when nothing has been added.
QString voNewArchive::offeredArchiveName(const QString& suffix) const {
  // Named after the first item added: a folder by its name, a file by its name without ending.
  const auto names = _files ? _files->getFilesForPath("/") : nullptr;
  if (!names || names->isEmpty()) return QString();
  const QString first = names->first();
  const bool folder = _files->isFolder("/" + first);
  const int dot = first.lastIndexOf('.');
  const QString base = !folder && dot > 0 ? first.left(dot) : first;
  return base + "." + suffix;
}

voNewArchive::~voNewArchive() {
  // Workers are stopped before any member is destroyed.
  stopWorkers();
  // The window, when it has not gone yet, goes after this object, and its table's viewport
  // still gets events then.
  if (!window()) return;
  // Only the event hooks are deleted, and the table's other children stay. Each hook's function
  // captures this, so a hook must not outlive the object.
  const QObjectList children = tvFileList->children();
  for (QObject* child : children) delete dynamic_cast<EventHook*>(child);
}

QString voNewArchive::getLocMsg(const QString& english) const { return app_.getLocMsg(english); }

void voNewArchive::showModal(QWidget* parent) {
  // A second call while the sheet is showing does nothing. Otherwise everything left by a previous
  // showing is rebuilt or cleared.
  if (showing()) return;
  app_.localizeWindow("voNewArchive", window());
  btnAdd->setToolTip(getLocMsg("Add Files and Folders"));
  _options = std::make_unique<voNewOptions>([this](QWidget* view) { app_.localizeWindow("voNewOptions", view); },
                                            [this](const QString& english) { return getLocMsg(english); },
                                            [this] { app_.openUrl(app_.helpPage("secure-passwords", "passwords")); });
  _progress = std::make_unique<voProgress>([this](QWidget* view) { app_.localizeNib("voProgress", view); });
  // This callback cancels only a running write; collecting is not stopped from the progress sheet.
  _progress->onCancel = [this] {
    if (writing_) writing_->cancel();
  };
  // Quit's shortcut works over this window and its progress sheet too: a quit asks first.
  if (QAction* quit = app_.outlets.mainMenu ? app_.outlets.mainMenu->findChild<QAction*>("miQuit") : nullptr) {
    window()->addAction(quit);
    _progress->window()->addAction(quit);
  }
  // The tree starts empty at the root, and the table and the hint are reset to match before the
  // sheet appears.
  _files = std::make_unique<voSuperFileList>();
  addedFolders_.clear();
  emptyFolders_.clear();
  _currentPath = "/";
  _currentFiles.clear();
  _tableModel->setRows({});
  setButtonsEnabled(true);
  btnCancel->setEnabled(true);
  lblPath->setText(getLocMsg(kHint));
  beginSheet(parent);
}

void voNewArchive::hideModal() {
  if (!showing()) return;
  // Workers are stopped before the operations and the objects they use are released, and only then
  // does the sheet end.
  stopWorkers();
  // The operations have ended; what they posted is dropped by the serial.
  ++showingSerial_;
  collecting_.reset();
  writing_.reset();
  _currentFiles.clear();
  _tableModel->setRows({});
  _files.reset();
  _options.reset();
  _progress.reset();
  addedFolders_.clear();
  emptyFolders_.clear();
  endSheet();
}

void voNewArchive::stopWorkers() {
  for (const std::shared_ptr<Operation>& operation :
       {std::shared_ptr<Operation>(collecting_), std::shared_ptr<Operation>(writing_)}) {
    if (!operation) continue;
    // Through the runner when it is its operation: the commands are free again at once.
    if (app_.runner().current() == operation.get()) app_.runner().cancelAndWait();
    operation->cancel();
    operation->wait();
  }
}

// Any app worker counts, not only this sheet's operations.
bool voNewArchive::busy() const { return collecting_ || writing_ || app_.workerRunning(); }

bool voNewArchive::startWorker(const std::shared_ptr<Operation>& operation) {
  if (app_.startOperation(operation)) return true;
  // When the app refuses the operation, an alert with the app's busy text is shown and false is
  // returned.
  alert(getLocMsg("Nothing was done"), app_.busyWord());
  return false;
}

void voNewArchive::alert(const QString& title, const QString& message) {
  // The alert sheet is posted through the main queue instead of being shown from inside the
  // caller.
  MainQueue::instance().post(window(), [this, title, message] { showAlertSheet(window(), title, message, {}); });
}

void voNewArchive::setButtonsEnabled(bool enabled) {
  // Delete is left out of the list because its state also depends on the selection, so
  // updateDelEnabled recomputes it.
  for (QWidget* button : std::initializer_list<QWidget*>{btnAdd, btnOptions, btnCreate}) {
    button->setEnabled(enabled);
  }
  updateDelEnabled();
}

// [-] removes selected rows other than "..", so it is enabled only when there is one.
void voNewArchive::updateDelEnabled() {
  bool removable = false;
  // btnAdd's enabled state stands for the flag that setButtonsEnabled sets.
  if (!busy() && btnAdd->isEnabled()) {
    for (const QModelIndex& index : tvFileList->selectionModel()->selectedRows()) {
      // The bounds check skips a selected row that has no entry in _currentFiles.
      if (index.row() < _currentFiles.size() && _currentFiles[index.row()] != "..") removable = true;
    }
  }
  btnDel->setEnabled(removable);
}

bool voNewArchive::handleDrop(QEvent* event) {
  switch (event->type()) {
    // Enter and move events are always consumed. The drag is accepted only when idle and when
    // every URL is a local file, so the cursor shows in advance whether a drop will be taken.
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (!busy() && !droppedPaths(drag->mimeData()).isEmpty()) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList paths = droppedPaths(drop->mimeData());
      // The conditions are checked again at the drop, because they may have changed since the last
      // move.
      if (busy() || paths.isEmpty()) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // Dropped items always go into the folder shown, whatever row they fell on.
      uiAddFiles(paths);
      return true;
    }
    default:
      return false;
  }
}

void voNewArchive::navigateToVirtualFolder(const QString& path) {
  _currentPath = path;
  _currentFiles.clear();
  // Without a tree the listing stays empty, so the loop below never touches _files.
  if (_files) {
    if (auto names = _files->getFilesForPath(path)) _currentFiles = *names;
  }
  const auto rowPath = [this](const QString& name) { return AppDelegate::joinedPath(_currentPath, name); };
  std::vector<voFileRow> rows;
  rows.reserve(_currentFiles.size() + 1);
  for (const QString& name : _currentFiles) {
    voFileRow row;
    row.name = name;
    row.path = rowPath(name);
    row.folder = _files->isFolder(row.path);
    if (!row.folder) {
      const QVariantMap* info = _files->getUserDataForFile(row.path);
      // A file without user data shows size 0 instead of "--".
      row.size = info ? info->value("size").toULongLong() : 0;
    }
    rows.push_back(std::move(row));
  }
  // Folders come first, then files, each group sorted by case-sensitive name, so "B" sorts before
  // "a".
  std::sort(rows.begin(), rows.end(), [](const voFileRow& a, const voFileRow& b) {
    if (a.folder != b.folder) return a.folder;
    return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
  });
  // _currentFiles is rewritten in the table's row order, with ".." on top below the root, so that
  // row numbers index it directly.
  _currentFiles.clear();
  for (const voFileRow& row : rows) _currentFiles << row.name;
  if (path != "/") {
    voFileRow parent;
    parent.name = "..";
    parent.path = rowPath("..");
    parent.folder = true;
    rows.insert(rows.begin(), std::move(parent));
    _currentFiles.prepend("..");
  }
  _tableModel->setRows(std::move(rows));
  // The selection is cleared because the old row numbers no longer point at the same names.
  tvFileList->clearSelection();
  updateDelEnabled();
  lblPath->setText(path);
  // At the empty root, the hint replaces the "/" just written.
  uiDoAfterModified();
}

void voNewArchive::uiDoAfterModified() {
  if (_currentPath == "/" && _currentFiles.isEmpty()) lblPath->setText(getLocMsg(kHint));
}

void voNewArchive::tvFileListDoubleClicked(int row) {
  // Nothing happens while items are being collected. For "..", the path is cut at its last slash:
  // "/a/b" gives "/a", and "/a", with its slash at 0, gives "/". Double-clicking a file does
  // nothing.
  if (row < 0 || row >= _currentFiles.size() || collecting_) return;
  const QString& name = _currentFiles[row];
  if (name == "..") {
    const int slash = _currentPath.lastIndexOf('/');
    navigateToVirtualFolder(slash <= 0 ? QString("/") : _currentPath.left(slash));
    return;
  }
  const QString path = AppDelegate::joinedPath(_currentPath, name);
  if (_files->isFolder(path)) navigateToVirtualFolder(path);
}

void voNewArchive::btnDelClicked() {
  if (busy() || !_files) return;
  QModelIndexList selected = tvFileList->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  // Each selected name is deleted by its cleaned full path, with ".." and rows past the end
  // skipped. The listing is rebuilt once, after the loop, so _currentFiles stays unchanged while
  // names are read from it.
  for (const QModelIndex& index : selected) {
    if (index.row() >= _currentFiles.size()) continue;
    const QString& name = _currentFiles[index.row()];
    if (name == "..") continue;
    _files->delFile(QDir::cleanPath(_currentPath + "/" + name));
  }
  navigateToVirtualFolder(_currentPath);
}

void voNewArchive::btnOptionsClicked() {
  // Nothing happens while busy or between showings, when no options object exists.
  if (busy() || !_options) return;
  _options->showModal(window());
}

// Cancel ends the sheet and stops any running operation through hideModal.
void voNewArchive::btnCancelClicked() { hideModal(); }
