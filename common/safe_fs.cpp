#include "common/safe_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace vortel::fs {
namespace {

std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A name with a NUL byte (ZIP names may hold one) would reach the system cut short at it: another
// name than the one checked and listed.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The folder part of a path, with its trailing "/"; empty for a bare name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A hidden sibling's name for mkstemp, short enough for NAME_MAX even when the final name is long.
std::string temp_template(const std::string& final_path) {
  const std::string dir = folder_of(final_path);
  return dir + "." + final_path.substr(dir.size(), 200) + ".vortel-XXXXXX";
}

}  // namespace

// The umask can only be read by setting it, which is two system calls and a race with other
// threads creating files; the program never changes it, so it is read once.
mode_t current_umask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

namespace {
// Read before main, while the program has one thread and creates no files.
[[maybe_unused]] const mode_t umask_at_start = current_umask();
}  // namespace

std::string final_link_target(const std::string& path) {
  std::string current = path;
  // As many links as the system itself follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    current = target.front() == '/' ? target : folder_of(current) + target;
  }
  return current;
}

bool is_safe_relative_path(const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || has_nul(relative)) return false;
  for (const std::string& part : split_components(relative)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

int open_folder_below(const std::string& root, const std::string& relative, bool create) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& part : split_components(relative)) {
    if (dir < 0) break;
    if (part.empty() || part == ".") continue;
    if (part == ".." || has_nul(part) || (create && ::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST)) {
      ::close(dir);
      return -1;
    }
    // O_NOFOLLOW: a symbolic link planted in the way is refused, not followed.
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  return dir;
}

bool make_dirs_below(const std::string& root, const std::string& relative) {
  const int dir = open_folder_below(root, relative, true);
  if (dir < 0) return false;
  ::close(dir);
  return true;
}

AtomicFile::AtomicFile(std::string final_path, bool in_place_when_new) : final_path_(std::move(final_path)) {
  if (has_nul(final_path_)) {
    errno = EINVAL;
    return;
  }
  if (in_place_when_new) {
    fd_ = ::open(final_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      in_place_ = true;
      return;
    }
    if (errno != EEXIST) return;
  }
  // The unnamed file is named at commit through /proc, without which it could never be named.
  static const bool can_name_unnamed = ::access("/proc/self/fd", X_OK) == 0;
  const std::string dir = folder_of(final_path_);
  if (can_name_unnamed) fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    unnamed_ = true;
    return;
  }
  std::string templ = temp_template(final_path_);
  fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd_ >= 0) temp_path_ = templ;
}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::write_all(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFile::commit(mode_t mode, bool sync, bool keep_exact_mode) {
  if (fd_ < 0) return false;
  const mode_t final_mode = keep_exact_mode ? mode : (mode & ~current_umask());
  bool ok = ::fchmod(fd_, final_mode & 07777) == 0;
  if (ok && sync) ok = ::fsync(fd_) == 0;
  if (unnamed_) {
    // Named while still open: a closed O_TMPFILE file is gone.
    ok = ok && link_into_place();
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    unnamed_ = false;
    return ok;
  }
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  if (in_place_) {
    in_place_ = false;
    if (!ok) ::unlink(final_path_.c_str());
    return ok;
  }
  if (ok) ok = ::rename(temp_path_.c_str(), final_path_.c_str()) == 0;
  if (!ok) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  return ok;
}

// A new name is linked straight to the file; an existing one is replaced by a hidden sibling
// linked to it and renamed over it, which leaves the sibling behind only if the process dies
// between the two calls.
bool AtomicFile::link_into_place() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final_path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temp_template(final_path_);
    // mkstemp's letters, without creating the file: linkat must be the one to create it.
    const int probe = ::mkostemp(name.data(), O_CLOEXEC);
    if (probe < 0) return false;
    ::close(probe);
    ::unlink(name.c_str());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(name.c_str(), final_path_.c_str()) == 0) return true;
    ::unlink(name.c_str());
    return false;
  }
  return false;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (in_place_) {
    ::unlink(final_path_.c_str());
    in_place_ = false;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace vortel::fs
