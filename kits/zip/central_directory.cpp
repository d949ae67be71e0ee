#include "kits/zip/central_directory.h"

#include <algorithm>
#include <memory>

#include "kits/zip/extra_fields.h"
#include "kits/zip/format.h"
#include "kits/zip/names.h"

namespace vortel::zip {
namespace {

constexpr uint32_t kMaxVolumes = 65535;
// Far above any real directory (millions of members), and low enough to read into memory.
constexpr uint64_t kMaxDirectorySize = 1ull << 31;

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

// Each member's stored bytes run from its local header over at least the header's fixed part and
// the compressed data; the next member, or the directory, may only start after them. Members
// sharing bytes let a small file extract to an enormous size. Writers put members in directory
// order, so the ranges are sorted only when they are not already.
// Each member's stored bytes run from its local header over at least the header's fixed part and
// the compressed data; the next member, or the directory, may only start after them. Members
// sharing bytes let a small file extract to an enormous size. Writers put members in directory
// order, so the ranges are sorted only when they are not already.
struct StoredRange {
  uint64_t start;
  uint64_t end;
};

bool ranges_overlap(std::vector<StoredRange>& ranges, uint64_t directory_start) {
  const auto by_start = [](const StoredRange& a, const StoredRange& b) { return a.start < b.start; };
  if (!std::is_sorted(ranges.begin(), ranges.end(), by_start)) std::sort(ranges.begin(), ranges.end(), by_start);
  for (size_t i = 0; i < ranges.size(); ++i) {
    const uint64_t next = i + 1 < ranges.size() ? ranges[i + 1].start : directory_start;
    if (ranges[i].end > next) return true;
  }
  return false;
}

StoredRange stored_range(const Member& m) {
  const uint64_t end = m.compressed_size > UINT64_MAX - kLocalHeaderSize - m.local_offset
                           ? UINT64_MAX
                           : m.local_offset + kLocalHeaderSize + m.compressed_size;
  return {m.local_offset, end};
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
  // Not cleared first: it is read over at once, and a million members make it large.
  const size_t size = static_cast<size_t>(end.cd_size);
  auto bytes = std::make_unique_for_overwrite<char[]>(size);
  volumes.read_at(cd_start, bytes.get(), size);
  std::vector<uint64_t> volume_bases;
  volume_bases.reserve(volumes.volume_count());
  for (uint32_t disk = 0; disk < volumes.volume_count(); ++disk) {
    volume_bases.push_back(volumes.volume_start(disk) + static_cast<uint64_t>(cd.prefix_shift));
  }
  std::vector<uint32_t> record_offsets;
  std::vector<int64_t> mtimes;
  std::vector<StoredRange> ranges;
  record_offsets.reserve(static_cast<size_t>(end.entry_count));
  mtimes.reserve(static_cast<size_t>(end.entry_count));
  ranges.reserve(static_cast<size_t>(end.entry_count));
  cd.first_local_header = cd_start;
  LeReader r(bytes.get(), size);
  Member m;
  LocalTimeCache times;
  // The count in the end record wraps at 65536 in archives written without Zip64 records, so
  // the directory's size decides where it ends.
  while (r.remaining() >= kCentralHeaderSize) {
    record_offsets.push_back(static_cast<uint32_t>(size - r.remaining()));
    parse_central_record(r, record_offsets.size() - 1, m, &times);
    if (m.disk >= volume_bases.size()) fail(ErrorCode::kNotAnArchive, "record on a volume that does not exist");
    const uint64_t base = volume_bases[m.disk];
    if (m.local_offset > volumes.size() - base) fail(ErrorCode::kNotAnArchive, "member outside the archive");
    m.local_offset += base;
    ranges.push_back(stored_range(m));
    mtimes.push_back(m.mtime);
    cd.first_local_header = std::min(cd.first_local_header, m.local_offset);
  }
  const uint64_t count = record_offsets.size();
  const bool count_saturated = !end.zip64 && end.entry_count == 0xFFFF && count >= 0xFFFF;
  if (r.remaining() != 0 || (!count_saturated && count % 65536 != end.entry_count % 65536)) {
    fail(ErrorCode::kNotAnArchive, "central directory does not match its end record");
  }
  cd.overlapping = ranges_overlap(ranges, cd_start);
  cd.members =
      MemberTable(std::move(bytes), size, std::move(record_offsets), std::move(mtimes), std::move(volume_bases));
  return cd;
}

}  // namespace vortel::zip
