#include "app/platform/HiddenFileJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <string>

#include "app/platform/PrivateTempFolder.h"
#include "common/safe_fs.h"
#include "common/secure.h"
#include "common/unique_fd.h"

namespace {

const QString kPrefix = QStringLiteral("vortel-journal-");
constexpr int kRandomDigits = 12;

std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Removes one path that a journal lists, when it is still what we made there.
bool removeListed(const std::string& path, const HiddenFileJournal::FolderRemover& removeFolder) {
  if (path.empty() || path.front() != '/' || !vortel::fs::is_hidden_sibling_name(path)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (vortel::fs::is_own_regular_file(st)) return ::unlink(path.c_str()) == 0;
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return removeFolder(path);
  return false;
}

}  // namespace

HiddenFileJournal::HiddenFileJournal() { vortel::fs::set_hidden_sibling_journal(this); }

HiddenFileJournal::~HiddenFileJournal() {
  vortel::fs::clear_hidden_sibling_journal(this);
  if (fd_ < 0) return;
  // Unlocked only once the file has gone, so that no other instance reads it meanwhile.
  ::unlink(QFile::encodeName(path_).constData());
  ::close(fd_);
}

bool HiddenFileJournal::open() {
  const QString base = PrivateTempFolder::baseFolder();
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[kRandomDigits / 2];
    if (!vortel::random_bytes(random, sizeof random)) return false;
    const QString name =
        base + "/" + kPrefix + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex());
    const QByteArray native = QFile::encodeName(name);
    const int fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // A start that came upon the file before it was locked took it for abandoned: that start
    // holds the lock until it has unlinked the file, so a file still linked once locked is ours.
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      fd_ = fd;
      path_ = name;
      return true;
    }
    ::close(fd);
  }
  return false;
}

void HiddenFileJournal::will_create(const std::string& full_path) {
  live_.insert(full_path);
  if (fd_ < 0 && !open()) return;
  // A NUL ends each name: a file name may hold a line break but never a NUL.
  if (vortel::fs::write_all(fd_, full_path.c_str(), full_path.size() + 1)) written_ = true;
}

void HiddenFileJournal::gone(const std::string& full_path) {
  live_.erase(full_path);
  // With nothing listed left the file starts again, so that it never grows with the work done.
  if (live_.empty() && written_ && ::ftruncate(fd_, 0) == 0) written_ = false;
}

int HiddenFileJournal::removeAbandoned(const FolderRemover& removeFolder) {
  static const QRegularExpression ourName(
      QRegularExpression::anchoredPattern(kPrefix + QString("[0-9a-f]{%1}").arg(kRandomDigits)));
  const QDir base(PrivateTempFolder::baseFolder());
  int removed = 0;
  for (const QString& name : base.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
    if (!ourName.match(name).hasMatch()) continue;
    const QByteArray native = QFile::encodeName(base.filePath(name));
    const vortel::fs::UniqueFd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !vortel::fs::is_own_regular_file(st)) continue;
    // A running instance holds its journal's lock until the journal has gone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const std::string listed = readAll(fd.get());
    // Whole names only: one that the kill cut short has no NUL after it, and its sibling was
    // never made.
    for (size_t at = 0, end; (end = listed.find('\0', at)) != std::string::npos; at = end + 1) {
      if (removeListed(listed.substr(at, end - at), removeFolder)) ++removed;
    }
    ::unlink(native.constData());
  }
  return removed;
}
