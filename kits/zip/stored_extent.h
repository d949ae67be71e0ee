#pragma once
#include <cstdint>
#include <optional>

#include "kits/zip/archive_reader.h"
#include "kits/zip/member.h"

// How far a member's stored bytes reach in its archive, so that an edit can copy kept members
// as they are, local header and data descriptor included.
namespace vortel::zip {

// The position just after the member's local header, data and data descriptor (when its flags
// say one follows the data). Nothing when that descriptor does not agree with the member's
// record: the caller then writes the member's header anew. Checks the local header as
// ArchiveReader::data_offset does.
std::optional<uint64_t> stored_end(const ArchiveReader& source, const Member& m);

}  // namespace vortel::zip
