/*
 * Decides where an extracted member lives, as a root folder plus a path below it, and carries out
 * the filesystem steps that must stay inside that root: symbolic links made under a hidden name
 * and renamed into place, copies and hard links from files already extracted, modification times
 * and folders. A Placement's folder_depth counts the named folders between root and member, which
 * bounds how far a link target may climb with "..". CreatedFiles keeps the device and inode of
 * each regular file handed to add, and a hard link may only reuse one of those.
 */
#include "engines/engine_extract_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/path_text.h"

namespace vortel::extract {
namespace {

// Empty parts are kept: "a//b/" gives "a", "", "b", "", and "" gives one empty part.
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

// UTIME_OMIT in the access-time slot leaves the access time as it is.
const timespec kLeaveAccessTime{0, UTIME_OMIT};

bool is_noop(const std::string& part) { return part.empty() || part == "."; }

timespec to_timespec(int64_t seconds, long nanos) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds);
  // Nanoseconds out of range become 0 instead of making futimens fail with EINVAL.
  t.tv_nsec = nanos >= 0 && nanos < 1000000000 ? nanos : 0;
  return t;
}

// The destination alone in its own folder: the strictest placement.
Placement own_folder(const std::string& destination) {
  Placement placement;
  const size_t slash = destination.rfind('/');
  // "f" gives root "." and "f", "/f" gives "/" and "f", and "a/b/c" gives "a/b" and "c".
  placement.root = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
  placement.relative = slash == std::string::npos ? destination : destination.substr(slash + 1);
  return placement;
}

Placement place_below(const std::string& destination, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string prefix = root == "/" ? root : root + "/";
  // The prefix ends in a slash, so root "out" does not take "outer/x", and the destination must
  // name something below the root, not the root itself.
  if (destination.size() <= prefix.size() || destination.compare(0, prefix.size(), prefix) != 0) {
    return own_folder(destination);
  }
  Placement placement;
  placement.root = root;
  placement.relative = destination.substr(prefix.size());
  const std::vector<std::string> parts = split(placement.relative);
  // The last part is the member itself and is not counted; "out/a/./b/f" below "out" gives depth
  // 2, while any ".." among the folders falls back to the member's own folder.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "..") return own_folder(destination);
    if (!is_noop(parts[i])) ++placement.folder_depth;
  }
  return placement;
}

}  // namespace

// Without a chosen root, the trailing components shared by destination and listed path become the
// relative path: destination "/x/out/a/b/f" and listed "a/b/f" share 3, giving root "/x/out",
// relative "a/b/f" and depth 2.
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
  // When every component is shared, the root is "." for a relative destination and "/" for an
  // absolute one.
  if (placement.root.empty()) placement.root = destination.empty() || destination[0] != '/' ? "." : "/";
  for (size_t i = member.size() - shared; i < member.size(); ++i) {
    placement.relative += (placement.relative.empty() ? "" : "/") + member[i];
    if (i + 1 < member.size() && !is_noop(member[i])) ++placement.folder_depth;
  }
  return placement;
}

bool link_target_stays_inside(const Placement& placement, const std::string& target) {
  // An absolute or empty target is refused, and ".." is accepted only before the first real name:
  // with depth 2, "../../x" passes, while "../../../x" and "a/../b" are refused.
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

bool create_symlink(const Placement& placement, const std::string& target, int64_t mtime, long mtime_nsec) {
  const std::vector<std::string> parts = split(placement.relative);
  // split always yields a part, so this refuses a path ending in "/" or ".", which names no entry.
  if (parts.empty() || is_noop(parts.back())) return false;
  const vortel::fs::UniqueFd dir =
      vortel::fs::open_folder_below(placement.root, parent_path(placement.relative), false);
  if (!dir.valid()) return false;
  const std::string& name = parts.back();
  // Each attempt draws a fresh random name, and only a name clash leads to another of the 16
  // tries.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = vortel::fs::hidden_link_name(name);
    if (temp.empty()) return false;
    if (::symlinkat(target.c_str(), dir.get(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const timespec times[2] = {kLeaveAccessTime, to_timespec(mtime, mtime_nsec)};
    ::utimensat(dir.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    // The rename replaces any entry under the final name in one step; when it fails, the hidden
    // link is removed.
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0) return true;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return false;
  }
  return false;
}

namespace {

vortel::fs::UniqueFd open_regular_below(const std::string& root, const std::string& relative) {
  // Trailing "." and empty components are stripped, so "a/b/." opens "a/b"; only a regular file is
  // returned.
  if (!is_inside_relative(relative)) return vortel::fs::UniqueFd();
  std::string path = relative;
  while (!path.empty() && is_noop(last_path_component(path))) path = parent_path(path);
  if (path.empty()) return vortel::fs::UniqueFd();
  // O_NONBLOCK: a FIFO planted under the name is not waited on, and then refused.
  vortel::fs::UniqueFd fd = vortel::fs::open_below(root, path, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return vortel::fs::UniqueFd();
  return fd;
}

}  // namespace

bool copy_extracted_file(const std::string& root, const std::string& relative, vortel::fs::AtomicFile& out) {
  const vortel::fs::UniqueFd source = open_regular_below(root, relative);
  if (!source.valid()) return false;
  // A closed output fails at once; reads interrupted by a signal are retried, and any read or
  // write error ends the copy with false.
  bool ok = out.is_open();
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && out.write_all(buffer, static_cast<size_t>(n));
  }
  return ok;
}

void CreatedFiles::add(int fd) {
  struct stat st {};
  // A descriptor that cannot be checked or is not a regular file is not recorded.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) files_.insert({st.st_dev, st.st_ino});
}

bool CreatedFiles::contains(dev_t device, ino_t inode) const { return files_.count({device, inode}) != 0; }

HardLink link_extracted_file(const std::string& root, const std::string& relative, const CreatedFiles& created,
                             const std::string& destination) {
  const vortel::fs::UniqueFd source = open_regular_below(root, relative);
  if (!source.valid()) return HardLink::refused;
  struct stat st {};
  // Only a file recorded in `created` may be linked, which keeps hard links to what this
  // extraction made.
  if (::fstat(source.get(), &st) != 0 || !created.contains(st.st_dev, st.st_ino)) return HardLink::refused;
  // Linking the open descriptor links exactly the file checked, whatever happened to its name.
  const std::string self = "/proc/self/fd/" + std::to_string(source.get());
  bool made = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (!made && errno == EEXIST) {
    // An existing file is replaced only by a complete one: link beside it, then rename over it.
    if (const std::string temp = vortel::fs::hidden_sibling(destination); !temp.empty()) {
      made = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (made && ::rename(temp.c_str(), destination.c_str()) != 0) {
        ::unlink(temp.c_str());
        made = false;
        // EEXIST is set again so that a failed rename ends as refused below rather than falling
        // back to a copy.
        errno = EEXIST;
      }
      // Called whether or not the link was made, since the hidden name is gone in either case.
      vortel::fs::hidden_sibling_gone(temp);
    }
  }
  if (made) return HardLink::made;
  const int error = errno;
  // Another filesystem, too many links, no permission or a missing path mean the data can still be
  // copied; any other error refuses the member.
  return error == EXDEV || error == EMLINK || error == EPERM || error == ENOENT ? HardLink::copy_instead
                                                                                 : HardLink::refused;
}

bool set_mtime(int fd, int64_t mtime, long mtime_nsec) {
  const timespec times[2] = {kLeaveAccessTime, to_timespec(mtime, mtime_nsec)};
  return ::futimens(fd, times) == 0;
}

bool make_folder(const std::string& destination) {
  // An existing name is accepted only if lstat shows a real folder, so a symbolic link to a folder
  // does not pass.
  if (::mkdir(destination.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vortel::extract
