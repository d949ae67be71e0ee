#pragma once
#include <cstddef>
#include <cstdint>

namespace vortel {

// The CRC-32 of ZIP and 7z (CRC-32/ISO-HDLC). Start with crc = 0 and feed the data in pieces.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

}  // namespace vortel
