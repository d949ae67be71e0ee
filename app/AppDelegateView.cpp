// Viewing a file of the open archive with the desktop's application for its type, from a copy
// in the program's private temporary folder.
#include <QFileInfo>

#include "app/AppDelegate.h"
#include "app/ExtractionOperation.h"

namespace {

// "report.pdf" gives "pdf"; "Makefile", ".profile" and "notes." give nothing.
QString extensionOf(const QString& name) {
  const QString last = name.section('/', -1);
  const int dot = last.lastIndexOf('.');
  return dot > 0 ? last.mid(dot + 1) : QString();
}

}  // namespace

void AppDelegate::doUserActionViewFile(const QString& name) {
  if (extensionOf(name).isEmpty()) {
    alert(getLocMsg("Unable to view file"),
          getLocMsg("This file has no file extension or type information.  Please extract the file first and then "
                    "open it manually using a suitable application."));
    return;
  }
  // Each entry has a folder of its own, so that entries of the same name never share a copy,
  // and viewing one entry again replaces its copy.
  const QString key = _currentArchive + '\n' + name;
  QString folder = _viewFolders.value(key);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = _privateFolder.makeSubfolder("view");
    if (folder.isEmpty()) {
      alert(getLocMsg("Error Extracting"), name.section('/', -1));
      return;
    }
    _viewFolders.insert(key, folder);
  }
  startOperation(std::make_unique<ExtractionOperation>(*this, ExtractionOperation::Purpose::view, extractionSource(),
                                                       QStringList{name}, folder, QString()));
}

void AppDelegate::copyForViewingDone(const QString& path, bool usable, bool stopped) {
  if (usable) {
    if (!_temporaryFiles.contains(path)) _temporaryFiles << path;
    openUrl(QUrl::fromLocalFile(path));
    return;
  }
  // Nothing half-done stays behind: neither a copy (a link member's link, an earlier copy of
  // the entry) nor its place in the list.
  _temporaryFiles.removeAll(path);
  _privateFolder.removeCopy(path);
  if (!stopped) alert(getLocMsg("Error Extracting"), path);
}
