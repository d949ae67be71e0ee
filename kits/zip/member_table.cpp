#include "kits/zip/member_table.h"

#include <sys/stat.h>

#include <ctime>

#include "kits/zip/extra_fields.h"
#include "kits/zip/names.h"

namespace vortel::zip {
namespace {

// The extended timestamp holds a signed 32-bit count, so a time before 1970 has the top bit
// set; so has a time from 2038 to 2106 stored by a writer that counts unsigned. The DOS date,
// which reaches 2107, tells the two apart.
int64_t extended_time(uint32_t stored, uint16_t dos_date) {
  const bool dos_year_from_2038 = ((dos_date >> 9) & 0x7f) >= 2038 - 1980;
  if ((stored & 0x80000000u) == 0 || dos_year_from_2038) return stored;
  return static_cast<int64_t>(stored) - (int64_t{1} << 32);
}

std::tm dos_fields(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = ((date >> 9) & 0x7f) + 80;
  tm.tm_mon = ((date >> 5) & 0x0f) - 1;
  tm.tm_mday = date & 0x1f;
  tm.tm_hour = (time >> 11) & 0x1f;
  tm.tm_min = (time >> 5) & 0x3f;
  tm.tm_sec = (time & 0x1f) * 2;
  tm.tm_isdst = -1;  // DOS times are local times
  return tm;
}

// The library's answer; nothing when there is no such time.
bool local_time(std::tm tm, int64_t& out) {
  const time_t t = std::mktime(&tm);
  out = static_cast<int64_t>(t);
  return t != static_cast<time_t>(-1);
}

int64_t dos_to_unix(uint16_t date, uint16_t time) {
  int64_t t = 0;
  return local_time(dos_fields(date, time), t) ? t : 0;
}

}  // namespace

int64_t LocalTimeCache::to_unix(uint16_t dos_date, uint16_t dos_time) {
  std::tm tm = dos_fields(dos_date, dos_time);
  // Minutes and seconds past their range (hostile or damaged fields) may cross into another
  // hour, where a change of the clocks would make the sum differ from the library's answer.
  if (tm.tm_min > 59 || tm.tm_sec > 59) return dos_to_unix(dos_date, dos_time);
  const int64_t within_hour = tm.tm_min * 60 + tm.tm_sec;
  const uint32_t key = (uint32_t{dos_date} << 5) | static_cast<uint32_t>(tm.tm_hour);
  Slot& slot = slots_[(key ^ (key >> 8)) % slots_.size()];
  if (slot.key != key) {
    slot.key = key;
    tm.tm_min = tm.tm_sec = 0;
    slot.valid = local_time(tm, slot.hour_start);
  }
  return slot.valid ? slot.hour_start + within_hour : 0;
}

void parse_central_record(LeReader& r, uint64_t index, Member& m, LocalTimeCache* times) {
  if (r.u32() != kCentralHeaderSig) fail(ErrorCode::kNotAnArchive, "bad central directory record");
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
  m.raw_name.assign(r.bytes(name_len));
  m.extra.assign(r.bytes(extra_len));
  m.comment.assign(r.bytes(comment_len));

  const ExtraFields extra = parse_extra(m.extra);
  if (extra.zip64) {
    // Only the fields that are saturated in the record are present, in this order.
    LeReader z(*extra.zip64);
    if (m.uncompressed_size == 0xFFFFFFFF) m.uncompressed_size = z.u64();
    if (m.compressed_size == 0xFFFFFFFF) m.compressed_size = z.u64();
    if (m.local_offset == 0xFFFFFFFF) m.local_offset = z.u64();
    if (m.disk == 0xFFFF) m.disk = z.u32();
  }
  decode_member_name(m.raw_name, m.flags, extra.unicode_path, m.name);
  m.mtime = extra.unix_mtime   ? extended_time(*extra.unix_mtime, m.dos_date)
            : extra.ntfs_mtime ? *extra.ntfs_mtime
            : times            ? times->to_unix(m.dos_date, m.dos_time)
                               : 0;

  m.compression = m.method;
  m.encryption = Encryption::kNone;
  m.aes_strength = 0;
  m.aes_version = 0;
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
}

void MemberTable::parse(uint64_t index, Member& m) const {
  const uint32_t start = record_offsets_[index];
  LeReader r(directory_.get() + start, directory_size_ - start);
  parse_central_record(r, index, m, nullptr);
  m.mtime = mtimes_[index];
  m.local_offset += volume_bases_[m.disk];
}

Member MemberTable::operator[](uint64_t index) const {
  if (index >= size()) fail(ErrorCode::kNoSuchMember);
  Member m;
  parse(index, m);
  return m;
}

}  // namespace vortel::zip
