/*
 * Thin wrappers over zlib's crc32_z and crc32_combine64, whose 64-bit lengths let large data go in
 * without splitting.
 */
#include "common/crc32.h"

#include <zlib.h>

namespace vortel {

uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  return static_cast<uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), size));
}

uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_size) {
  return static_cast<uint32_t>(::crc32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

}  // namespace vortel
