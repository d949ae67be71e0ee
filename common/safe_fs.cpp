#include "common/safe_fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/secure.h"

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

std::atomic<bool> portable_only{false};

// openat2 is missing before Linux 5.6 and may be refused by a sandbox's system-call filter; once
// seen missing, it is not tried again.
std::atomic<bool> openat2_missing{false};

bool openat2_missing_error(int error) { return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG; }

bool has_forbidden_component(const std::string& relative) {
  if (has_nul(relative)) return true;
  for (const std::string& part : split_components(relative)) {
    if (part == "..") return true;
  }
  return false;
}

// One call that resolves the whole path below `dir` and refuses any link on the way or at its
// end, and any climb out. Invalid with errno EAGAIN when the caller must walk instead.
UniqueFd open_beneath(int dir, const std::string& relative, int flags) {
  if (portable_only || openat2_missing) {
    errno = EAGAIN;
    return UniqueFd();
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, dir, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  const int error = errno;
  if (openat2_missing_error(error)) {
    openat2_missing = true;
    errno = EAGAIN;
  }
  // EAGAIN also comes when a rename elsewhere raced the lookup: the walk does not mind.
  return UniqueFd();
}

// The portable way: one component at a time from `dir`, each opened without following a link.
UniqueFd walk_folders(UniqueFd dir, const std::string& relative, bool create,
                      const std::function<void(const std::string&)>& made) {
  size_t start = 0;
  while (dir.valid() && start <= relative.size()) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (create) {
      if (::mkdirat(dir.get(), part.c_str(), 0777) == 0) {
        if (made) made(relative.substr(0, slash));
      } else if (errno != EEXIST) {
        return UniqueFd();
      }
    }
    dir = UniqueFd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

// Naming an open file by AT_EMPTY_PATH spares the walk through /proc; kernels before 6.10 allow
// it only with CAP_DAC_READ_SEARCH and say ENOENT, as they do for a missing folder, so it is given
// up only once the way through /proc has worked where it failed.
std::atomic<bool> empty_path_link_refused{false};

bool link_open_file(int fd, const std::string& name) {
  if (!empty_path_link_refused) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  empty_path_link_refused = true;
  return true;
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

void force_portable_fallback(bool on) { portable_only = on; }

namespace {

constexpr char kHiddenMark[] = ".vortel-";
constexpr size_t kHiddenRandomDigits = 12;

std::mutex journal_mutex;
HiddenSiblingJournal* journal = nullptr;  // guarded by journal_mutex
// Read without the lock, so that a process without a journal pays nothing.
std::atomic<bool> journal_set{false};

// The journal needs names that still hold after the working folder changes.
std::string full_path_of(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + name : name;
}

template <typename Call>
void tell_journal(const std::string& name, Call call) {
  if (!journal_set || name.empty()) return;
  const int saved = errno;  // callers report the failure that came before
  {
    std::lock_guard lock(journal_mutex);
    if (journal) call(*journal, full_path_of(name));
  }
  errno = saved;
}

}  // namespace

void set_hidden_sibling_journal(HiddenSiblingJournal* j) {
  std::lock_guard lock(journal_mutex);
  journal = j;
  journal_set = j != nullptr;
}

void clear_hidden_sibling_journal(HiddenSiblingJournal* j) {
  std::lock_guard lock(journal_mutex);
  if (journal != j) return;
  journal = nullptr;
  journal_set = false;
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string hidden_link_name(const std::string& path) {
  unsigned char random[kHiddenRandomDigits / 2];
  if (!vortel::random_bytes(random, sizeof random)) return {};
  char suffix[kHiddenRandomDigits + 1];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                random[4], random[5]);
  const std::string dir = folder_of(path);
  return dir + "." + path.substr(dir.size(), 200) + kHiddenMark + suffix;
}

std::string hidden_sibling(const std::string& path) {
  std::string name = hidden_link_name(path);
  tell_journal(name, [](HiddenSiblingJournal& j, const std::string& full) { j.will_create(full); });
  return name;
}

void hidden_sibling_gone(const std::string& name) {
  tell_journal(name, [](HiddenSiblingJournal& j, const std::string& full) { j.gone(full); });
}

void remove_hidden_sibling(const std::string& name) {
  ::unlink(name.c_str());
  hidden_sibling_gone(name);
}

bool is_hidden_sibling_name(const std::string& path) {
  const std::string base = path.substr(path.rfind('/') + 1);
  const size_t tail = sizeof kHiddenMark - 1 + kHiddenRandomDigits;
  // A dot, at least one character of the name it hides, the mark and the digits.
  if (base.size() < 2 + tail || base.front() != '.') return false;
  if (base.compare(base.size() - tail, sizeof kHiddenMark - 1, kHiddenMark) != 0) return false;
  return std::all_of(base.end() - kHiddenRandomDigits, base.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hidden_sibling_target(const std::string& hidden) {
  if (!is_hidden_sibling_name(hidden)) return {};
  const size_t slash = hidden.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t tail = sizeof kHiddenMark - 1 + kHiddenRandomDigits;
  const std::string name = hidden.substr(start + 1, hidden.size() - start - 1 - tail);
  // Names are cut at 200 bytes in the hidden one: a name of that length may have been longer.
  if (name.size() >= 200) return {};
  return hidden.substr(0, start) + name;
}

UniqueFd create_hidden_sibling(const std::string& path, std::string& created) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = hidden_sibling(path);
    if (name.empty()) break;
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) {
      created = std::move(name);
      return fd;
    }
    const bool taken = errno == EEXIST;
    hidden_sibling_gone(name);
    if (!taken) break;
  }
  return UniqueFd();
}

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

UniqueFd open_folder_below(const std::string& root, const std::string& relative, bool create,
                           const std::function<void(const std::string&)>& made) {
  if (has_forbidden_component(relative)) {
    errno = EINVAL;
    return UniqueFd();
  }
  UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return top;
  UniqueFd dir = open_beneath(top.get(), relative, O_RDONLY | O_DIRECTORY);
  // A missing folder is made by the walk, which knows which ones it made.
  if (dir.valid() || (errno != EAGAIN && !(create && errno == ENOENT))) return dir;
  return walk_folders(std::move(top), relative, create, made);
}

UniqueFd open_below(const std::string& root, const std::string& relative, int flags) {
  if (relative.empty() || has_forbidden_component(relative)) {
    errno = EINVAL;
    return UniqueFd();
  }
  UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return top;
  UniqueFd fd = open_beneath(top.get(), relative, flags);
  if (fd.valid() || errno != EAGAIN) return fd;
  const size_t slash = relative.rfind('/');
  const UniqueFd dir = slash == std::string::npos
                           ? std::move(top)
                           : walk_folders(std::move(top), relative.substr(0, slash), false, {});
  if (!dir.valid()) return UniqueFd();
  return UniqueFd(::openat(dir.get(), relative.c_str() + (slash == std::string::npos ? 0 : slash + 1),
                           flags | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool make_dirs_below(const std::string& root, const std::string& relative) {
  return open_folder_below(root, relative, true).valid();
}

AtomicFile::AtomicFile(std::string final_path, bool in_place_when_new, uint64_t expected_size)
    : final_path_(std::move(final_path)) {
  if (has_nul(final_path_)) {
    errno = EINVAL;
    return;
  }
  // The unnamed file may have to be named through /proc at commit, without which it never could.
  static const bool can_name_unnamed = ::access("/proc/self/fd", X_OK) == 0;
  const bool small_and_new = in_place_when_new && expected_size <= kSmallFile;
  if (can_name_unnamed && !portable_only && !small_and_new) {
    const std::string dir = folder_of(final_path_);
    // Nobody else can reach a file without a name, so it may be made with the usual mode at once,
    // which commit then need not change.
    fd_.reset(::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd_.valid()) {
      unnamed_ = true;
      return;
    }
  }
  if (in_place_when_new) {
    fd_.reset(::open(final_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_.valid()) {
      in_place_ = true;
      return;
    }
    if (errno != EEXIST) return;
  }
  fd_ = create_hidden_sibling(final_path_, temp_path_);
}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::write_all(const void* data, size_t size) {
  return fd_.valid() && vortel::fs::write_all(fd_.get(), data, size);
}

bool AtomicFile::commit(mode_t mode, bool sync, bool keep_exact_mode) {
  if (!fd_.valid()) return false;
  const mode_t final_mode = (keep_exact_mode ? mode : (mode & ~current_umask())) & 07777;
  // fchmod writes the inode even when nothing changes; a look first is cheaper.
  struct stat st {};
  bool ok = (::fstat(fd_.get(), &st) == 0 && (st.st_mode & 07777) == final_mode) ||
            ::fchmod(fd_.get(), final_mode) == 0;
  if (ok && sync) ok = ::fsync(fd_.get()) == 0;
  if (unnamed_) {
    // Named while still open: a closed O_TMPFILE file is gone.
    ok = ok && link_into_place();
    ok = fd_.close() && ok;
    unnamed_ = false;
    return ok;
  }
  ok = fd_.close() && ok;
  if (in_place_) {
    in_place_ = false;
    if (!ok) ::unlink(final_path_.c_str());
    return ok;
  }
  if (ok) ok = ::rename(temp_path_.c_str(), final_path_.c_str()) == 0;
  if (!ok) ::unlink(temp_path_.c_str());
  hidden_sibling_gone(temp_path_);
  temp_path_.clear();
  return ok;
}

// A new name is linked straight to the file; an existing one is replaced by a hidden sibling
// linked to it and renamed over it, which leaves the sibling behind only if the process dies
// between the two calls.
bool AtomicFile::link_into_place() {
  if (link_open_file(fd_.get(), final_path_)) return true;
  if (errno != EEXIST) return false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = hidden_sibling(final_path_);
    if (name.empty()) return false;
    if (!link_open_file(fd_.get(), name)) {
      const bool taken = errno == EEXIST;
      hidden_sibling_gone(name);
      if (taken) continue;
      return false;
    }
    const bool renamed = ::rename(name.c_str(), final_path_.c_str()) == 0;
    if (!renamed) ::unlink(name.c_str());
    hidden_sibling_gone(name);
    return renamed;
  }
  return false;
}

void AtomicFile::discard() {
  fd_.reset();
  if (in_place_) {
    ::unlink(final_path_.c_str());
    in_place_ = false;
  }
  if (!temp_path_.empty()) {
    remove_hidden_sibling(temp_path_);
    temp_path_.clear();
  }
}

}  // namespace vortel::fs
