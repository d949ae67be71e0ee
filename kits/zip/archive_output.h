#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/safe_fs.h"
#include "kits/zip/volumes.h"

// Where a new archive is written: one file or the volumes of a split set, all as temporary files
// beside their final names until commit() puts them in place, so that a failed or cancelled
// write never leaves a partial archive (or a changed original) under a final name. One file is
// unnamed until then where the filesystem allows, so that not even a crash leaves it behind; a
// final name that is a symbolic link is written at the link's target and the link stays.
namespace vortel::zip {

// A test seam: the `nth` write to disk from now on (1 = the next one) fails as a full disk
// would; 0 turns it off. Tests use it because permissions cannot make writes fail for root.
void fail_nth_write_for_testing(uint64_t nth);

struct OutputPosition {
  uint32_t disk = 0;
  uint64_t offset = 0;  // within the volume
};

class ArchiveOutput {
 public:
  // One file that will replace or become `final_path`.
  explicit ArchiveOutput(const std::string& final_path);
  // A split set: name.z01, name.z02, ... and the last volume as `final_path`; each volume
  // holds at most `volume_size` bytes and starts with the split signature.
  ArchiveOutput(const std::string& final_path, uint64_t volume_size);
  ~ArchiveOutput();
  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;

  bool is_split() const { return volume_size_ != 0; }
  OutputPosition position() const { return {static_cast<uint32_t>(volumes_.size() - 1), offset_}; }
  uint32_t disk_count() const { return static_cast<uint32_t>(volumes_.size()); }
  // Moves to a new volume when the current one has less than `size` bytes left, so that a
  // header of that size is never cut across volumes.
  void keep_together(uint64_t size);
  void write(const void* data, size_t size);
  // Appends `length` bytes of `source` from `offset` as they are. The kernel moves them from
  // file to file where it can (no copy through this process, shared blocks where the
  // filesystem offers them).
  void copy_from(const VolumeSet& source, uint64_t offset, uint64_t length);
  // Overwrites bytes written earlier (a header whose sizes are known only after its data).
  void patch(OutputPosition at, const void* data, size_t size);
  // Drops everything written after `to`.
  void rewind(OutputPosition to);
  // The mode of a newly created file: 0666 less the umask.
  static mode_t new_file_mode();
  // Flushes, gives every volume `mode` and renames them to their final names. A split set that
  // fit in one volume becomes a plain archive with the single-segment marker.
  void commit(mode_t mode);

 private:
  struct Volume {
    std::string final_path;
    std::string temp_path;
  };
  void open_volume();
  void flush();
  void raw_write(int fd, const void* data, size_t size, off_t at);
  void copy_through_buffer(const VolumeSet& source, uint64_t offset, uint64_t length);
  int volume_fd(uint32_t disk);

  std::string final_path_;
  std::unique_ptr<vortel::fs::AtomicFile> single_;  // the one file, when not split
  uint64_t volume_size_ = 0;
  std::vector<Volume> volumes_;
  int fd_ = -1;           // of the last volume
  uint64_t offset_ = 0;   // logical size of the last volume, buffer included
  std::vector<uint8_t> buffer_;
  bool committed_ = false;
  bool kernel_copy_ = true;  // until the kernel refuses to copy between these files
};

}  // namespace vortel::zip
