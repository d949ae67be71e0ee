#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kits/zip/member_table.h"
#include "kits/zip/volumes.h"

// Finding the end records and reading the central directory.
namespace vortel::zip {

// Where the end record says the archive's parts are.
struct EndRecord {
  uint32_t volume_count = 1;   // 1 for a single file; the number of volumes of a split set
  uint32_t cd_disk = 0;
  uint64_t cd_offset = 0;      // as recorded, relative to the start of cd_disk
  uint64_t cd_size = 0;
  uint64_t entry_count = 0;
  uint64_t end_position = 0;   // of the end record, within the last volume
  uint64_t directory_end = 0;  // where the central directory must end: the first end record, in the last volume
  bool zip64 = false;
  bool padded = false;         // zero bytes follow the end record
  std::string comment;
};

// Reads the end record, which must end at the end of the file or be followed only by zero bytes
// (a ZIP stored inside another file, with other bytes after it, is not taken for a ZIP archive).
EndRecord read_end_record(const VolumeSet& last_volume);

struct CentralDirectory {
  MemberTable members;
  int64_t prefix_shift = 0;  // bytes before the archive proper (self-extractors), single files only
  uint64_t directory_start = 0;  // in the archive's continuous range
  bool overlapping = false;      // two members' stored data, or a member and the directory, overlap
  uint64_t first_local_header = 0;  // the lowest local header offset; directory_start without members
};

CentralDirectory read_central_directory(const VolumeSet& volumes, const EndRecord& end);

}  // namespace vortel::zip
