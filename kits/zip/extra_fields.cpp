/*
 * Decodes the extra-field area of a ZIP record. for_each_extra walks its id, size and data
 * triples. parse_extra sorts the known ids into ExtraFields, and strip_extra rebuilds the area
 * without the listed ids. The views in ExtraFields point into the caller's bytes.
 */
#include "kits/zip/extra_fields.h"

#include <algorithm>

#include "kits/zip/format.h"

namespace vortel::zip {
namespace {

constexpr int64_t kNtfsTicksPerSecond = 10000000;
constexpr int64_t kNtfsEpochOffset = 11644473600;  // seconds from 1601 to 1970

// After 4 reserved bytes come tagged attributes; tag 1 holds 100-ns ticks since 1601. Example:
// 116444736000000000 ticks give 11644473600 s, minus the offset, 0.
std::optional<int64_t> ntfs_mtime(std::string_view data) {
  LeReader r(data);
  if (r.remaining() < 4) return std::nullopt;
  r.skip(4);
  while (r.remaining() >= 4) {
    const uint16_t tag = r.u16();
    const uint16_t size = r.u16();
    if (size > r.remaining()) return std::nullopt;
    if (tag == 1 && size >= 24) {
      const uint64_t ticks = r.u64();
      return static_cast<int64_t>(ticks / kNtfsTicksPerSecond) - kNtfsEpochOffset;
    }
    r.skip(size);
  }
  return std::nullopt;
}

}  // namespace

void for_each_extra(std::string_view extra, const std::function<void(uint16_t, std::string_view)>& visit) {
  LeReader r(extra);
  while (r.remaining() >= 4) {
    const uint16_t id = r.u16();
    const uint16_t size = r.u16();
    // A field that claims more than remains ends the walk without throwing, so a padded or cut
    // tail is dropped.
    if (size > r.remaining()) return;
    visit(id, r.bytes(size));
  }
}

ExtraFields parse_extra(std::string_view extra) {
  ExtraFields fields;
  for_each_extra(extra, [&](uint16_t id, std::string_view data) {
    switch (id) {
      case kExtraZip64: fields.zip64 = data; break;
      case kExtraTimestamp:
        // Bit 0 of the flags byte says a 4-byte modification time follows.
        if (data.size() >= 5 && (data[0] & 1)) fields.unix_mtime = load_u32(data.data() + 1);
        break;
      case kExtraNtfs: fields.ntfs_mtime = ntfs_mtime(data); break;
      case kExtraUnicodePath:
        if (data.size() >= 5 && data[0] == 1) {
          fields.unicode_path = UnicodePathField{load_u32(data.data() + 1), std::string(data.substr(5))};
        }
        break;
      case kExtraAes:
        // The 7 bytes are version, a two-byte tag, strength and compression.
        if (data.size() >= 7 && data[2] == 'A' && data[3] == 'E') {
          LeReader r(data);
          AesField aes;
          aes.version = r.u16();
          r.skip(2);
          aes.strength = r.u8();
          aes.compression = r.u16();
          fields.aes = aes;
        }
        break;
      default: break;
    }
  });
  return fields;
}

std::string strip_extra(std::string_view extra, const std::vector<uint16_t>& ids) {
  std::string out;
  for_each_extra(extra, [&](uint16_t id, std::string_view data) {
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    LeWriter(out).u16(id).u16(static_cast<uint16_t>(data.size())).bytes(data);
  });
  return out;
}

}  // namespace vortel::zip
