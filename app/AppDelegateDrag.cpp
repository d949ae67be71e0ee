// Dragging rows of the main table out to other programs. From the start of the drag the rows
// are copied into a hidden folder inside a fresh folder of the private temporary folder, and the
// drag names, from its start, the places in that fresh folder where the copies will appear:
// some targets decide by those names while the pointer moves. Each copy is moved up to its
// place once all are whole, when a target waits for them after the drop, so that no target is
// handed a file that is still being written. A target that saves directly names a folder
// instead, and the rows are extracted there after the drop.
#include <sys/stat.h>

#include <QEventLoop>
#include <QPointer>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/AppDelegate.h"
#include "app/ExtractionOperation.h"
#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"
#include "app/voDragOutData.h"
#include "app/voFileTable.h"
#include "app/voFileTableModel.h"

namespace {

bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(native::toBytes(path).constData(), &st) == 0;
}

// Where the copies are written inside the drag's folder: hidden, and the same for every drag.
const QString kStaging = QStringLiteral(".partial");

}  // namespace

// The copies of one drag, and what is needed to extract its rows elsewhere.
struct AppDelegate::DropCopy {
  ExtractionSource source;
  QStringList names;
  QString base;
  uint64_t serial = 0;
  QString folder;  // empty when it could not be made
  QString folderError;
  std::shared_ptr<ExtractionOperation> operation;
  bool discarded = false;

  QString staging() const { return folder + "/" + kStaging; }
  // Where the copy of `name` appears once whole.
  QString placeOf(const QString& name) const { return folder + "/" + name.section('/', -1); }
};

void AppDelegate::makeTableDragSource() {
  auto* table = dynamic_cast<voFileTable*>(outlets.tvFileList.data());
  if (!table) return;
  table->setDragEnabled(true);
  table->dragData = [this](const QList<int>& rows) { return dragDataForRows(rows); };
}

voDragOutData* AppDelegate::dragDataForRows(const QList<int>& rows) {
  QStringList names;
  for (int row : rows) {
    if (row < 0 || row >= outlets._tableModel->rowCount()) continue;
    const QString name = outlets._tableModel->rows()[row].name;
    if (name != QLatin1String("..")) names << rowPath(name);
  }
  if (names.isEmpty() || !session._archive) return nullptr;
  // One operation at a time: the copies could not begin now.
  if (workerRunning()) {
    sayBusy();
    return nullptr;
  }
  auto copy = std::make_shared<DropCopy>();
  copy->source = extractionSource();
  copy->names = names;
  copy->base = session._currentPath;
  copy->serial = session._open_serial;
  copy->folder = _privateFolder.makeSubfolder("drop");
  copy->folderError = _privateFolder.error();
  if (!copy->folder.isEmpty() && ::mkdir(native::toBytes(copy->staging()).constData(), 0700) != 0) {
    copy->folderError = QString::fromLocal8Bit(std::strerror(errno));
    _privateFolder.removeCopy(copy->folder);
    copy->folder.clear();
  }
  voDragOutActions actions;
  if (!copy->folder.isEmpty()) {
    copy->operation = std::make_shared<ExtractionOperation>(*this, ExtractionOperation::Purpose::drop, copy->source,
                                                            names, copy->staging(), copy->base);
    startOperation(copy->operation);
    for (const QString& name : names) actions.plannedUrls << native::toUrl(copy->placeOf(name));
  }
  actions.finishCopies = [this, copy](const QObject* requester) { return finishDropCopy(copy, requester); };
  actions.dropCopies = [this, copy](bool targetGaveUp) { discardDropCopy(*copy, targetGaveUp); };
  if (directSaveDestination) {
    // Several rows go into the folder of the name the target gives for the first.
    actions.suggestedName = names.first().section('/', -1);
    actions.directSaveDestination = directSaveDestination;
    actions.saveInto = [this, copy](const QString& folder) { return saveDropInto(copy, folder); };
  }
  return new voDragOutData(std::move(actions));
}

QList<QUrl> AppDelegate::finishDropCopy(std::shared_ptr<DropCopy> copy, const QObject* requester) {
  if (!copy->operation) {
    alert(getLocMsg("Error Extracting"), copyFailure(copy->names.value(0), copy->folderError));
    return {};
  }
  const std::shared_ptr<ExtractionOperation> operation = copy->operation;
  // The drag has ended: what is left shows on the sheet, and its questions may be asked.
  operation->release();
  operation->revealProgress();
  // Until the copies are whole, or the target stops waiting for them: then they stop at once.
  const QPointer<const QObject> waiting(requester);
  if (operation->running()) {
    QEventLoop loop;
    QObject::connect(operation.get(), &Operation::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QObject::connect(requester, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (operation->running() && waiting) loop.exec();
  }
  if (!waiting) {
    discardDropCopy(*copy, true);
    return {};
  }
  _work._runner.finish(operation);
  QList<QUrl> urls;
  if (!operation->stoppedByUser() && session._open_serial == copy->serial && !_closing) {
    // The rows themselves, each a file, or a folder with what was extracted below it, moved
    // to the place the drag named.
    for (const QString& name : copy->names) {
      const QString made = copy->staging() + "/" + name.section('/', -1);
      const QString place = copy->placeOf(name);
      if (existsNoFollow(made) &&
          std::rename(native::toBytes(made).constData(), native::toBytes(place).constData()) == 0) {
        urls << native::toUrl(place);
      }
    }
  }
  _privateFolder.removeCopy(copy->staging());
  if (urls.isEmpty()) {
    copy->discarded = true;
    _privateFolder.removeCopy(copy->folder);
    return {};
  }
  // A target may read its files long after the drop: they stay until quit.
  if (!session._temporaryFiles.contains(copy->folder)) session._temporaryFiles << copy->folder;
  return urls;
}

void AppDelegate::discardDropCopy(DropCopy& copy, bool targetGaveUp) {
  if (copy.discarded) return;
  copy.discarded = true;
  const std::shared_ptr<ExtractionOperation> operation = copy.operation;
  const bool stoppedByUser = operation && operation->stoppedByUser();
  session._temporaryFiles.removeAll(copy.folder);
  if (operation) {
    operation->abandon();
    // The worker may still be writing into the folder: it goes once the worker has ended.
    const QString folder = copy.folder;
    QObject::connect(
        operation.get(), &Operation::finished, this, [this, folder] { _privateFolder.removeCopy(folder); },
        Qt::QueuedConnection);
    if (!operation->running()) _privateFolder.removeCopy(folder);
  }
  if (targetGaveUp && !stoppedByUser && operation) {
    alert(getLocMsg("Error Extracting"),
          getLocMsg("The place you dropped on stopped waiting before the file was ready."));
  }
}

bool AppDelegate::saveDropInto(const std::shared_ptr<DropCopy>& copy, const QString& folder) {
  if (session._open_serial != copy->serial || _closing) return false;
  // The target waits for the answer: the extraction begins once it has it.
  MainQueue::instance().post(this, [this, copy, folder] {
    discardDropCopy(*copy, false);
    if (session._open_serial != copy->serial || _closing) return;
    // The copies stop first; the extraction follows them, and nothing else starts between.
    auto extraction = std::make_shared<ExtractionOperation>(*this, ExtractionOperation::Purpose::extract,
                                                            copy->source, copy->names, folder, copy->base);
    if (!_work._runner.startNext(std::move(extraction))) alert(getLocMsg("Nothing was extracted"), busyWord());
  });
  return true;
}
