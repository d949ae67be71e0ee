#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kits/zip/archive_output.h"
#include "kits/zip/archive_reader.h"
#include "kits/zip/format.h"
#include "kits/zip/member.h"
#include "kits/zip/progress.h"

// Writing a new archive, member by member: new files from disk, members copied from another
// archive as they are, or copied with new encryption; then the central directory.
namespace vortel::zip {

struct EncryptionSettings {
  Encryption kind = Encryption::kNone;  // kNone, kTraditional or kAes
  uint8_t aes_strength = 3;             // 1, 2, 3 for 128, 192, 256-bit keys
  std::string password;
  ~EncryptionSettings();
};

// The numbering that callers use for encryption methods: 255 none, 0 traditional, 1, 2, 3
// AES-128, AES-192, AES-256. No password means no encryption.
EncryptionSettings encryption_by_number(int method, const std::string& password);

struct NewMemberOptions {
  uint16_t method = kMethodDeflate;  // 0, 8, 12 or 93
  int level = -1;                    // the codec's default
  EncryptionSettings encryption;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(std::unique_ptr<ArchiveOutput> output);

  // The bytes before the first member of `source` (a self-extractor's program), copied as they
  // are; the offsets written later count from the start of the file, as in the original when
  // adjusted.
  void keep_prefix(const ArchiveReader& source);
  // A regular file or a folder from disk under `member_name` (leading "/" removed; folders get
  // a trailing "/"). The member is stored instead when compressing does not make it smaller.
  void add_file(const std::string& disk_path, const std::string& member_name, const NewMemberOptions& options,
                ProgressSink* progress);
  // The member's data as it is in `source`, under `new_name` (UTF-8) when that is not empty,
  // behind a local header written anew.
  void copy_member(const ArchiveReader& source, const Member& m, const std::string& new_name, ProgressSink* progress);
  // The member byte for byte as `source` stores it, from its local header up to `stored_end`
  // (data descriptor included; see StoredExtents). Kept members that lie next to each other in
  // `source` are copied together, in one run, when anything else is written next; `source` must
  // stay open until then.
  void keep_member(const ArchiveReader& source, const Member& m, uint64_t stored_end, ProgressSink* progress);
  // The member's compressed data decrypted with `old_password` (when it is encrypted) and
  // encrypted as `encryption` says; the compression is kept.
  void reencrypt_member(const ArchiveReader& source, const Member& m, std::string_view old_password,
                        const EncryptionSettings& encryption, ProgressSink* progress);
  // Room for the records of this many members, when the caller knows how many will come.
  void reserve(size_t members) { members_.reserve(members); }
  void set_comment(std::string comment) { comment_ = std::move(comment); }
  uint64_t count() const { return members_.size(); }
  // Writes the central directory and the end records, and puts the archive in place with `mode`.
  void finish(mode_t mode, ProgressSink* progress);

 private:
  struct Record {
    std::string name;
    std::string local_extra;
    std::string central_extra;  // without Zip64, which finish() adds when needed
    std::string comment;
    uint16_t version_made_by = 0;
    uint16_t version_needed = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint16_t internal_attr = 0;
    uint32_t external_attr = 0;
    OutputPosition header;
    bool local_zip64 = false;
  };
  class MemberSink;
  // Kept bytes of the source not copied yet: one contiguous range, with the members in it.
  struct Run {
    struct Part {
      uint64_t start;
      uint64_t data_size;
      std::string name;
    };
    const VolumeSet* source = nullptr;
    uint64_t start = 0;
    uint64_t length = 0;
    std::vector<Part> members;
    ProgressSink* progress = nullptr;
  };
  void flush_run();

  void write_local_header(Record& r);
  // Puts the final CRC and sizes into the local header, or into a data descriptor after the data.
  void complete_member(Record& r);
  bool write_file_data(int fd, Record& r, uint64_t size, const NewMemberOptions& options, ProgressSink* progress,
                       const std::string& name);

  std::unique_ptr<ArchiveOutput> output_;
  std::optional<Run> run_;
  std::vector<Record> members_;
  std::string comment_;
  uint64_t prefix_size_ = 0;
};

}  // namespace vortel::zip
