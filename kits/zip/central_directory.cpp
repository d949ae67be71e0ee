#include "kits/zip/central_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "kits/zip/extra_fields.h"
#include "kits/zip/format.h"
#include "kits/zip/names.h"

namespace vortel::zip {
namespace {

constexpr uint32_t kMaxVolumes = 65535;
// Far above any real directory (millions of members), and low enough to read into memory.
constexpr uint64_t kMaxDirectorySize = 1ull << 31;

// The extended timestamp holds a signed 32-bit count, so a time before 1970 has the top bit
// set; so has a time from 2038 to 2106 stored by a writer that counts unsigned. The DOS date,
// which reaches 2107, tells the two apart.
int64_t extended_time(uint32_t stored, uint16_t dos_date) {
  const bool dos_year_from_2038 = ((dos_date >> 9) & 0x7f) >= 2038 - 1980;
  if ((stored & 0x80000000u) == 0 || dos_year_from_2038) return stored;
  return static_cast<int64_t>(stored) - (int64_t{1} << 32);
}

int64_t dos_to_unix(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = ((date >> 9) & 0x7f) + 80;
  tm.tm_mon = ((date >> 5) & 0x0f) - 1;
  tm.tm_mday = date & 0x1f;
  tm.tm_hour = (time >> 11) & 0x1f;
  tm.tm_min = (time >> 5) & 0x3f;
  tm.tm_sec = (time & 0x1f) * 2;
  tm.tm_isdst = -1;  // DOS times are local times
  const time_t t = std::mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

void read_zip64_end(const VolumeSet& file, uint64_t locator_pos, EndRecord& end) {
  uint8_t loc[kZip64LocatorSize];
  file.read_at(locator_pos, loc, sizeof loc);
  LeReader l(loc, sizeof loc);
  l.u32();
  const uint32_t record_disk = l.u32();
  const uint64_t record_offset = l.u64();
  const uint32_t total_disks = l.u32();
  if (total_disks == 0 || total_disks > kMaxVolumes || record_disk + 1 != total_disks) {
    fail(ErrorCode::kNotAnArchive, "Zip64 end record on another volume");
  }
  // Before prefix data the recorded offset is right; after it, the record sits just before the
  // locator.
  uint64_t pos = record_offset;
  uint8_t rec[kZip64EndSize];
  auto has_signature = [&](uint64_t at) {
    return at + kZip64EndSize <= locator_pos && file.read_some(at, rec, sizeof rec) == sizeof rec &&
           load_u32(rec) == kZip64EndSig;
  };
  if (!has_signature(pos)) {
    if (locator_pos < kZip64EndSize || !has_signature(pos = locator_pos - kZip64EndSize)) {
      fail(ErrorCode::kNotAnArchive, "Zip64 end record not found");
    }
  }
  LeReader r(rec, sizeof rec);
  r.skip(4 + 8 + 2 + 2);
  const uint32_t this_disk = r.u32();
  end.cd_disk = r.u32();
  r.u64();  // entries on this volume
  end.entry_count = r.u64();
  end.cd_size = r.u64();
  end.cd_offset = r.u64();
  if (this_disk + 1 != total_disks) fail(ErrorCode::kNotAnArchive, "Zip64 end record disagrees with its locator");
  end.volume_count = total_disks;
  end.directory_end = pos;
  end.zip64 = true;
}

Member parse_central_record(LeReader& r, uint64_t index) {
  if (r.u32() != kCentralHeaderSig) fail(ErrorCode::kNotAnArchive, "bad central directory record");
  Member m;
  m.index = index;
  m.version_made_by = r.u16();
  m.version_needed = r.u16();
  m.flags = r.u16();
  m.method = r.u16();
  m.dos_time = r.u16();
  m.dos_date = r.u16();
  m.crc = r.u32();
  m.compressed_size = r.u32();
  m.uncompressed_size = r.u32();
  const uint16_t name_len = r.u16();
  const uint16_t extra_len = r.u16();
  const uint16_t comment_len = r.u16();
  m.disk = r.u16();
  m.internal_attr = r.u16();
  m.external_attr = r.u32();
  m.local_offset = r.u32();
  m.raw_name = std::string(r.bytes(name_len));
  m.extra = std::string(r.bytes(extra_len));
  m.comment = std::string(r.bytes(comment_len));

  const ExtraFields extra = parse_extra(m.extra);
  if (extra.zip64) {
    // Only the fields that are saturated in the record are present, in this order.
    LeReader z(*extra.zip64);
    if (m.uncompressed_size == 0xFFFFFFFF) m.uncompressed_size = z.u64();
    if (m.compressed_size == 0xFFFFFFFF) m.compressed_size = z.u64();
    if (m.local_offset == 0xFFFFFFFF) m.local_offset = z.u64();
    if (m.disk == 0xFFFF) m.disk = z.u32();
  }
  m.name = decode_member_name(m.raw_name, m.flags, extra.unicode_path);
  m.mtime = extra.unix_mtime   ? extended_time(*extra.unix_mtime, m.dos_date)
            : extra.ntfs_mtime ? *extra.ntfs_mtime
                               : dos_to_unix(m.dos_date, m.dos_time);

  m.compression = m.method;
  if (m.flags & kFlagEncrypted) {
    if (m.flags & kFlagStrongEncryption) {
      m.encryption = Encryption::kUnsupported;
    } else if (m.method == kMethodAes) {
      if (extra.aes && extra.aes->strength >= 1 && extra.aes->strength <= 3) {
        m.encryption = Encryption::kAes;
        m.aes_strength = extra.aes->strength;
        m.aes_version = extra.aes->version;
        m.compression = extra.aes->compression;
      } else {
        m.encryption = Encryption::kUnsupported;
      }
    } else {
      m.encryption = Encryption::kTraditional;
    }
  }
  const uint32_t unix_mode = m.made_on_unix() ? m.external_attr >> 16 : 0;
  m.is_folder = (!m.raw_name.empty() && m.raw_name.back() == '/') || (m.external_attr & kDosDirectoryAttr) ||
                S_ISDIR(unix_mode);
  return m;
}

// Each member's stored bytes run from its local header over at least the header's fixed part and
// the compressed data; the next member, or the directory, may only start after them. Members
// sharing bytes let a small file extract to an enormous size. Writers put members in directory
// order, so the ranges are sorted only when they are not already.
bool members_overlap(const std::vector<Member>& members, uint64_t directory_start) {
  const auto end_of = [](const Member& m) {
    return m.compressed_size > UINT64_MAX - kLocalHeaderSize - m.local_offset
               ? UINT64_MAX
               : m.local_offset + kLocalHeaderSize + m.compressed_size;
  };
  const auto overlap_in = [&](const auto& ordered, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const uint64_t next = i + 1 < count ? ordered(i + 1).local_offset : directory_start;
      if (end_of(ordered(i)) > next) return true;
    }
    return false;
  };
  const bool in_order = std::is_sorted(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.local_offset < b.local_offset;
  });
  if (in_order) return overlap_in([&](size_t i) -> const Member& { return members[i]; }, members.size());
  std::vector<const Member*> sorted;
  sorted.reserve(members.size());
  for (const Member& m : members) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(),
            [](const Member* a, const Member* b) { return a->local_offset < b->local_offset; });
  return overlap_in([&](size_t i) -> const Member& { return *sorted[i]; }, sorted.size());
}

}  // namespace

EndRecord read_end_record(const VolumeSet& file) {
  const uint64_t size = file.size();
  if (size < kEndSize) fail(ErrorCode::kNotAnArchive, "too short");
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
  std::string tail(tail_size, '\0');
  const uint64_t tail_start = size - tail_size;
  file.read_at(tail_start, tail.data(), tail_size);
  // The last end record whose comment reaches to the end of the file, or is followed only by
  // zero bytes: writers that fill the output up to whole blocks leave those after it.
  for (size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    if (load_u32(tail.data() + at) != kEndSig) continue;
    LeReader r(tail.data() + at, tail_size - at);
    r.u32();
    const uint16_t this_disk = r.u16();
    EndRecord end;
    end.cd_disk = r.u16();
    r.u16();  // entries on this volume
    end.entry_count = r.u16();
    end.cd_size = r.u32();
    end.cd_offset = r.u32();
    const uint16_t comment_len = r.u16();
    if (comment_len > r.remaining()) continue;
    end.comment = std::string(r.bytes(comment_len));
    const std::string_view after = r.bytes(r.remaining());
    if (after.find_first_not_of('\0') != std::string_view::npos) continue;
    end.padded = !after.empty();
    end.volume_count = this_disk + 1u;
    end.end_position = tail_start + at;
    end.directory_end = end.end_position;
    if (end.end_position >= kZip64LocatorSize) {
      uint8_t sig[4];
      file.read_at(end.end_position - kZip64LocatorSize, sig, 4);
      if (load_u32(sig) == kZip64LocatorSig) read_zip64_end(file, end.end_position - kZip64LocatorSize, end);
    }
    return end;
  }
  fail(ErrorCode::kNotAnArchive, "no end record at the end of the file");
}

CentralDirectory read_central_directory(const VolumeSet& volumes, const EndRecord& end) {
  CentralDirectory cd;
  const uint64_t last_start = volumes.volume_start(volumes.volume_count() - 1);
  const uint64_t directory_end = last_start + end.directory_end;
  uint64_t cd_start = volumes.volume_start(end.cd_disk) + end.cd_offset;
  if (end.cd_size > directory_end || end.cd_size > kMaxDirectorySize) {
    fail(ErrorCode::kNotAnArchive, "central directory larger than the archive");
  }
  if (volumes.volume_count() == 1) {
    // Bytes in front of the archive (a self-extractor's program) move everything back by the
    // same amount; the directory's own end tells how much.
    const uint64_t actual_start = directory_end - end.cd_size;
    if (actual_start < cd_start) fail(ErrorCode::kNotAnArchive, "central directory outside the file");
    // Bytes both before and after the archive: a ZIP stored inside another file (a tar member).
    if (end.padded && actual_start != cd_start) fail(ErrorCode::kNotAnArchive, "archive inside another file");
    cd.prefix_shift = static_cast<int64_t>(actual_start - cd_start);
    cd_start = actual_start;
  } else if (cd_start + end.cd_size > directory_end) {
    fail(ErrorCode::kNotAnArchive, "central directory outside the archive");
  }
  // Each record takes at least 46 bytes, which bounds what a hostile count can make us reserve.
  if (end.entry_count > end.cd_size / kCentralHeaderSize) fail(ErrorCode::kNotAnArchive, "entry count too large");

  cd.directory_start = cd_start;
  std::string bytes(static_cast<size_t>(end.cd_size), '\0');
  volumes.read_at(cd_start, bytes.data(), bytes.size());
  LeReader r(bytes);
  cd.members.reserve(static_cast<size_t>(end.entry_count));
  // The count in the end record wraps at 65536 in archives written without Zip64 records, so
  // the directory's size decides where it ends.
  while (r.remaining() >= kCentralHeaderSize) {
    Member m = parse_central_record(r, cd.members.size());
    const uint64_t base = volumes.volume_start(m.disk) + static_cast<uint64_t>(cd.prefix_shift);
    if (m.local_offset > volumes.size() - base) fail(ErrorCode::kNotAnArchive, "member outside the archive");
    m.local_offset += base;
    cd.members.push_back(std::move(m));
  }
  const bool count_saturated = !end.zip64 && end.entry_count == 0xFFFF && cd.members.size() >= 0xFFFF;
  if (r.remaining() != 0 || (!count_saturated && cd.members.size() % 65536 != end.entry_count % 65536)) {
    fail(ErrorCode::kNotAnArchive, "central directory does not match its end record");
  }
  cd.overlapping = members_overlap(cd.members, cd_start);
  return cd;
}

}  // namespace vortel::zip
