#include "app/platform/PrivateTempFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

const QString kPrefix = QStringLiteral("vortel-");
// Made inside a folder only once its owner holds the folder's lock: a folder without it is
// either just being made or was made by a version that took no lock, and is left alone.
const char kLockMark[] = ".lock";

QString systemWords(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

// Locks the folder for as long as the answered descriptor stays open, then marks it as locked;
// -1 when the filesystem has no such locks (the folder is then never taken for abandoned).
int lockFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  const int mark = ::openat(fd, kLockMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (mark >= 0) ::close(mark);
  return fd;
}

void removeTree(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

}  // namespace

PrivateTempFolder::PrivateTempFolder() { removeAbandoned(); }

// Taken as it is: QDir::tempPath() answers an empty path for a $TMPDIR that does not exist, which
// would put the folder in /.
QString PrivateTempFolder::baseFolder() {
  const QString tmpdir = qEnvironmentVariable("TMPDIR");
  return tmpdir.isEmpty() ? QStringLiteral("/tmp") : tmpdir;
}

PrivateTempFolder::~PrivateTempFolder() { remove(); }

QString PrivateTempFolder::path() {
  if (!path_.isEmpty() && isPrivateFolder(path_)) return path_;
  // Gone, or no longer ours: whatever has the name now is left alone.
  path_.clear();
  remove();
  path_ = makeUnique(baseFolder(), kPrefix);
  error_ = path_.isEmpty() ? systemWords(errno) : QString();
  if (!path_.isEmpty()) lock_ = lockFolder(path_);
  return path_;
}

QString PrivateTempFolder::makeSubfolder(const QString& prefix) {
  const QString parent = path();
  if (parent.isEmpty()) return QString();
  const QString folder = makeUnique(parent, prefix + "-");
  error_ = folder.isEmpty() ? systemWords(errno) : QString();
  return folder;
}

bool PrivateTempFolder::isSubfolder(const QString& path) const {
  return !path_.isEmpty() && path.startsWith(path_ + "/") && !path.mid(path_.size() + 1).contains('/');
}

void PrivateTempFolder::removeCopy(const QString& path) {
  removeTree(path);
  const QString holder = QFileInfo(path).path();
  if (isSubfolder(holder)) ::rmdir(QFile::encodeName(holder).constData());
}

void PrivateTempFolder::remove() {
  if (!path_.isEmpty()) removeTree(path_);
  path_.clear();
  // Unlocked only once the folder has gone, so that no other instance starts removing it too.
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

bool PrivateTempFolder::makeOwnerOnly(const QString& path) {
  const auto ownerOnly = [](const std::filesystem::path& item) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    return ::fchmodat(AT_FDCWD, item.c_str(), st.st_mode & 0700, AT_SYMLINK_NOFOLLOW) == 0;
  };
  const std::filesystem::path top(QFile::encodeName(path).toStdString());
  bool ok = ownerOnly(top);
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(top, error))) return ok;
  // The iterator does not descend through links to folders.
  for (std::filesystem::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    ok = ownerOnly(it->path()) && ok;
  }
  return ok && !error;
}

QString PrivateTempFolder::shortOfSpace(const QString& folder, uint64_t bytes) {
  struct statvfs fs {};
  if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return QString();
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return available < bytes ? systemWords(ENOSPC) : QString();
}

int PrivateTempFolder::removeAbandoned() {
  static const QRegularExpression ourName(QRegularExpression::anchoredPattern(kPrefix + "[A-Za-z0-9]{6}"));
  const QDir base(baseFolder());
  int removed = 0;
  for (const QString& name : base.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    const QString folder = base.filePath(name);
    struct stat mark {};
    if (!ourName.match(name).hasMatch() || !isPrivateFolder(folder) ||
        ::lstat(QFile::encodeName(folder + "/" + kLockMark).constData(), &mark) != 0 || !S_ISREG(mark.st_mode)) {
      continue;
    }
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Its owner holds the lock until the folder has gone.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      removeTree(folder);
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}
