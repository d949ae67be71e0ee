#pragma once
#include <cstdint>
#include <string>

// One member as the central directory describes it.
namespace vortel::zip {

enum class Encryption : uint8_t { kNone, kTraditional, kAes, kUnsupported };

struct Member {
  uint64_t index = 0;
  std::string raw_name;  // bytes as stored
  std::string name;      // UTF-8
  std::string extra;     // central extra fields as stored
  std::string comment;
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;       // as stored (99 for AES)
  uint16_t compression = 0;  // the real compression method (from the AES field for AES members)
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  int64_t mtime = 0;  // seconds since 1970, UTC
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint32_t disk = 0;
  uint64_t local_offset = 0;  // position of the local header in the archive's continuous range
  uint16_t internal_attr = 0;
  uint32_t external_attr = 0;
  Encryption encryption = Encryption::kNone;
  uint8_t aes_strength = 0;  // 1, 2, 3
  uint16_t aes_version = 0;  // 1 (CRC kept) or 2 (CRC left out)
  bool is_folder = false;

  bool encrypted() const { return encryption != Encryption::kNone; }
  bool made_on_unix() const { return (version_made_by >> 8) == 3; }
  // The member's Unix mode (type and permissions): as stored when the writer was a Unix system,
  // otherwise made up from the folder flag and the DOS read-only attribute.
  uint32_t system_attributes() const;
};

}  // namespace vortel::zip
