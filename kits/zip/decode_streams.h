#pragma once
#include <cstdint>
#include <memory>

#include "kits/zip/streams.h"

// Decompression layers: compressed bytes in, member bytes out.
namespace vortel::zip {

// The layer for a member's compression method: stored (the source itself), deflate, bzip2 or
// zstd. Any other method throws kUnsupportedMethod. `input_size` (the compressed size) keeps
// the input buffer small for small members, which are most of an archive.
std::unique_ptr<InputStream> make_decoder(uint16_t method, std::unique_ptr<InputStream> source, uint64_t input_size);

bool can_decode(uint16_t method);

}  // namespace vortel::zip
