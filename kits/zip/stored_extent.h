#pragma once
#include <cstdint>
#include <vector>

#include "kits/zip/archive_reader.h"
#include "kits/zip/member.h"

// How far each member's stored bytes reach in its archive, so that an edit can copy kept members
// as they are without reading them: a member's bytes (local header, data, data descriptor) run
// up to the next member's local header, or to the central directory after the last one.
namespace vortel::zip {

class StoredExtents {
 public:
  explicit StoredExtents(const ArchiveReader& source);
  // The position just after the member's stored bytes.
  uint64_t end_of(const Member& m) const;

 private:
  std::vector<uint64_t> starts_;  // every local header, then the directory, in file order
};

}  // namespace vortel::zip
