/*
 * Opens every volume of a split set, or one file, and maps one continuous offset onto them; each
 * volume starts at the sum of the sizes before it. read_some crosses volume boundaries with pread,
 * and read_at demands the full amount. span_at exposes the file behind an offset, and RangeStream
 * reads a window in order through read_some.
 */
#include "kits/zip/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/archive_identity.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {
std::string split_volume_name(const std::string& last_path, uint32_t disk) {
  const size_t slash = last_path.rfind('/');
  const size_t dot = last_path.rfind('.');
  // A dot counts as an extension only after the last slash: "/a.b/name" with disk 0 gives
  // "/a.b/name.z01".
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_extension ? last_path.substr(0, dot) : last_path;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".z%02u", disk + 1);
  return stem + suffix;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // Closes the old descriptor before taking the other's; the self-check keeps a self-move from
    // closing the descriptor it keeps.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

VolumeSet::VolumeSet(const std::string& path, uint32_t volume_count) {
  if (volume_count == 0) fail(ErrorCode::kNotAnArchive, "no volumes");
  volumes_.resize(volume_count);
  for (uint32_t disk = 0; disk < volume_count; ++disk) {
    Volume& v = volumes_[disk];
    v.path = disk + 1 == volume_count ? path : split_volume_name(path, disk);
    v.file = FileHandle(::open(v.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    const bool opened = v.file.get() >= 0 && ::fstat(v.file.get(), &st) == 0;
    if (!opened || !S_ISREG(st.st_mode)) {
      // The system's reason where there is one: a folder opens, but is no archive file.
      const int error = !opened ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
      fail(disk + 1 == volume_count ? ErrorCode::kIo : ErrorCode::kMissingVolume, v.path, error);
    }
    v.start = total_;
    v.size = static_cast<uint64_t>(st.st_size);
    v.opened_as = vortel::archive_file::identity_of(v.file.get());
    total_ += v.size;
  }
}

bool VolumeSet::last_volume_unchanged(const std::string& path) const {
  const auto now = vortel::archive_file::identity_of(path);
  return now && now == volumes_.back().opened_as;
}

uint64_t VolumeSet::volume_start(uint32_t disk) const {
  if (disk >= volumes_.size()) fail(ErrorCode::kNotAnArchive, "record on a volume that does not exist");
  return volumes_[disk].start;
}

size_t VolumeSet::read_some(uint64_t offset, void* data, size_t size) const {
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  if (offset >= total_) return 0;
  // Clamped to the range, so only the end of the range can make the result short.
  size = static_cast<size_t>(std::min<uint64_t>(size, total_ - offset));
  auto it = volume_holding(offset);
  while (done < size && it != volumes_.end()) {
    const uint64_t inside = offset + done - it->start;
    // Reached once a volume is used up, and for a volume of size 0.
    if (inside >= it->size) {
      ++it;
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, it->size - inside));
    const ssize_t n = ::pread(it->file.get(), out + done, want, static_cast<off_t>(inside));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(ErrorCode::kIo, it->path);
    }
    // The volume has shrunk since its size was taken when it was opened.
    if (n == 0) fail(ErrorCode::kTruncated, it->path + " changed while reading");
    done += static_cast<size_t>(n);
  }
  return done;
}

std::vector<VolumeSet::Volume>::const_iterator VolumeSet::volume_holding(uint64_t offset) const {
  auto it = std::upper_bound(volumes_.begin(), volumes_.end(), offset,
                             [](uint64_t off, const Volume& v) { return off < v.start; });
  // upper_bound finds the first volume that starts after offset. One step back is the last volume
  // that starts at or before it, and it exists because the first starts at 0.
  return --it;
}

VolumeSet::Span VolumeSet::span_at(uint64_t offset) const {
  if (offset >= total_) return {};
  const auto it = volume_holding(offset);
  return {it->file.get(), offset - it->start, it->size - (offset - it->start)};
}

void VolumeSet::read_at(uint64_t offset, void* data, size_t size) const {
  if (read_some(offset, data, size) != size) fail(ErrorCode::kTruncated);
}

size_t RangeStream::read(uint8_t* data, size_t size) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
  if (want == 0) return 0;
  const size_t n = volumes_.read_some(position_, data, want);
  // Bytes of the window remain but none were read, so the window runs past the range.
  if (n == 0) fail(ErrorCode::kTruncated, "member data runs past the end of the archive");
  position_ += n;
  left_ -= n;
  return n;
}

}  // namespace vortel::zip
