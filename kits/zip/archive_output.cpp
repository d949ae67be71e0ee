#include "kits/zip/archive_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kits/zip/format.h"
#include "kits/zip/streams.h"
#include "kits/zip/volumes.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {
namespace {

std::atomic<uint64_t> writes_until_fault{0};

void count_write_for_fault() {
  uint64_t left = writes_until_fault.load();
  if (left != 0 && writes_until_fault.compare_exchange_strong(left, left - 1) && left == 1) {
    fail(ErrorCode::kIo, "write failed (injected)");
  }
}

std::string make_temp_beside(const std::string& final_path, int& fd) {
  const size_t slash = final_path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  std::string templ = dir + "." + base.substr(0, 200) + ".vortel-XXXXXX";
  fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) fail(ErrorCode::kIo, "cannot create a file beside " + final_path);
  return templ;
}

}  // namespace

mode_t ArchiveOutput::new_file_mode() { return 0666 & ~vortel::fs::current_umask(); }

void fail_nth_write_for_testing(uint64_t nth) { writes_until_fault = nth; }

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
  if (fd_ >= 0 && !single_) ::close(fd_);
  if (!committed_) {
    for (const auto& v : volumes_) ::unlink(v.temp_path.c_str());
  }
}

void ArchiveOutput::open_volume() {
  if (fd_ >= 0) {
    flush();
    if (::close(fd_) != 0) fail(ErrorCode::kIo, final_path_);
    fd_ = -1;
  }
  Volume v;
  v.final_path = final_path_;  // the split set's names are given at commit, when the count is known
  if (is_split()) {
    // Earlier volumes are reopened by name for patching, so they need names from the start.
    v.temp_path = make_temp_beside(final_path_, fd_);
  } else {
    single_ = std::make_unique<vortel::fs::AtomicFile>(final_path_);
    if (!single_->is_open()) fail(ErrorCode::kIo, "cannot create a file beside " + final_path_);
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
      fail(ErrorCode::kIo, std::strerror(errno));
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
      fail(ErrorCode::kIo, std::strerror(errno));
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
  const int fd = ::open(volumes_.at(disk).temp_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fail(ErrorCode::kIo, final_path_);
  return fd;
}

void ArchiveOutput::patch(OutputPosition at, const void* data, size_t size) {
  flush();
  const int fd = volume_fd(at.disk);
  try {
    raw_write(fd, data, size, static_cast<off_t>(at.offset));
  } catch (...) {
    if (fd != fd_) ::close(fd);
    throw;
  }
  if (fd != fd_ && ::close(fd) != 0) fail(ErrorCode::kIo, final_path_);
}

void ArchiveOutput::rewind(OutputPosition to) {
  flush();
  while (volumes_.size() > to.disk + 1) {
    ::close(fd_);
    ::unlink(volumes_.back().temp_path.c_str());
    volumes_.pop_back();
    fd_ = ::open(volumes_.back().temp_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) fail(ErrorCode::kIo, final_path_);
  }
  if (::ftruncate(fd_, static_cast<off_t>(to.offset)) != 0) fail(ErrorCode::kIo, final_path_);
  offset_ = to.offset;
}

void ArchiveOutput::commit(mode_t mode) {
  flush();
  if (single_) {
    fd_ = -1;
    if (!single_->commit(mode, false, true)) fail(ErrorCode::kIo, final_path_);
    committed_ = true;
    return;
  }
  if (is_split() && volumes_.size() == 1) {
    std::string marker;
    LeWriter(marker).u32(kSingleSegmentSig);
    raw_write(fd_, marker.data(), marker.size(), 0);
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail(ErrorCode::kIo, final_path_);
  }
  fd_ = -1;
  for (uint32_t disk = 0; disk < volumes_.size(); ++disk) {
    if (disk + 1 < volumes_.size()) volumes_[disk].final_path = split_volume_name(final_path_, disk);
    if (::chmod(volumes_[disk].temp_path.c_str(), mode & 07777) != 0) fail(ErrorCode::kIo, final_path_);
  }
  // The main file last: until it is in place, no reader takes the new volumes for an archive.
  for (uint32_t disk = 0; disk < volumes_.size(); ++disk) {
    if (::rename(volumes_[disk].temp_path.c_str(), volumes_[disk].final_path.c_str()) != 0) {
      fail(ErrorCode::kIo, volumes_[disk].final_path);
    }
  }
  committed_ = true;
}

}  // namespace vortel::zip
