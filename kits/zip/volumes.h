#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/archive_identity.h"
#include "kits/zip/streams.h"

// Random access to an archive's bytes: one file, or the volumes of a split set seen as one
// continuous range (each volume's bytes following the previous volume's).
namespace vortel::zip {

// The name of volume `disk` (from 0) of a split set whose last volume is `last_path`
// (name.zip): name.z01, name.z02, ... for all but the last.
std::string split_volume_name(const std::string& last_path, uint32_t disk);

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class VolumeSet {
 public:
  // The single file, or, for volume_count > 1, the split set that ends with that file.
  // Throws kIo for the file itself and kMissingVolume for another volume.
  VolumeSet(const std::string& path, uint32_t volume_count = 1);

  uint32_t volume_count() const { return static_cast<uint32_t>(volumes_.size()); }
  uint64_t size() const { return total_; }
  // Position of the start of volume `disk` in the continuous range; kNotAnArchive past the end.
  uint64_t volume_start(uint32_t disk) const;

  // Reads exactly `size` bytes at `offset` or throws kTruncated.
  void read_at(uint64_t offset, void* data, size_t size) const;
  // Reads up to `size` bytes at `offset`, fewer only at the end of the range.
  size_t read_some(uint64_t offset, void* data, size_t size) const;

  // Where the bytes at `offset` lie: the volume's open file, the position inside it, and how
  // many bytes of the range follow there before the volume ends (0 past the end of the range).
  struct Span {
    int fd = -1;
    uint64_t inside = 0;
    uint64_t length = 0;
  };
  Span span_at(uint64_t offset) const;

  // Whether `path` still names the last volume as it was opened: the same file, neither
  // replaced nor written to since.
  bool last_volume_unchanged(const std::string& path) const;

 private:
  struct Volume {
    std::string path;
    FileHandle file;
    uint64_t start = 0;
    uint64_t size = 0;
    std::optional<vortel::archive_file::Identity> opened_as;
  };
  // The volume holding `offset`, which lies inside the range: the last one that starts at or
  // before it.
  std::vector<Volume>::const_iterator volume_holding(uint64_t offset) const;

  std::vector<Volume> volumes_;
  uint64_t total_ = 0;
};

// A window [start, start + length) of a VolumeSet, read in order.
class RangeStream : public InputStream {
 public:
  RangeStream(const VolumeSet& volumes, uint64_t start, uint64_t length)
      : volumes_(volumes), position_(start), left_(length) {}
  size_t read(uint8_t* data, size_t size) override;

 private:
  const VolumeSet& volumes_;
  uint64_t position_;
  uint64_t left_;
};

}  // namespace vortel::zip
