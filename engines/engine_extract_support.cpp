#include "engines/engine_extract_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/secure.h"

namespace vortel::extract {
namespace {

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

const timespec kLeaveAccessTime{0, UTIME_OMIT};

bool is_noop(const std::string& part) { return part.empty() || part == "."; }

timespec to_timespec(int64_t seconds, long nanos) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = nanos >= 0 && nanos < 1000000000 ? nanos : 0;
  return t;
}

// Walks `parts` from the folder `dir` (which it takes over), one real folder at a time.
int open_folders(int dir, const std::vector<std::string>& parts, size_t count) {
  for (size_t i = 0; i < count && dir >= 0; ++i) {
    if (is_noop(parts[i])) continue;
    const int next =
        parts[i] == ".." ? -1 : ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  return dir;
}

// The destination alone in its own folder: the strictest placement.
Placement own_folder(const std::string& destination) {
  Placement placement;
  const size_t slash = destination.rfind('/');
  placement.root = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
  placement.relative = slash == std::string::npos ? destination : destination.substr(slash + 1);
  return placement;
}

Placement place_below(const std::string& destination, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string prefix = root == "/" ? root : root + "/";
  if (destination.size() <= prefix.size() || destination.compare(0, prefix.size(), prefix) != 0) {
    return own_folder(destination);
  }
  Placement placement;
  placement.root = root;
  placement.relative = destination.substr(prefix.size());
  const std::vector<std::string> parts = split(placement.relative);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "..") return own_folder(destination);
    if (!is_noop(parts[i])) ++placement.folder_depth;
  }
  return placement;
}

}  // namespace

Placement place_member(const std::string& destination, const std::string& listed_path, const std::string& chosen_root) {
  if (!chosen_root.empty()) return place_below(destination, chosen_root);
  const std::vector<std::string> dest = split(destination);
  const std::vector<std::string> member = split(listed_path.empty() || listed_path[0] != '/' ? listed_path
                                                                                             : listed_path.substr(1));
  size_t shared = 0;
  while (shared < member.size() && shared < dest.size() &&
         member[member.size() - 1 - shared] == dest[dest.size() - 1 - shared]) {
    ++shared;
  }
  Placement placement;
  for (size_t i = 0; i + shared < dest.size(); ++i) placement.root += (i ? "/" : "") + dest[i];
  if (placement.root.empty()) placement.root = destination.empty() || destination[0] != '/' ? "." : "/";
  for (size_t i = member.size() - shared; i < member.size(); ++i) {
    placement.relative += (placement.relative.empty() ? "" : "/") + member[i];
    if (i + 1 < member.size() && !is_noop(member[i])) ++placement.folder_depth;
  }
  return placement;
}

bool link_target_stays_inside(const Placement& placement, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  int climbs = 0;
  bool descended = false;
  for (const std::string& part : split(target)) {
    if (is_noop(part)) continue;
    if (part == "..") {
      if (descended) return false;
      ++climbs;
    } else {
      descended = true;
    }
  }
  return climbs <= placement.folder_depth;
}

bool is_inside_relative(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  for (const std::string& part : split(path)) {
    if (part == "..") return false;
  }
  return true;
}

namespace {

// A hidden name beside `name` for something put in place by rename; empty when no random bytes.
std::string temporary_sibling_name(const std::string& name) {
  unsigned char random[6];
  if (!vortel::random_bytes(random, sizeof random)) return {};
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                random[4], random[5]);
  return "." + name.substr(0, 200) + ".vortel-" + suffix;
}

}  // namespace

bool create_symlink(const Placement& placement, const std::string& target, int64_t mtime, long mtime_nsec) {
  const std::vector<std::string> parts = split(placement.relative);
  if (parts.empty() || is_noop(parts.back())) return false;
  const int root = ::open(placement.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return false;
  const int dir = open_folders(root, parts, parts.size() - 1);
  if (dir < 0) return false;
  const std::string& name = parts.back();
  bool ok = false;
  for (int attempt = 0; attempt < 16 && !ok; ++attempt) {
    const std::string temp = temporary_sibling_name(name);
    if (temp.empty()) break;
    if (::symlinkat(target.c_str(), dir, temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    const timespec times[2] = {kLeaveAccessTime, to_timespec(mtime, mtime_nsec)};
    ::utimensat(dir, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    ok = ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    if (!ok) ::unlinkat(dir, temp.c_str(), 0);
    break;
  }
  ::close(dir);
  return ok;
}

namespace {

int open_regular_below(const std::string& root, const std::string& relative) {
  if (!is_inside_relative(relative)) return -1;
  std::vector<std::string> parts = split(relative);
  while (!parts.empty() && is_noop(parts.back())) parts.pop_back();
  if (parts.empty()) return -1;
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return -1;
  const int dir = open_folders(top, parts, parts.size() - 1);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dir);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool copy_extracted_file(const std::string& root, const std::string& relative, vortel::fs::AtomicFile& out) {
  const int source = open_regular_below(root, relative);
  if (source < 0) return false;
  bool ok = out.is_open();
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && out.write_all(buffer, static_cast<size_t>(n));
  }
  ::close(source);
  return ok;
}

void CreatedFiles::add(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) files_.insert({st.st_dev, st.st_ino});
}

bool CreatedFiles::contains(dev_t device, ino_t inode) const { return files_.count({device, inode}) != 0; }

HardLink link_extracted_file(const std::string& root, const std::string& relative, const CreatedFiles& created,
                             const std::string& destination) {
  const int source = open_regular_below(root, relative);
  if (source < 0) return HardLink::refused;
  struct stat st {};
  const bool ours = ::fstat(source, &st) == 0 && created.contains(st.st_dev, st.st_ino);
  if (!ours) {
    ::close(source);
    return HardLink::refused;
  }
  // Linking the open descriptor links exactly the file checked, whatever happened to its name.
  const std::string self = "/proc/self/fd/" + std::to_string(source);
  bool made = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (!made && errno == EEXIST) {
    // An existing file is replaced only by a complete one: link beside it, then rename over it.
    const size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (const std::string temp_name = temporary_sibling_name(name); !temp_name.empty()) {
      const std::string temp = folder + temp_name;
      made = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (made && ::rename(temp.c_str(), destination.c_str()) != 0) {
        ::unlink(temp.c_str());
        made = false;
        errno = EEXIST;
      }
    }
  }
  const int error = errno;
  ::close(source);
  if (made) return HardLink::made;
  return error == EXDEV || error == EMLINK || error == EPERM || error == ENOENT ? HardLink::copy_instead
                                                                                 : HardLink::refused;
}

bool set_mtime(int fd, int64_t mtime, long mtime_nsec) {
  const timespec times[2] = {kLeaveAccessTime, to_timespec(mtime, mtime_nsec)};
  return ::futimens(fd, times) == 0;
}

bool make_folder(const std::string& destination) {
  if (::mkdir(destination.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vortel::extract
