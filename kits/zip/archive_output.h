#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/safe_fs.h"
#include "kits/zip/volumes.h"

// Where a new archive is written: one file or the volumes of a split set, all as temporary files
// until commit() puts them in place, so that a failed or cancelled write never leaves a partial
// archive (or a changed original) under a final name. Files are unnamed until then where the
// filesystem allows, so that not even a crash leaves them behind; where it does not (and for a
// split set's volumes past the first 256), a split set's volumes wait in one hidden folder beside
// the final name. A final name that is a symbolic link is written at the link's target and the
// link stays.
namespace vortel::zip {

// A test seam: the `nth` write to disk from now on (1 = the next one) fails as a full disk
// would; 0 turns it off. Tests use it because permissions cannot make writes fail for root.
void fail_nth_write_for_testing(uint64_t nth);

// A test seam: called by commit() just before each rename into a final name, with that name
// (for one file, before the check that the archive it replaces is unchanged). What it throws
// fails the commit there; an empty function turns it off.
void set_commit_hook_for_testing(std::function<void(const std::string& final_path)> hook);

// A test seam: called by commit() once a split set is in place, just before each volume of the
// older set beyond the new one is removed, with that volume's name; tests kill the process there.
void set_surplus_removal_hook_for_testing(std::function<void(const std::string& volume)> hook);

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
  // This file replaces an archive that was read (an edit): commit() gives it the archive's
  // owner, group and "user." extended attributes where permitted, and refuses (kIo, and the
  // new file goes) when `unchanged` answers false just before the rename, so that a file that
  // another program put there or changed meanwhile is kept.
  void replace_only_if(std::function<bool()> unchanged);
  // Flushes, gives every volume `mode`, syncs them to disk and renames them to their final
  // names. A split set that fit in one volume becomes a plain archive with the single-segment
  // marker. A split set over an older one replaces it volume by volume, the main file last,
  // once every new volume is complete; a failure on the way puts the older volumes back, and
  // volumes of the older set beyond the new count are removed after.
  void commit(mode_t mode);

 private:
  struct Volume {
    std::string final_path;
    std::string temp_path;  // in the staging folder; empty for an unnamed volume
    int fd = -1;            // kept open for an unnamed volume, which has no other way back
  };
  void open_volume();
  void flush();
  void raw_write(int fd, const void* data, size_t size, off_t at);
  void copy_through_buffer(const VolumeSet& source, uint64_t offset, uint64_t length);
  int volume_fd(uint32_t disk);
  void release_volume_fd(uint32_t disk, int fd);
  const std::string& staging_folder();
  void commit_single(mode_t mode);
  void commit_split(mode_t mode);
  void keep_original_attributes(int fd) const;

  std::string final_path_;
  std::unique_ptr<vortel::fs::AtomicFile> single_;  // the one file, when not split
  uint64_t volume_size_ = 0;
  std::vector<Volume> volumes_;
  std::string staging_;   // the hidden folder of a split set, made when first needed
  std::function<bool()> unchanged_;
  int fd_ = -1;           // of the last volume
  uint64_t offset_ = 0;   // logical size of the last volume, buffer included
  std::vector<uint8_t> buffer_;
  bool committed_ = false;
  bool kernel_copy_ = true;  // until the kernel refuses to copy between these files
};

// A split set's hidden folder that a writer killed while committing left beside the set: puts
// back the older volumes it had moved aside when the new set was not yet whole, removes the
// staged volumes (this user's regular files only, no link followed), then the folder if nothing
// else is in it. Answers whether the folder went.
bool remove_abandoned_staging_folder(const std::string& folder);

}  // namespace vortel::zip
