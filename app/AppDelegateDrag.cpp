// Dragging rows of the main table out to other programs: the entries are extracted into a
// fresh folder of the private temporary folder when the drop target asks for the files.
#include <sys/stat.h>

#include <QFile>

#include "app/AppDelegate.h"
#include "app/ExtractionOperation.h"
#include "app/voFileTableModel.h"
#include "app/voDragOutData.h"
#include "app/voFileTable.h"

namespace {

bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

void AppDelegate::makeTableDragSource() {
  auto* table = dynamic_cast<voFileTable*>(tvFileList.data());
  if (!table) return;
  table->setDragEnabled(true);
  table->dragData = [this](const QList<int>& rows) { return dragDataForRows(rows); };
}

voDragOutData* AppDelegate::dragDataForRows(const QList<int>& rows) {
  QStringList names;
  for (int row : rows) {
    if (row < 0 || row >= _tableModel->rowCount()) continue;
    const QString name = _tableModel->rows()[row].name;
    if (name != QLatin1String("..")) names << rowPath(name);
  }
  if (names.isEmpty() || !_archive) return nullptr;
  return new voDragOutData(
      [this, source = extractionSource(), names, base = _currentPath, serial = _open_serial.load()] {
        return extractForDrop(source, names, base, serial);
      },
      [this] { alert(getLocMsg("Error Extracting"), getLocMsg("Vortel was unable to load this file (a).")); });
}

QList<QUrl> AppDelegate::extractForDrop(const ExtractionSource& source, const QStringList& names, const QString& base,
                                        uint64_t serial) {
  waitForWorker();
  // The archive the rows came from has been closed since.
  if (_open_serial != serial || _closing) return {};
  const QString folder = _privateFolder.makeSubfolder("drop");
  if (folder.isEmpty()) {
    alert(getLocMsg("Error Extracting"), getLocMsg("Vortel was unable to load this file (a)."));
    return {};
  }
  // Kept here too: another operation may take the window's place once this one has ended.
  const auto drop =
      std::make_shared<ExtractionOperation>(*this, ExtractionOperation::Purpose::drop, source, names, folder, base);
  startOperation(drop);
  drop->wait();
  if (drop->stoppedByUser()) {
    _privateFolder.removeCopy(folder);
    return {};
  }
  _temporaryFiles << folder;
  // The rows themselves: a file, or a folder with what was extracted below it.
  QList<QUrl> urls;
  for (const QString& name : names) {
    const QString path = folder + "/" + name.section('/', -1);
    if (existsNoFollow(path)) urls << QUrl::fromLocalFile(path);
  }
  return urls;
}
