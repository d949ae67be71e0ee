#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Member names as UTF-8, whatever character set the archive's writer used.
namespace vortel::zip {

struct UnicodePathField {
  uint32_t name_crc = 0;  // CRC-32 of the name in the header, so that a stale field is ignored
  std::string name;
};

std::string cp437_to_utf8(std::string_view bytes);

// The stored bytes when flag bit 11 says they are UTF-8 (kept as they are even where they are
// not); the Unicode path field when it belongs to this name; otherwise the stored bytes when
// they are valid UTF-8, else the stored bytes read as code page 437.
std::string decode_member_name(std::string_view raw, uint16_t flags, const std::optional<UnicodePathField>& unicode);
// The same into `out`, whose memory is reused.
void decode_member_name(std::string_view raw, uint16_t flags, const std::optional<UnicodePathField>& unicode,
                        std::string& out);

}  // namespace vortel::zip
