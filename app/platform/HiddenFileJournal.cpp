#include "app/platform/HiddenFileJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform/PrivateTempFolder.h"
#include "common/safe_fs.h"
#include "common/secure.h"
#include "common/unique_fd.h"
#include "kits/zip/volumes.h"

namespace {

const QString kPrefix = QStringLiteral("vortel-journal-");
constexpr int kRandomDigits = 12;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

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

bool ownRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// What a split set's hidden folder holds: volumes numbered from 1, older volumes kept aside
// ("old-1"), and while they are aside the new set's count ("unfinished-3").
bool isStagedVolumeName(const char* name) {
  if (std::strncmp(name, "old-", 4) == 0) {
    name += 4;
  } else if (std::strncmp(name, "unfinished-", 11) == 0) {
    name += 11;
  }
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

uint32_t numberAfter(const std::string& name, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (name.compare(0, length, prefix) != 0 || !isStagedVolumeName(name.c_str())) return 0;
  const std::string digits = name.substr(length);
  return digits.size() > 9 ? 0 : static_cast<uint32_t>(std::stoul(digits));
}

// A crash while a split set was put in place over an older one left some older volumes aside:
// they go back to their names, over the new volumes that had taken them, so that the older set
// is whole again rather than mixed with the new one.
void restoreOlderVolumes(int dir, const std::string& folder) {
  const std::string target = vortel::fs::hidden_sibling_target(folder);
  if (target.empty()) return;
  std::vector<std::string> names;
  uint32_t count = 0;
  const int listing = ::dup(dir);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return;
  }
  // A copy of the descriptor shares its position with every other copy.
  ::rewinddir(entries);
  while (const dirent* e = ::readdir(entries)) {
    names.emplace_back(e->d_name);
    if (const uint32_t n = numberAfter(e->d_name, "unfinished-")) count = n;
  }
  ::closedir(entries);
  if (count == 0) return;
  for (const std::string& name : names) {
    const uint32_t volume = numberAfter(name, "old-");
    struct stat st {};
    if (volume == 0 || volume > count || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !ownRegularFile(st)) {
      continue;
    }
    // The last volume carries the set's own name; the others are numbered from it.
    const std::string home = volume == count ? target : vortel::zip::split_volume_name(target, volume - 1);
    ::renameat(dir, name.c_str(), AT_FDCWD, home.c_str());
  }
}

// Removes the staged volumes in our own hidden folder, then the folder if nothing else is in it.
bool removeStagingFolder(const std::string& path) {
  const vortel::fs::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  restoreOlderVolumes(dir.get(), path);
  const int listing = ::dup(dir.get());
  if (listing < 0) return false;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return false;
  }
  ::rewinddir(entries);
  while (const dirent* e = ::readdir(entries)) {
    struct stat inside {};
    if (isStagedVolumeName(e->d_name) && ::fstatat(dir.get(), e->d_name, &inside, AT_SYMLINK_NOFOLLOW) == 0 &&
        ownRegularFile(inside)) {
      ::unlinkat(dir.get(), e->d_name, 0);
    }
  }
  ::closedir(entries);
  return ::rmdir(path.c_str()) == 0;
}

// Removes one path that a journal lists, when it is still what we made there.
bool removeListed(const std::string& path) {
  if (path.empty() || path.front() != '/' || !vortel::fs::is_hidden_sibling_name(path)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (ownRegularFile(st)) return ::unlink(path.c_str()) == 0;
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return removeStagingFolder(path);
  return false;
}

}  // namespace

HiddenFileJournal::HiddenFileJournal() {
  removeAbandoned();
  vortel::fs::set_hidden_sibling_journal(this);
}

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
  if (writeAll(fd_, full_path.c_str(), full_path.size() + 1)) written_ = true;
}

void HiddenFileJournal::gone(const std::string& full_path) {
  live_.erase(full_path);
  // With nothing listed left the file starts again, so that it never grows with the work done.
  if (live_.empty() && written_ && ::ftruncate(fd_, 0) == 0) written_ = false;
}

int HiddenFileJournal::removeAbandoned() {
  static const QRegularExpression ourName(
      QRegularExpression::anchoredPattern(kPrefix + QString("[0-9a-f]{%1}").arg(kRandomDigits)));
  const QDir base(PrivateTempFolder::baseFolder());
  int removed = 0;
  for (const QString& name : base.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
    if (!ourName.match(name).hasMatch()) continue;
    const QByteArray native = QFile::encodeName(base.filePath(name));
    const vortel::fs::UniqueFd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !ownRegularFile(st)) continue;
    // A running instance holds its journal's lock until the journal has gone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const std::string listed = readAll(fd.get());
    // Whole names only: one that the kill cut short has no NUL after it, and its sibling was
    // never made.
    for (size_t at = 0, end; (end = listed.find('\0', at)) != std::string::npos; at = end + 1) {
      if (removeListed(listed.substr(at, end - at))) ++removed;
    }
    ::unlink(native.constData());
  }
  return removed;
}
