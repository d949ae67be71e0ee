#pragma once
#include <cstddef>
#include <cstdint>

namespace vortel {

// The CRC-32 of ZIP and 7z (CRC-32/ISO-HDLC). Start with crc = 0 and feed the data in pieces.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

// The CRC-32 of two pieces back to back, from the first piece's CRC, the second's and its length.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_size);

}  // namespace vortel
