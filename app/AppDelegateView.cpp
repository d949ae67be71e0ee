// Viewing a file of the open archive with the desktop's application for its type, from a copy
// in the program's private temporary folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "app/AppDelegate.h"
#include "app/platform/MainQueue.h"

namespace {

// "report.pdf" gives "pdf"; "Makefile", ".profile" and "notes." give nothing.
QString extensionOf(const QString& name) {
  const QString last = name.section('/', -1);
  const int dot = last.lastIndexOf('.');
  return dot > 0 ? last.mid(dot + 1) : QString();
}

QString parentOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  return slash <= 0 ? QString("/") : path.left(slash);
}

// Makes the copy readable and writable by this user only; false when it is not a regular file
// (a link member, say), which is not opened.
bool makeOwnerOnlyFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  return ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::fchmodat(AT_FDCWD, native.constData(), 0600, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

void AppDelegate::doUserActionViewFile(const QString& name) {
  if (extensionOf(name).isEmpty()) {
    alert(getLocMsg("Unable to view file"),
          getLocMsg("This file has no file extension or type information.  Please extract the file first and then "
                    "open it manually using a suitable application."));
    return;
  }
  _multi_extract_mode = false;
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
  // A cancel left from an earlier operation must not count for this one: the sheet would clear
  // it only when its showing comes round on the main queue, possibly after the worker looked.
  _progress->reset();
  startWorker([this, source = extractionSource(), name, folder] { _doUserActionViewFile(source, name, folder); });
}

void AppDelegate::_doUserActionViewFile(const ExtractionSource& source, const QString& name, const QString& folder) {
  // An existing copy is replaced without a question; a failure is reported once, below.
  _overwrite_should_prompt = false;
  _overwrite_prompt_result = 1000;
  _failed_prompt_remember = true;
  _failed_prompt_result = 1001;
  const QString path = folder + "/" + name.section('/', -1);
  showProgress();
  bool extracted = false;
  _extraction_stopped_for_password = false;
  try {
    extracted = extractFiles(source, {name}, folder, parentOf(name));
  } catch (...) {
    _multi_extract_mode = false;
  }
  const bool cancelled = _progress->userCancelled() || _extraction_stopped_for_password;
  hideProgress();
  const bool usable = extracted && !cancelled && makeOwnerOnlyFile(path);
  MainQueue::instance().post(this, [this, path, cancelled, usable] {
    if (usable) {
      if (!_temporaryFiles.contains(path)) _temporaryFiles << path;
      openUrl(QUrl::fromLocalFile(path));
      return;
    }
    // Nothing half-done stays behind: neither a copy (a link member's link, an earlier copy of
    // the entry) nor its place in the list.
    _temporaryFiles.removeAll(path);
    _privateFolder.removeCopy(path);
    if (!cancelled) alert(getLocMsg("Error Extracting"), path);
  });
}
