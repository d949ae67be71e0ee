#pragma once
#include "kits/sevenz/archive_model.h"
#include "kits/sevenz/byte_source.h"
#include "kits/sevenz/coders.h"

namespace vortel::sevenz {

class VolumeInput;

// The chain of decoders that turns a folder's packed streams into its unpacked data.
SourcePtr make_folder_source(const StreamsInfo& streams, size_t folder_index, const VolumeInput& input,
                             const KeyProvider& keys);

}  // namespace vortel::sevenz
