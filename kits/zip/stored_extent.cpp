#include "kits/zip/stored_extent.h"

#include <algorithm>

#include "kits/zip/zip_error.h"

namespace vortel::zip {

StoredExtents::StoredExtents(const ArchiveReader& source) {
  starts_.reserve(source.size() + 1);
  for (const Member& m : source.members()) starts_.push_back(m.local_offset);
  starts_.push_back(source.directory_start());
  // Writers put members in directory order, so this is sorted already but for odd archives.
  if (!std::is_sorted(starts_.begin(), starts_.end())) std::sort(starts_.begin(), starts_.end());
}

uint64_t StoredExtents::end_of(const Member& m) const {
  // Where members do not overlap, the next start lies beyond this member's header and data.
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), m.local_offset);
  if (next == starts_.end()) fail(ErrorCode::kOverlappingMembers, m.name + " starts after the directory");
  return *next;
}

}  // namespace vortel::zip
