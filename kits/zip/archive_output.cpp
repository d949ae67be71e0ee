#include "kits/zip/archive_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/safe_fs.h"
#include "kits/zip/central_directory.h"
#include "kits/zip/format.h"
#include "kits/zip/streams.h"
#include "kits/zip/volumes.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {
namespace {

std::atomic<uint64_t> writes_until_fault{0};
std::function<void(const std::string&)> commit_hook;
std::function<void(const std::string&)> surplus_removal_hook;

// Unnamed volumes each hold a descriptor until the commit; past this many, further volumes are
// named files in the staging folder, so that a set of many small volumes cannot use up the
// process's descriptors.
constexpr size_t kMaxUnnamedVolumes = 256;

void count_write_for_fault() {
  uint64_t left = writes_until_fault.load();
  if (left != 0 && writes_until_fault.compare_exchange_strong(left, left - 1) && left == 1) {
    fail(ErrorCode::kIo, "write failed (injected)", ENOSPC);
  }
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// An unnamed file in the folder of `final_path`, or -1 where the filesystem has none (or it
// could not be named later, without /proc).
int open_unnamed_beside(const std::string& final_path) {
  static const bool can_name_unnamed = ::access("/proc/self/fd", X_OK) == 0;
  if (!can_name_unnamed) return -1;
  return ::open(folder_of(final_path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// What a split set's hidden folder holds: volumes numbered from 1, older volumes kept aside
// ("old-1"), the older set's count ("older-count-40"), and the new set's count: while older
// volumes are aside "unfinished-3", once the new set is whole "finished-3".
constexpr char kOlderPrefix[] = "old-";
constexpr char kOlderCountPrefix[] = "older-count-";
constexpr char kUnfinishedPrefix[] = "unfinished-";
constexpr char kFinishedPrefix[] = "finished-";

// The number after `prefix` ("" for a plain number) in a name of the staging folder; 0 when the
// name is not of that form.
uint32_t staged_number(const std::string& name, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (name.compare(0, length, prefix) != 0 || name.size() == length || name.size() - length > 9) return 0;
  uint32_t n = 0;
  for (size_t i = length; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return n;
}

bool is_staged_name(const std::string& name) {
  for (const char* prefix : {"", kOlderPrefix, kOlderCountPrefix, kUnfinishedPrefix, kFinishedPrefix}) {
    if (staged_number(name, prefix) > 0) return true;
  }
  return false;
}

// The largest number after `prefix` among `names`; 0 when none has it.
uint32_t largest_staged(const std::vector<std::string>& names, const char* prefix) {
  uint32_t largest = 0;
  for (const std::string& name : names) largest = std::max(largest, staged_number(name, prefix));
  return largest;
}

// The names in the folder open at `dir`, "." and ".." left out.
std::vector<std::string> entries_of(int dir) {
  std::vector<std::string> names;
  const int listing = ::dup(dir);
  if (listing < 0) return names;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return names;
  }
  // A copy of the descriptor shares its position with every other copy.
  ::rewinddir(entries);
  while (const dirent* e = ::readdir(entries)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(entries);
  return names;
}

// The staging folder and what is left in it: made anew for this object alone, it holds
// only its volumes and the older set's.
void remove_folder(const std::string& folder) {
  if (folder.empty()) return;
  const vortel::fs::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) {
    for (const std::string& name : entries_of(fd.get())) ::unlinkat(fd.get(), name.c_str(), 0);
  }
  ::rmdir(folder.c_str());
}

// The number of volumes of the archive now at `path`: 0 when there is none, 1 for a single file
// or one that is no archive we can read (never opened unless a regular file: a FIFO would block).
uint32_t volumes_of_existing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISREG(st.st_mode)) return 1;
  try {
    const VolumeSet last(path);
    return read_end_record(last).volume_count;
  } catch (const ZipError&) {
    return 1;
  }
}

}  // namespace

mode_t ArchiveOutput::new_file_mode() { return 0666 & ~vortel::fs::current_umask(); }

void fail_nth_write_for_testing(uint64_t nth) { writes_until_fault = nth; }

void set_commit_hook_for_testing(std::function<void(const std::string&)> hook) { commit_hook = std::move(hook); }

void set_surplus_removal_hook_for_testing(std::function<void(const std::string&)> hook) {
  surplus_removal_hook = std::move(hook);
}

ArchiveOutput::ArchiveOutput(const std::string& final_path) : final_path_(vortel::fs::final_link_target(final_path)) {
  buffer_.reserve(kBlockSize);
  open_volume();
}

ArchiveOutput::ArchiveOutput(const std::string& final_path, uint64_t volume_size)
    : final_path_(vortel::fs::final_link_target(final_path)), volume_size_(volume_size) {
  // Room for the signature and the largest header that must not be cut.
  if (volume_size < 64 * 1024) fail(ErrorCode::kInvalidArgument, "volume size below 64 KiB");
  buffer_.reserve(kBlockSize);
  open_volume();
  std::string sig;
  LeWriter(sig).u32(kSplitSig);
  write(sig.data(), sig.size());
}

ArchiveOutput::~ArchiveOutput() {
  for (const Volume& v : volumes_) {
    if (v.fd >= 0) ::close(v.fd);
  }
  if (!committed_) {
    for (const auto& v : volumes_) {
      if (!v.temp_path.empty()) ::unlink(v.temp_path.c_str());
    }
  }
  remove_folder(staging_);
  vortel::fs::hidden_sibling_gone(staging_);
}

const std::string& ArchiveOutput::staging_folder() {
  // Named as a hidden sibling, so that one a crash leaves behind is found by the next start.
  for (int attempt = 0; staging_.empty() && attempt < 16; ++attempt) {
    std::string name = vortel::fs::hidden_sibling(final_path_);
    if (name.empty()) fail(ErrorCode::kIo, "no random name for a folder beside " + final_path_);
    if (::mkdir(name.c_str(), 0700) == 0) {
      staging_ = std::move(name);
      break;
    }
    const int error = errno;
    vortel::fs::hidden_sibling_gone(name);
    if (error != EEXIST) fail(ErrorCode::kIo, "cannot create a folder beside " + final_path_, error);
  }
  if (staging_.empty()) fail(ErrorCode::kIo, "cannot create a folder beside " + final_path_, EEXIST);
  return staging_;
}

void ArchiveOutput::open_volume() {
  if (fd_ >= 0) {
    flush();
    Volume& last = volumes_.back();
    if (!last.temp_path.empty()) {
      last.fd = -1;
      if (::close(fd_) != 0) {
        fd_ = -1;
        fail(ErrorCode::kIo, final_path_, errno);
      }
    }
    fd_ = -1;
  }
  Volume v;
  v.final_path = final_path_;  // the split set's names are given at commit, when the count is known
  if (is_split()) {
    if (volumes_.size() < kMaxUnnamedVolumes) v.fd = open_unnamed_beside(final_path_);
    if (v.fd < 0) {
      v.temp_path = staging_folder() + "/" + std::to_string(volumes_.size() + 1);
      v.fd = ::open(v.temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (v.fd < 0) fail(ErrorCode::kIo, "cannot create a file beside " + final_path_, errno);
    }
    fd_ = v.fd;
  } else {
    single_ = std::make_unique<vortel::fs::AtomicFile>(final_path_);
    if (!single_->is_open()) fail(ErrorCode::kIo, "cannot create a file beside " + final_path_, errno);
    fd_ = single_->fd();
  }
  volumes_.push_back(std::move(v));
  offset_ = 0;
}
void ArchiveOutput::raw_write(int fd, const void* data, size_t size, off_t at) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    count_write_for_fault();
    const ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(ErrorCode::kIo, std::strerror(errno), errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
}

void ArchiveOutput::flush() {
  if (buffer_.empty()) return;
  raw_write(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_ - buffer_.size()));
  buffer_.clear();
}

void ArchiveOutput::keep_together(uint64_t size) {
  if (is_split() && size <= volume_size_ && volume_size_ - offset_ < size) open_volume();
}

void ArchiveOutput::write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (is_split() && offset_ == volume_size_) open_volume();
    size_t n = size;
    if (is_split()) n = static_cast<size_t>(std::min<uint64_t>(n, volume_size_ - offset_));
    if (buffer_.size() + n > kBlockSize) flush();
    if (n >= kBlockSize) {
      raw_write(fd_, p, n, static_cast<off_t>(offset_));
    } else {
      buffer_.insert(buffer_.end(), p, p + n);
    }
    offset_ += n;
    p += n;
    size -= n;
  }
}

void ArchiveOutput::copy_from(const VolumeSet& source, uint64_t offset, uint64_t length) {
  if (is_split() || !kernel_copy_) {
    copy_through_buffer(source, offset, length);
    return;
  }
  flush();
  while (length > 0) {
    const VolumeSet::Span span = source.span_at(offset);
    if (span.length == 0) fail(ErrorCode::kTruncated, "member data runs past the end of the archive");
    count_write_for_fault();
    auto in = static_cast<loff_t>(span.inside);
    auto out = static_cast<loff_t>(offset_);
    const size_t want = static_cast<size_t>(std::min(length, span.length));
    const ssize_t n = ::copy_file_range(span.fd, &in, fd_, &out, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        kernel_copy_ = false;
        copy_through_buffer(source, offset, length);
        return;
      }
      fail(ErrorCode::kIo, std::strerror(errno), errno);
    }
    if (n == 0) fail(ErrorCode::kTruncated, "the archive changed while it was copied");
    offset += static_cast<uint64_t>(n);
    offset_ += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
}

void ArchiveOutput::copy_through_buffer(const VolumeSet& source, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(length, kBlockSize)));
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, block.size()));
    source.read_at(offset, block.data(), n);
    write(block.data(), n);
    offset += n;
    length -= n;
  }
}

int ArchiveOutput::volume_fd(uint32_t disk) {
  if (disk + 1 == volumes_.size()) return fd_;
  const Volume& v = volumes_.at(disk);
  if (v.fd >= 0) return v.fd;
  const int fd = ::open(v.temp_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fail(ErrorCode::kIo, final_path_, errno);
  return fd;
}

void ArchiveOutput::release_volume_fd(uint32_t disk, int fd) {
  if (fd == fd_ || fd == volumes_.at(disk).fd) return;
  if (::close(fd) != 0) fail(ErrorCode::kIo, final_path_, errno);
}

void ArchiveOutput::patch(OutputPosition at, const void* data, size_t size) {
  flush();
  const int fd = volume_fd(at.disk);
  try {
    raw_write(fd, data, size, static_cast<off_t>(at.offset));
  } catch (...) {
    release_volume_fd(at.disk, fd);
    throw;
  }
  release_volume_fd(at.disk, fd);
}

void ArchiveOutput::rewind(OutputPosition to) {
  flush();
  while (volumes_.size() > to.disk + 1) {
    ::close(fd_);
    if (!volumes_.back().temp_path.empty()) ::unlink(volumes_.back().temp_path.c_str());
    volumes_.pop_back();
    Volume& last = volumes_.back();
    if (last.fd < 0) last.fd = ::open(last.temp_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    fd_ = last.fd;
    if (fd_ < 0) fail(ErrorCode::kIo, final_path_, errno);
  }
  if (::ftruncate(fd_, static_cast<off_t>(to.offset)) != 0) fail(ErrorCode::kIo, final_path_, errno);
  offset_ = to.offset;
}

void ArchiveOutput::replace_only_if(std::function<bool()> unchanged) { unchanged_ = std::move(unchanged); }

void ArchiveOutput::keep_original_attributes(int fd) const {
  const char* original = final_path_.c_str();
  struct stat st {};
  if (::lstat(original, &st) != 0) return;
  // Only the superuser may give the file away; anyone may keep a group that they belong to.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  const ssize_t listed = ::llistxattr(original, nullptr, 0);
  if (listed <= 0) return;
  std::string names(static_cast<size_t>(listed), '\0');
  const ssize_t got = ::llistxattr(original, names.data(), names.size());
  if (got <= 0) return;
  names.resize(static_cast<size_t>(got));
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.rfind("user.", 0) != 0) continue;
    const ssize_t size = ::lgetxattr(original, name.c_str(), nullptr, 0);
    if (size < 0) continue;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t read = ::lgetxattr(original, name.c_str(), value.data(), value.size());
    if (read < 0) continue;
    (void)::fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(read), 0);
  }
}

void ArchiveOutput::commit(mode_t mode) {
  flush();
  if (single_) {
    commit_single(mode);
  } else {
    commit_split(mode);
  }
  committed_ = true;
}

void ArchiveOutput::commit_single(mode_t mode) {
  const int fd = single_->fd();
  if (unchanged_) keep_original_attributes(fd);
  if (::fsync(fd) != 0) fail(ErrorCode::kIo, final_path_, errno);
  if (commit_hook) commit_hook(final_path_);
  // Checked again this late because an edit can take long: another program's file that has
  // come since must not be replaced by what was made from the old one.
  if (unchanged_ && !unchanged_()) fail(ErrorCode::kArchiveChanged, final_path_);
  fd_ = -1;
  if (!single_->commit(mode, false, true)) fail(ErrorCode::kIo, final_path_, errno);
}

void ArchiveOutput::commit_split(mode_t mode) {
  const auto n = static_cast<uint32_t>(volumes_.size());
  if (n == 1) {
    std::string marker;
    LeWriter(marker).u32(kSingleSegmentSig);
    raw_write(fd_, marker.data(), marker.size(), 0);
  }
  // Every new volume complete and on disk before the first older one is touched.
  for (uint32_t disk = 0; disk < n; ++disk) {
    if (disk + 1 < n) volumes_[disk].final_path = split_volume_name(final_path_, disk);
    const int fd = volume_fd(disk);
    const bool synced = ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    release_volume_fd(disk, fd);
    if (!synced) fail(ErrorCode::kIo, final_path_, error);
  }
  const uint32_t older = volumes_of_existing(final_path_);
  auto backup_of = [&](uint32_t disk) { return staging_folder() + "/" + kOlderPrefix + std::to_string(disk + 1); };
  std::vector<bool> backed_up(n, false);
  uint32_t placed = 0;
  // While older volumes are aside, the folder says how many new ones there are, so that a start
  // after a crash here can put the older set back whole (their names depend on that count).
  // The older set's count comes first: it tells that start which volumes beside the set that
  // won are the other set's.
  std::string unfinished;
  auto create_marker = [&](const std::string& path) {
    const int marker = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker < 0) fail(ErrorCode::kIo, "cannot create a file beside " + final_path_, errno);
    ::close(marker);
  };
  auto mark_unfinished = [&] {
    if (!unfinished.empty()) return;
    create_marker(staging_folder() + "/" + kOlderCountPrefix + std::to_string(older));
    unfinished = staging_folder() + "/" + kUnfinishedPrefix + std::to_string(n);
    create_marker(unfinished);
  };
  try {
    // The main file last: until it is in place, no reader takes the new volumes for an archive.
    for (; placed < n; ++placed) {
      const Volume& v = volumes_[placed];
      if (commit_hook) commit_hook(v.final_path);
      // The older volume is kept aside until the whole set is in place, to be put back if a
      // later volume fails.
      struct stat st {};
      if (::lstat(v.final_path.c_str(), &st) == 0) {
        mark_unfinished();
        if (::rename(v.final_path.c_str(), backup_of(placed).c_str()) != 0) fail(ErrorCode::kIo, v.final_path, errno);
        backed_up[placed] = true;
      }
      const std::string self = "/proc/self/fd/" + std::to_string(v.fd);
      const bool in_place = v.temp_path.empty()
                                ? ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, v.final_path.c_str(), AT_SYMLINK_FOLLOW) == 0
                                : ::rename(v.temp_path.c_str(), v.final_path.c_str()) == 0;
      if (!in_place) fail(ErrorCode::kIo, v.final_path, errno);
    }
    // The new set is whole: what is aside is no longer needed by anyone, and a start after a
    // crash from here on removes the older volumes beyond it.
    if (!unfinished.empty()) {
      const std::string finished = staging_folder() + "/" + kFinishedPrefix + std::to_string(n);
      if (::rename(unfinished.c_str(), finished.c_str()) != 0) ::unlink(unfinished.c_str());
    }
  } catch (...) {
    // Everything back as it was: the new volumes out of the way, the older ones home.
    for (uint32_t disk = placed + 1; disk-- > 0;) {
      const Volume& v = volumes_[disk];
      if (disk < placed) {
        if (v.temp_path.empty()) {
          ::unlink(v.final_path.c_str());
        } else {
          ::rename(v.final_path.c_str(), v.temp_path.c_str());
        }
      }
      if (backed_up[disk]) ::rename(backup_of(disk).c_str(), v.final_path.c_str());
    }
    throw;
  }
  for (Volume& v : volumes_) {
    if (v.fd >= 0) ::close(v.fd);
    v.fd = -1;
  }
  fd_ = -1;
  for (uint32_t disk = n - 1; disk + 1 < older; ++disk) {
    const std::string surplus = split_volume_name(final_path_, disk);
    if (surplus_removal_hook) surplus_removal_hook(surplus);
    ::unlink(surplus.c_str());
  }
}

bool remove_abandoned_staging_folder(const std::string& folder) {
  const vortel::fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  const std::vector<std::string> names = entries_of(dir.get());
  auto own_file = [&](const std::string& name) {
    struct stat inside {};
    return ::fstatat(dir.get(), name.c_str(), &inside, AT_SYMLINK_NOFOLLOW) == 0 &&
           vortel::fs::is_own_regular_file(inside);
  };
  // A crash while the new set was put in place left older volumes aside: they go back to their
  // names, over the new volumes that had taken them, and the new volumes under names that the
  // older set did not use go, so that the older set is whole again rather than mixed with the
  // new one. The last volume carries the set's own name. A crash after the new set was whole
  // left the older volumes beyond it: they go.
  const uint32_t count = largest_staged(names, kUnfinishedPrefix);
  const uint32_t won = largest_staged(names, kFinishedPrefix);
  const uint32_t older = largest_staged(names, kOlderCountPrefix);
  const std::string target = vortel::fs::hidden_sibling_target(folder);
  if (count > 0 && !target.empty()) {
    std::vector<bool> restored(count + 1, false);
    for (const std::string& name : names) {
      const uint32_t volume = staged_number(name, kOlderPrefix);
      if (volume == 0 || volume > count || !own_file(name)) continue;
      const std::string home = volume == count ? target : split_volume_name(target, volume - 1);
      restored[volume] = ::renameat(dir.get(), name.c_str(), AT_FDCWD, home.c_str()) == 0;
    }
    // New volumes were put in place in order: past the first name that is free, none came.
    for (uint32_t volume = std::max<uint32_t>(older, 1); older > 0 && volume < count; ++volume) {
      if (restored[volume]) continue;
      if (::unlink(split_volume_name(target, volume - 1).c_str()) != 0 && errno == ENOENT) break;
    }
  } else if (won > 0 && !target.empty()) {
    for (uint32_t volume = won; volume < older; ++volume) ::unlink(split_volume_name(target, volume - 1).c_str());
  }
  for (const std::string& name : names) {
    if (is_staged_name(name) && own_file(name)) ::unlinkat(dir.get(), name.c_str(), 0);
  }
  return ::rmdir(folder.c_str()) == 0;
}

}  // namespace vortel::zip
