#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace vortel::sevenz {

// The archive's files read as one stream: a single file, or the volumes of a set in order.
// Reads are positional, so several packed streams can be read side by side.
class VolumeInput {
 public:
  VolumeInput() = default;
  ~VolumeInput();
  VolumeInput(const VolumeInput&) = delete;
  VolumeInput& operator=(const VolumeInput&) = delete;

  // Appends a volume; false when it cannot be opened as a regular file.
  bool add_file(const std::string& path);
  size_t volume_count() const { return volumes_.size(); }
  uint64_t size() const { return total_; }

  // Reads up to `size` bytes at `offset`; fewer only at the end of the input. Throws on errors.
  size_t read_at(uint64_t offset, void* data, size_t size) const;
  // Bytes read so far: shows how often packed data was decoded.
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  struct Volume {
    vortel::fs::UniqueFd fd;
    uint64_t start;
    uint64_t size;
  };
  std::vector<Volume> volumes_;
  uint64_t total_ = 0;
  mutable uint64_t bytes_read_ = 0;
};

}  // namespace vortel::sevenz
