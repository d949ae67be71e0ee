// Browsing the open archive folder by folder in the main table.
#include <QAction>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QTableView>

#include <algorithm>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/voSuperFileList.h"
#include "app/MessageFormat.h"
#include "app/platform/MainQueue.h"

namespace {

// The folder above `path`; "/" above a first-level folder.
QString parentFolder(const QString& path) {
  // `lastIndexOf` gives -1 for a path with no slash and 0 for a first-level path such as "/a", and
  // both give the root; "/a/b" has its last slash at 2 and gives "/a".
  const int slash = path.lastIndexOf('/');
  return slash <= 0 ? QString("/") : path.left(slash);
}

}  // namespace

// Each doubled slash anywhere in the result is collapsed. Joining "/" and "x" gives "//x", which
// becomes "/x"; joining "/a" and "x" gives "/a/x" unchanged.
QString AppDelegate::joinedPath(const QString& folder, const QString& name) {
  return QString("%1/%2").arg(folder, name).replace("//", "/");
}

// Resolves a table row's name against the folder that is shown now, so it is only right for rows
// of the current listing.
QString AppDelegate::rowPath(const QString& name) const { return joinedPath(session._currentPath, name); }

void AppDelegate::navigateToVirtualFolder(const QString& path) {
  // The serial is taken when the request is made, not when the queued work runs.
  const uint64_t serial = session._open_serial;
  MainQueue::instance().post(this, [this, path, serial] {
    // A request made for an archive that has been closed since shows nothing.
    if (session._open_serial != serial) return;
    // Set before the rows are built, so that `rowPath` and later clicks resolve against the new
    // folder.
    session._currentPath = path;
    const QString archiveName = shownArchiveName();
    // The path control shows the components of "archive/folder".
    outlets.pcArchive->setText(QString("%1/%2").arg(archiveName, path).split('/', Qt::SkipEmptyParts).join(" › "));

    std::vector<voFileRow> rows;
    // A path with no listing gives no rows at all, so the table then holds only the ".." row, or
    // nothing at the root.
    if (auto names = session._files->getFilesForPath(path)) {
      for (const QString& name : *names) {
        voFileRow row;
        row.name = name;
        row.path = joinedPath(path, name);
        row.folder = session._files->isFolder(row.path);
        if (const QVariantMap* info = session._files->getUserDataForFile(row.path)) {
          // Date and size are set only when the file's user data has those keys; otherwise the row
          // keeps its defaults.
          if (info->contains("date")) row.date = info->value("date").toLongLong();
          if (info->contains("size")) row.size = info->value("size").toULongLong();
        }
        rows.push_back(std::move(row));
      }
    }
    // Folders come before files, and each group is ordered by QString's `<`, which compares code
    // units and so puts capitals before lower case.
    std::sort(rows.begin(), rows.end(), [](const voFileRow& a, const voFileRow& b) {
      if (a.folder != b.folder) return a.folder;
      return a.name < b.name;
    });
    // Inserted after sorting so that ".." always stays the first row, in every folder but the
    // root.
    if (path != QLatin1String("/")) {
      voFileRow parent;
      parent.name = "..";
      parent.path = joinedPath(path, "..");
      parent.folder = true;
      rows.insert(rows.begin(), std::move(parent));
    }
    // No other control keeps the focus; the table keeps it, so that its keys go on working.
    QWidget* focused = outlets.window->focusWidget();
    if (focused && focused != outlets.tvFileList) focused->clearFocus();
    outlets.tvFileList->clearSelection();
    outlets._tableModel->setRows(std::move(rows));
    // The first row becomes current without being selected, so that the arrow keys start from the
    // top.
    if (focused == outlets.tvFileList && outlets._tableModel->rowCount() > 0) {
      outlets.tvFileList->selectionModel()->setCurrentIndex(outlets._tableModel->index(0, voFileTableModel::kName),
                                                    QItemSelectionModel::NoUpdate);
    }
    // The cleared selection counts as a selection change, also when nothing was selected.
    tableViewSelectionDidChange();

    // The count is the archive's total number of files, not the number of rows in this folder.
    const QString number = _hlp.stringForNumber(session._total_files);
    outlets.lblStatusbar->setText(session._total_files == 1 ? formatMessage(getLocMsg("%@:%@, 1 file"), {archiveName, path})
                                            : formatMessage(getLocMsg("%@:%@, %@ files"), {archiveName, path, number}));
  });
}

void AppDelegate::tableViewSelectionDidChange() {
  // Does nothing while no archive is open.
  if (session._file_open == 0) return;
  const int selected = outlets.tvFileList->selectionModel()->selectedRows().size();
  const int rows = outlets._tableModel->rowCount();
  outlets.tbtnExtractSelected->setEnabled(selected > 0);
  outlets.tbtnSelectNone->setEnabled(selected > 0);
  // With no rows, `selected < rows` is false, so Select All is disabled as well.
  outlets.tbtnSelectAll->setEnabled(selected < rows);
}

void AppDelegate::tbtnSelectAllClicked() { outlets.tvFileList->selectAll(); }

void AppDelegate::tbtnSelectNoneClicked() { outlets.tvFileList->clearSelection(); }

void AppDelegate::tvFileListDoubleClicked(int row) {
  if (row < 0 || row >= outlets._tableModel->rowCount() || session._currentArchive.isEmpty()) return;
  const voFileRow& clicked = outlets._tableModel->rows()[row];
  // ".." is handled before `rowPath`, which would otherwise produce a path ending in "/..".
  if (clicked.name == QLatin1String("..")) {
    navigateToVirtualFolder(parentFolder(session._currentPath));
    return;
  }
  const QString path = rowPath(clicked.name);
  if (session._files->isFolder(path)) {
    // Lists the bundle's Contents/MacOS folder, if it has one, to see whether the folder holds a
    // program.
    const auto programs = session._files->getFilesForPath(path + "/Contents/MacOS");
    // A folder counts as an app only when the preference is off, its suffix is "app" and
    // Contents/MacOS lists at least one entry; for example, "/Tools/X.app" with one program is
    // extracted as an app, while an empty X.app simply opens.
    if (!_hlp.isPref("vortel.app.action") && QFileInfo(path).suffix() == QLatin1String("app") && programs &&
        !programs->isEmpty()) {
      doUserActionExtractApp(path);
    } else {
      navigateToVirtualFolder(path);
    }
  } else if (_hlp.isPref("vortel.file.action")) {
    doUserActionViewFile(path);
  } else {
    doUserActionExtractFile(path);
  }
}

void AppDelegate::openSelectedRow() {
  const QModelIndex current = outlets.tvFileList->currentIndex();
  const QModelIndexList selected = outlets.tvFileList->selectionModel()->selectedRows();
  // The current row wins if it is selected; otherwise the first entry of the selection model's
  // list is used, which is not necessarily the topmost row.
  if (current.isValid() && outlets.tvFileList->selectionModel()->isRowSelected(current.row())) {
    tvFileListDoubleClicked(current.row());
  } else if (!selected.isEmpty()) {
    tvFileListDoubleClicked(selected.first().row());
  }
}

void AppDelegate::goToParentFolder() {
  if (session._file_open == 0 || session._currentPath == QLatin1String("/")) return;
  // The last path component: "/a/b" gives "b".
  const QString child = session._currentPath.section('/', -1);
  navigateToVirtualFolder(parentFolder(session._currentPath));
  // Queued after the navigation: the folder just left is selected, as file managers do.
  const uint64_t serial = session._open_serial;
  // Posted after the navigation, so by the time it runs the table holds the parent folder's rows.
  MainQueue::instance().post(this, [this, child, serial] {
    if (session._open_serial != serial) return;
    const std::vector<voFileRow>& rows = outlets._tableModel->rows();
    for (size_t row = 0; row < rows.size(); ++row) {
      if (rows[row].name != child) continue;
      const QModelIndex index = outlets._tableModel->index(int(row), voFileTableModel::kName);
      outlets.tvFileList->selectionModel()->setCurrentIndex(
          index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      outlets.tvFileList->scrollTo(index);
    }
  });
}
