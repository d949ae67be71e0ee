// Viewing a file of the open archive with the desktop's application for its type, from a copy
// in the program's private temporary folder.
#include <QFileInfo>

#include "app/AppDelegate.h"
#include "app/ExtractionOperation.h"
#include "app/MessageFormat.h"
#include "app/voSuperFileList.h"

void AppDelegate::doUserActionViewFile(const QString& name) {
  // Reached from the table's keys and double-clicks, which no sheet blocks during a drag's copies.
  if (workerRunning()) {
    sayBusy();
    return;
  }
  // Each entry has a folder of its own, so that entries of the same name never share a copy,
  // and viewing one entry again replaces its copy.
  const QString key = session._currentArchive + '\n' + name;
  QString folder = session._viewFolders.value(key);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = _privateFolder.makeSubfolder("view");
    if (folder.isEmpty()) {
      alert(getLocMsg("Error Extracting"), copyFailure(name, _privateFolder.error()));
      return;
    }
    session._viewFolders.insert(key, folder);
  }
  startOperation(std::make_unique<ExtractionOperation>(*this, ExtractionOperation::Purpose::view, extractionSource(),
                                                       QStringList{name}, folder, QString()));
}

QString AppDelegate::copyFailure(const QString& name, const QString& reason) {
  if (reason.isEmpty()) return name.section('/', -1);
  return formatMessage(getLocMsg("The file “%@” could not be copied: %@"), {name.section('/', -1), reason});
}

void AppDelegate::copyForViewingDone(const QString& name, const QString& path, bool usable, bool stopped,
                                     const vo_failure& failure) {
  if (usable && _hlp.viewingType(path).isNull()) {
    // Neither its name nor its content says what it is: no application would know it either.
    _privateFolder.removeCopy(path);
    alert(getLocMsg("Unable to view file"),
          getLocMsg("This file has no file extension or type information.  Please extract the file first and then "
                    "open it manually using a suitable application."));
    return;
  }
  if (usable) {
    if (!session._temporaryFiles.contains(path)) session._temporaryFiles << path;
    openForViewing(path, [this, path] {
      // Nothing opened it: the copy would only stay behind.
      session._temporaryFiles.removeAll(path);
      _privateFolder.removeCopy(path);
      alert(getLocMsg("Unable to view file"),
            formatMessage(getLocMsg("No application could open “%@”."), {path.section('/', -1)}));
    });
    return;
  }
  // Nothing half-done stays behind: neither a copy (a link member's link, an earlier copy of
  // the entry) nor its place in the list.
  session._temporaryFiles.removeAll(path);
  _privateFolder.removeCopy(path);
  if (stopped) return;
  const QVariantMap* info = session._files->getUserDataForFile(name);
  const uint64_t size = info ? info->value("size").toULongLong() : 0;
  // The copy's path is private and gone by now: the entry's name and the reason say more.
  QString reason = PrivateTempFolder::shortOfSpace(path.section('/', 0, -2), size);
  if (reason.isEmpty() && failure.kind != vo_failure_kind::none) reason = failureReasonText(failure);
  alert(getLocMsg("Error Extracting"), copyFailure(name, reason));
}
