#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kits/zip/member_table.h"
#include "kits/zip/progress.h"
#include "kits/zip/streams.h"
#include "kits/zip/volumes.h"

// Reading an existing archive: its members, comment and member data.
namespace vortel::zip {

struct ReadOptions {
  // kUpdate refuses split sets and files that we could not replace (the caller means to change
  // the archive); kRead takes single files and split sets alike.
  enum class Mode { kUpdate, kRead } mode = Mode::kRead;
  // Local headers that disagree with the central directory (method, encryption flag) are
  // accepted. CRC-32 and sizes are always checked.
  bool tolerate_local_header_mismatch = false;
};

class ArchiveReader {
 public:
  // Throws ZipError: kNotAnArchive, kTruncated, kIo, kMissingVolume, kReadOnly.
  ArchiveReader(const std::string& path, ReadOptions options = {});

  const std::string& path() const { return path_; }
  bool is_split() const { return volumes_->volume_count() > 1; }
  const std::string& comment() const { return comment_; }
  // Bytes before the first member or the directory (a self-extractor's program); 0 for split sets.
  uint64_t prefix_size() const { return prefix_size_; }
  // Where the central directory starts, in the archive's continuous range.
  uint64_t directory_start() const { return directory_start_; }
  uint64_t size() const { return members_.size(); }
  // Parsed from the directory on every call: keep the Member rather than asking again.
  Member member(uint64_t index) const { return members_[index]; }
  const MemberTable& members() const { return members_; }
  const VolumeSet& volumes() const { return *volumes_; }
  // Whether the file at path() is still the one read, unchanged (single-file archives).
  bool unchanged_on_disk() const { return volumes_->last_volume_unchanged(path_); }
  // Members share stored bytes: their data is never read (kOverlappingMembers), only listed.
  bool overlapping_members() const { return overlapping_; }

  // Where the member's data starts (after its local header); checks the local header.
  uint64_t data_offset(const Member& m) const;
  // The member's data as stored (encrypted and compressed).
  std::unique_ptr<InputStream> open_raw(const Member& m) const;
  // The member's data decrypted but still compressed. kWrongPassword when the password does
  // not fit, kUnsupportedEncryption for encryption we do not read.
  std::unique_ptr<InputStream> open_compressed(const Member& m, std::string_view password) const;
  // The member's contents, checked against its CRC-32 and size at the end.
  // kUnsupportedMethod for a compression method we do not decode.
  std::unique_ptr<InputStream> open_member(const Member& m, std::string_view password) const;

  // Streams the member's contents into `out`, reporting kExtract progress.
  void extract(uint64_t index, std::string_view password, OutputStream& out, ProgressSink* progress) const;
  // The member's contents in memory (for small members: the size is checked against `limit`).
  std::string read_to_memory(uint64_t index, std::string_view password, uint64_t limit) const;
  // True when the password opens the member (its verifier or check byte fits).
  bool password_fits(uint64_t index, std::string_view password) const;

 private:
  std::string path_;
  ReadOptions options_;
  std::unique_ptr<VolumeSet> volumes_;
  MemberTable members_;
  std::string comment_;
  uint64_t prefix_size_ = 0;
  uint64_t directory_start_ = 0;
  bool overlapping_ = false;
};

}  // namespace vortel::zip
