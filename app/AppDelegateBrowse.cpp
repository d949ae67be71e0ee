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
  const int slash = path.lastIndexOf('/');
  return slash <= 0 ? QString("/") : path.left(slash);
}

}  // namespace

QString AppDelegate::joinedPath(const QString& folder, const QString& name) {
  return QString("%1/%2").arg(folder, name).replace("//", "/");
}

QString AppDelegate::rowPath(const QString& name) const { return joinedPath(_currentPath, name); }

void AppDelegate::navigateToVirtualFolder(const QString& path) {
  const uint64_t serial = _open_serial;
  MainQueue::instance().post(this, [this, path, serial] {
    // A request made for an archive that has been closed since shows nothing.
    if (_open_serial != serial) return;
    _currentPath = path;
    const QString archiveName = shownArchiveName();
    // The path control shows the components of "archive/folder".
    pcArchive->setText(QString("%1/%2").arg(archiveName, path).split('/', Qt::SkipEmptyParts).join(" › "));

    std::vector<voFileRow> rows;
    if (auto names = _files->getFilesForPath(path)) {
      for (const QString& name : *names) {
        voFileRow row;
        row.name = name;
        row.path = joinedPath(path, name);
        row.folder = _files->isFolder(row.path);
        if (const QVariantMap* info = _files->getUserDataForFile(row.path)) {
          if (info->contains("date")) row.date = info->value("date").toLongLong();
          if (info->contains("size")) row.size = info->value("size").toULongLong();
        }
        rows.push_back(std::move(row));
      }
    }
    std::sort(rows.begin(), rows.end(), [](const voFileRow& a, const voFileRow& b) {
      if (a.folder != b.folder) return a.folder;
      return a.name < b.name;
    });
    if (path != QLatin1String("/")) {
      voFileRow parent;
      parent.name = "..";
      parent.path = joinedPath(path, "..");
      parent.folder = true;
      rows.insert(rows.begin(), std::move(parent));
    }
    // No other control keeps the focus; the table keeps it, so that its keys go on working.
    QWidget* focused = window->focusWidget();
    if (focused && focused != tvFileList) focused->clearFocus();
    tvFileList->clearSelection();
    _tableModel->setRows(std::move(rows));
    if (focused == tvFileList && _tableModel->rowCount() > 0) {
      tvFileList->selectionModel()->setCurrentIndex(_tableModel->index(0, voFileTableModel::kName),
                                                    QItemSelectionModel::NoUpdate);
    }
    // The cleared selection counts as a selection change, also when nothing was selected.
    tableViewSelectionDidChange();

    const QString number = _hlp.stringForNumber(_total_files);
    lblStatusbar->setText(_total_files == 1 ? formatMessage(getLocMsg("%@:%@, 1 file"), {archiveName, path})
                                            : formatMessage(getLocMsg("%@:%@, %@ files"), {archiveName, path, number}));
  });
}

void AppDelegate::tableViewSelectionDidChange() {
  if (_file_open == 0) return;
  const int selected = tvFileList->selectionModel()->selectedRows().size();
  const int rows = _tableModel->rowCount();
  tbtnExtractSelected->setEnabled(selected > 0);
  tbtnSelectNone->setEnabled(selected > 0);
  tbtnSelectAll->setEnabled(selected < rows);
}

void AppDelegate::tbtnSelectAllClicked() { tvFileList->selectAll(); }

void AppDelegate::tbtnSelectNoneClicked() { tvFileList->clearSelection(); }

void AppDelegate::tvFileListDoubleClicked(int row) {
  if (row < 0 || row >= _tableModel->rowCount() || _currentArchive.isEmpty()) return;
  const voFileRow& clicked = _tableModel->rows()[row];
  if (clicked.name == QLatin1String("..")) {
    navigateToVirtualFolder(parentFolder(_currentPath));
    return;
  }
  const QString path = rowPath(clicked.name);
  if (_files->isFolder(path)) {
    const auto programs = _files->getFilesForPath(path + "/Contents/MacOS");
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
  const QModelIndex current = tvFileList->currentIndex();
  const QModelIndexList selected = tvFileList->selectionModel()->selectedRows();
  if (current.isValid() && tvFileList->selectionModel()->isRowSelected(current.row())) {
    tvFileListDoubleClicked(current.row());
  } else if (!selected.isEmpty()) {
    tvFileListDoubleClicked(selected.first().row());
  }
}

void AppDelegate::goToParentFolder() {
  if (_file_open == 0 || _currentPath == QLatin1String("/")) return;
  const QString child = _currentPath.section('/', -1);
  navigateToVirtualFolder(parentFolder(_currentPath));
  // Queued after the navigation: the folder just left is selected, as file managers do.
  const uint64_t serial = _open_serial;
  MainQueue::instance().post(this, [this, child, serial] {
    if (_open_serial != serial) return;
    const std::vector<voFileRow>& rows = _tableModel->rows();
    for (size_t row = 0; row < rows.size(); ++row) {
      if (rows[row].name != child) continue;
      const QModelIndex index = _tableModel->index(int(row), voFileTableModel::kName);
      tvFileList->selectionModel()->setCurrentIndex(
          index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      tvFileList->scrollTo(index);
    }
  });
}
