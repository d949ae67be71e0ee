#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kits/zip/names.h"

// The extra fields the kit understands: Zip64 sizes, timestamps, the Unicode path and AES.
namespace vortel::zip {

struct AesField {
  uint16_t version = 0;  // 1 = AE-1, 2 = AE-2
  uint8_t strength = 0;
  uint16_t compression = 0;
};

struct ExtraFields {
  std::optional<std::string_view> zip64;  // the field's data; its layout depends on the record
  std::optional<uint32_t> unix_mtime;     // extended timestamp, as stored
  std::optional<int64_t> ntfs_mtime;      // NTFS times, as seconds since 1970
  std::optional<UnicodePathField> unicode_path;
  std::optional<AesField> aes;
};

// Calls `visit`(id, data) for each well-formed field; a malformed tail is ignored, as writers pad.
void for_each_extra(std::string_view extra, const std::function<void(uint16_t, std::string_view)>& visit);
ExtraFields parse_extra(std::string_view extra);
// The extra data without the fields whose ids are listed.
std::string strip_extra(std::string_view extra, const std::vector<uint16_t>& ids);

}  // namespace vortel::zip
