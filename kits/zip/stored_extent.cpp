#include "kits/zip/stored_extent.h"

#include <string>

#include "kits/zip/extra_fields.h"
#include "kits/zip/format.h"

namespace vortel::zip {
namespace {

// A descriptor has Zip64 sizes when the local header has a Zip64 field.
bool local_header_has_zip64(const VolumeSet& volumes, const Member& m) {
  uint8_t header[kLocalHeaderSize];
  volumes.read_at(m.local_offset, header, sizeof header);
  LeReader r(header, sizeof header);
  r.skip(26);
  const uint16_t name_len = r.u16();
  const uint16_t extra_len = r.u16();
  std::string extra(extra_len, '\0');
  volumes.read_at(m.local_offset + kLocalHeaderSize + name_len, extra.data(), extra.size());
  bool zip64 = false;
  for_each_extra(extra, [&](uint16_t id, std::string_view) { zip64 = zip64 || id == kExtraZip64; });
  return zip64;
}

}  // namespace

std::optional<uint64_t> stored_end(const ArchiveReader& source, const Member& m) {
  const uint64_t data_end = source.data_offset(m) + m.compressed_size;
  if (!(m.flags & kFlagDataDescriptor)) return data_end;
  const bool zip64 = local_header_has_zip64(source.volumes(), m);
  uint8_t d[24];
  const size_t got = source.volumes().read_some(data_end, d, sizeof d);
  // The signature is optional; the Zip64 field decides the width of the sizes, and the other
  // width is tried too, as writers disagree.
  for (const bool signed_descriptor : {true, false}) {
    if (signed_descriptor && (got < 4 || load_u32(d) != kDataDescriptorSig)) continue;
    for (const bool wide : {zip64, !zip64}) {
      const size_t at = signed_descriptor ? 4 : 0;
      const size_t size = at + 4 + (wide ? 16 : 8);
      if (size > got) continue;
      LeReader r(d + at, size - at);
      const uint32_t crc = r.u32();
      const uint64_t compressed = wide ? r.u64() : r.u32();
      const uint64_t uncompressed = wide ? r.u64() : r.u32();
      if (crc == m.crc && compressed == m.compressed_size && uncompressed == m.uncompressed_size) {
        return data_end + size;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vortel::zip
