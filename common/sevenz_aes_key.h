#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace vortel {

using SevenZipAesKey = std::array<uint8_t, 32>;

// The 7z AES-256 key: SHA-256 over 2^power rounds of (salt, password as UTF-16LE, 64-bit
// little-endian round counter). Power 0x3F means no hashing: salt and password bytes, padded
// with zeros to 32 bytes. `password_utf8` is converted here; the copy is wiped afterwards.
// Returns false for a power above 0x3F (other than the no-hash form) or above `max_power`,
// which bounds the work a hostile header can ask for.
bool derive_sevenz_aes_key(std::string_view password_utf8, std::string_view salt, unsigned power,
                           SevenZipAesKey& key, unsigned max_power = 24);

}  // namespace vortel
