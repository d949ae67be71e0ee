#include "app/platform/PrivateTempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {

// The base folder: the session's runtime folder, which only this user can enter and which the
// session removes at logout, or else the system's temporary folder.
QString baseFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

// A new folder `parent`/`prefix`XXXXXX with mode 0700, or empty.
QString makeUnique(const QString& parent, const QString& prefix) {
  QByteArray pattern = QFile::encodeName(parent + "/" + prefix + "XXXXXX");
  if (!::mkdtemp(pattern.data())) return QString();
  return QFile::decodeName(pattern);
}

// Our own real folder, closed to others: not a link, not someone else's, mode 0700.
bool isPrivateFolder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

}  // namespace

PrivateTempFolder::~PrivateTempFolder() { remove(); }

QString PrivateTempFolder::path() {
  if (!path_.isEmpty() && isPrivateFolder(path_)) return path_;
  path_ = makeUnique(baseFolder(), "vortel-");
  return path_;
}

QString PrivateTempFolder::makeSubfolder(const QString& prefix) {
  const QString parent = path();
  return parent.isEmpty() ? QString() : makeUnique(parent, prefix + "-");
}

bool PrivateTempFolder::isSubfolder(const QString& path) const {
  return !path_.isEmpty() && path.startsWith(path_ + "/") && !path.mid(path_.size() + 1).contains('/');
}

void PrivateTempFolder::removeCopy(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
  const QString holder = QFileInfo(path).path();
  if (isSubfolder(holder)) ::rmdir(QFile::encodeName(holder).constData());
}

void PrivateTempFolder::remove() {
  if (path_.isEmpty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path_).toStdString()), ignored);
  path_.clear();
}
