#pragma once
#include <cstdint>
#include <memory>

#include "kits/zip/streams.h"

// Decompression layers: compressed bytes in, member bytes out.
namespace vortel::zip {

// The layer for a member's compression method: stored (the source itself), deflate, bzip2 or
// zstd. Any other method throws kUnsupportedMethod.
std::unique_ptr<InputStream> make_decoder(uint16_t method, std::unique_ptr<InputStream> source);

bool can_decode(uint16_t method);

}  // namespace vortel::zip
