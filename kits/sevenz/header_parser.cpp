/*
 * Parses a 7z header from a byte cursor into the streams layout and the item list. parse_header
 * walks the top-level records. parse_streams_info reads pack sizes, folders with their coder
 * graphs and unpack sizes, and how each folder splits into checksummed substreams. read_files_info
 * then gives each item either a substream or an empty-stream kind. Counts read from the header are
 * checked against the bytes left before anything is sized from them. resolve_pack_layout runs
 * after parsing, once the input size is known.
 */
#include "kits/sevenz/header_parser.h"

#include <algorithm>
#include <string>

#include "common/utf.h"
#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

// A folder with more coders than this, or a coder with more inputs than kMaxCoderInputs, is
// reported as Unsupported rather than Corrupt.
constexpr uint32_t kMaxCoders = 8;
// About 1.3 GiB of item records; a header a few kilobytes long can claim this many empty files.
constexpr uint64_t kMaxItems = uint64_t{1} << 24;
constexpr uint32_t kMaxCoderInputs = 8;
// pack_pos counts from the end of the archive's leading signature header, which is this many bytes
// long.
constexpr uint64_t kSignatureHeaderSize = 32;
// Seconds between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kFiletimeEpochOffset = 11644473600;

[[noreturn]] void corrupt(const char* what) { throw Error(ErrorKind::Corrupt, std::string("corrupt header: ") + what); }

// The byte is consumed whether or not it matches.
void expect(HeaderCursor& c, uint8_t id, const char* what) {
  if (c.byte() != id) corrupt(what);
}

// Bits are taken most significant first in each byte, so 0xA0 yields 1, 0, 1, 0, 0, 0, 0, 0. A
// partial last byte is still read whole. The length check runs before the vector is allocated.
std::vector<bool> read_bits(HeaderCursor& c, uint64_t count) {
  if (count / 8 > c.remaining()) corrupt("bit field too long");
  std::vector<bool> bits(count);
  uint8_t current = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (i % 8 == 0) current = c.byte();
    bits[i] = (current & (0x80 >> (i % 8))) != 0;
  }
  return bits;
}

// "All defined" byte, or a bit per element.
std::vector<bool> read_defined(HeaderCursor& c, uint64_t count) {
  // A nonzero first byte means every element is defined and no bit field follows.
  if (c.byte() != 0) return std::vector<bool>(count, true);
  return read_bits(c, count);
}

struct Digests {
  std::vector<bool> defined;
  std::vector<uint32_t> values;
};

// Four little-endian bytes follow only for defined entries, and undefined entries keep the value
// 0.
Digests read_digests(HeaderCursor& c, uint64_t count) {
  Digests d;
  d.defined = read_defined(c, count);
  d.values.assign(count, 0);
  for (uint64_t i = 0; i < count; ++i) {
    if (d.defined[i]) d.values[i] = c.u32();
  }
  return d;
}

// The count is bounded by the bytes left because each size takes at least one byte. The sizes
// record is required; checksums are optional and are read only to skip them.
void read_pack_info(HeaderCursor& c, StreamsInfo& s) {
  s.pack_pos = c.number();
  const uint64_t count = c.count_bounded_by_remaining();
  for (;;) {
    const uint8_t id = c.byte();
    if (id == kEnd) break;
    if (id == kSize) {
      s.pack_sizes.resize(count);
      for (auto& size : s.pack_sizes) size = c.number();
    } else if (id == kCrc) {
      read_digests(c, count);  // packed-stream checksums are not needed: unpacked data is checked
    } else {
      corrupt("unknown pack info record");
    }
  }
  if (s.pack_sizes.size() != count) corrupt("pack sizes missing");
}

// Each coder starts with a flags byte. The low four bits give the id length, 0x10 adds input and
// output counts (only one output is accepted), 0x20 adds properties, and 0x80 is rejected.
Folder read_folder(HeaderCursor& c) {
  Folder f;
  const uint64_t coder_count = c.number();
  if (coder_count == 0 || coder_count > kMaxCoders) throw Error(ErrorKind::Unsupported, "unsupported coder graph");
  uint32_t total_in = 0;
  for (uint64_t i = 0; i < coder_count; ++i) {
    Coder coder;
    const uint8_t flags = c.byte();
    if (flags & 0x80) throw Error(ErrorKind::Unsupported, "unsupported coder record");
    const unsigned id_size = flags & 0x0F;
    if (id_size > 8) corrupt("method id too long");
    coder.method_id = std::string(c.bytes(id_size));
    if (flags & 0x10) {
      const uint64_t in = c.number();
      const uint64_t out = c.number();
      if (in == 0 || in > kMaxCoderInputs || out != 1) throw Error(ErrorKind::Unsupported, "unsupported coder graph");
      coder.in_streams = static_cast<uint32_t>(in);
    }
    if (flags & 0x20) coder.properties = std::string(c.bytes(c.number()));
    total_in += coder.in_streams;
    f.coders.push_back(std::move(coder));
  }
  const uint32_t coders = static_cast<uint32_t>(coder_count);
  std::vector<bool> in_bound(total_in, false);
  std::vector<bool> out_bound(coders, false);
  // Exactly coders - 1 bind pairs are read. Each joins one coder input to another coder's output,
  // and the bound flags reject any input or output that is used twice.
  for (uint32_t i = 0; i + 1 < coders; ++i) {
    const uint64_t in = c.number();
    const uint64_t out = c.number();
    if (in >= total_in || out >= coders || in_bound[in] || out_bound[out]) corrupt("bad bind pair");
    in_bound[in] = out_bound[out] = true;
    f.bind_pairs.push_back({static_cast<uint32_t>(in), static_cast<uint32_t>(out)});
  }
  // Inputs not fed by a bind pair come from packed streams. A folder of BCJ2 (four inputs) and
  // three single-input coders has 7 inputs and 3 pairs, so 4 packed streams. A single packed
  // stream is implied by the only unbound input; more than one are listed explicitly.
  const uint32_t packed = total_in - (coders - 1);
  if (packed == 1) {
    for (uint32_t i = 0; i < total_in; ++i) {
      if (!in_bound[i]) f.packed_in_indices.push_back(i);
    }
    if (f.packed_in_indices.size() != 1) corrupt("bad bind pairs");
  } else {
    for (uint32_t i = 0; i < packed; ++i) {
      const uint64_t in = c.number();
      if (in >= total_in || in_bound[in]) corrupt("bad packed stream index");
      in_bound[in] = true;
      f.packed_in_indices.push_back(static_cast<uint32_t>(in));
    }
  }
  // coders - 1 distinct outputs are bound, so exactly one output is not, and that coder's output
  // is the folder's result.
  const auto main = std::find(out_bound.begin(), out_bound.end(), false);
  f.main_coder = static_cast<uint32_t>(main - out_bound.begin());
  return f;
}

// The order is folder records first, then one unpack size per coder for each folder in turn, then
// an optional CRC per folder. Only inline folders are read; a nonzero external byte is
// Unsupported.
void read_unpack_info(HeaderCursor& c, StreamsInfo& s) {
  expect(c, kFolder, "folder record expected");
  const uint64_t count = c.count_bounded_by_remaining();
  if (c.byte() != 0) throw Error(ErrorKind::Unsupported, "external folder records are not supported");
  for (uint64_t i = 0; i < count; ++i) s.folders.push_back(read_folder(c));
  expect(c, kCodersUnpackSize, "unpack sizes expected");
  for (Folder& f : s.folders) {
    f.unpack_sizes.resize(f.coders.size());
    for (auto& size : f.unpack_sizes) size = c.number();
  }
  for (;;) {
    const uint8_t id = c.byte();
    if (id == kEnd) break;
    if (id != kCrc) corrupt("unknown coders info record");
    const Digests d = read_digests(c, count);
    for (uint64_t i = 0; i < count; ++i) {
      s.folders[i].has_crc = d.defined[i];
      s.folders[i].crc = d.values[i];
    }
  }
}

// Used when there is no substreams record. Each folder becomes one substream covering its whole
// unpacked size and keeping the folder's CRC.
void default_substreams(StreamsInfo& s) {
  s.substream_counts.assign(s.folders.size(), 1);
  s.substreams.clear();
  for (const Folder& f : s.folders) s.substreams.push_back({f.unpack_size(), f.has_crc, f.crc});
}

void read_substreams_info(HeaderCursor& c, StreamsInfo& s) {
  s.substream_counts.assign(s.folders.size(), 1);
  uint8_t id = c.byte();
  // Without a NumUnpackStream record, every folder keeps one substream.
  if (id == kNumUnpackStream) {
    uint64_t total = 0;
    for (auto& count : s.substream_counts) {
      const uint64_t n = c.number();
      total += n;
      // Every substream but a folder's last needs a size record.
      if (n > c.remaining() + 1 || total > c.remaining() + s.folders.size()) corrupt("too many substreams");
      count = static_cast<uint32_t>(n);
    }
    id = c.byte();
  }
  s.substreams.clear();
  for (size_t i = 0; i < s.folders.size(); ++i) {
    const uint32_t count = s.substream_counts[i];
    if (count == 0) continue;
    const uint64_t folder_size = s.folders[i].unpack_size();
    uint64_t sum = 0;
    if (id == kSize) {
      // Only a folder's first count - 1 sizes are stored, and the last substream gets what
      // remains. A folder of size 100 with stored sizes 30 and 50 gets a last substream of 20. A
      // folder with count 0 adds no substreams.
      for (uint32_t j = 0; j + 1 < count; ++j) {
        const uint64_t size = c.number();
        if (size > folder_size - sum) corrupt("substream sizes exceed their folder");
        sum += size;
        s.substreams.push_back({size, false, 0});
      }
    } else if (count > 1) {
      corrupt("substream sizes missing");
    }
    s.substreams.push_back({folder_size - sum, false, 0});
  }
  if (id == kSize) id = c.byte();

  // Checksums are listed for every substream whose folder checksum does not already cover it.
  uint64_t unknown = 0;
  // A single-substream folder with its own CRC is already covered. Every other substream,
  // including those of multi-substream folders that have a CRC, takes a digest slot.
  for (size_t i = 0; i < s.folders.size(); ++i) {
    const uint32_t count = s.substream_counts[i];
    if (!(count == 1 && s.folders[i].has_crc)) unknown += count;
  }
  Digests digests;
  // If several CRC records appear, only the last is kept. With none, no substream outside the
  // covered folders gets a checksum.
  for (;;) {
    if (id == kEnd) break;
    if (id != kCrc) corrupt("unknown substreams record");
    digests = read_digests(c, unknown);
    id = c.byte();
  }
  // A second pass in the same order: covered folders copy their CRC, and all others take the next
  // digest slots.
  size_t sub = 0;
  size_t next_digest = 0;
  for (size_t i = 0; i < s.folders.size(); ++i) {
    const uint32_t count = s.substream_counts[i];
    if (count == 1 && s.folders[i].has_crc) {
      s.substreams[sub].has_crc = true;
      s.substreams[sub].crc = s.folders[i].crc;
      ++sub;
      continue;
    }
    for (uint32_t j = 0; j < count; ++j, ++sub, ++next_digest) {
      if (next_digest < digests.defined.size() && digests.defined[next_digest]) {
        s.substreams[sub].has_crc = true;
        s.substreams[sub].crc = digests.values[next_digest];
      }
    }
  }
}

// Names are UTF-16LE, each ended by a zero code unit. The scan steps two bytes from an even
// offset, so the zero high byte of one unit and the zero low byte of the next are never taken for
// an end. The record must end right after the last of the `count` names.
std::vector<std::string> read_names(HeaderCursor& c, uint64_t count) {
  if (c.byte() != 0) throw Error(ErrorKind::Unsupported, "external names are not supported");
  std::vector<std::string> names;
  names.reserve(count);
  std::string_view rest = c.bytes(c.remaining());
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    size_t end = pos;
    while (true) {
      if (end + 1 >= rest.size()) corrupt("unterminated name");
      if (rest[end] == 0 && rest[end + 1] == 0) break;
      end += 2;
    }
    names.push_back(utf16le_bytes_to_utf8(rest.substr(pos, end - pos)));
    pos = end + 2;
  }
  if (pos != rest.size()) corrupt("more names than files");
  return names;
}

// FILETIME counts 100 ns ticks. The value 116444736000000005 gives 0 seconds here, and the
// caller's remainder gives 500 ns.
int64_t filetime_to_unix(uint64_t filetime) {
  return static_cast<int64_t>(filetime / 10000000) - kFiletimeEpochOffset;
}

std::vector<Item> read_files_info(HeaderCursor& c, StreamsInfo& s) {
  const uint64_t count = c.number();
  // A file with data has a substream; any other needs at least a bit in the empty-stream record
  // (it may have no name at all).
  if (count > s.substreams.size() + 8 * c.remaining()) corrupt("count larger than the header");
  // Items are held in memory, so their number is bounded before anything is allocated for them.
  if (count > kMaxItems) {
    throw Error(ErrorKind::TooLarge, "the archive lists more than " + std::to_string(kMaxItems) + " items");
  }
  std::vector<Item> items(count);
  std::vector<bool> empty_stream(count, false);
  std::vector<bool> empty_file;
  std::vector<bool> anti;
  uint64_t empty_count = 0;
  // Each property is a type byte plus a length-prefixed body read through its own cursor. Unknown
  // types are therefore skipped by their length, and no body can read past its record.
  for (;;) {
    const uint8_t type = c.byte();
    if (type == kEnd) break;
    HeaderCursor p(c.bytes(c.number()));
    switch (type) {
      case kEmptyStream:
        empty_stream = read_bits(p, count);
        empty_count = static_cast<uint64_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
        break;
      // Empty-file and anti bits count only empty-stream items, so they need kEmptyStream to come
      // first. Before it, empty_count is 0 and no bits are read.
      case kEmptyFile: empty_file = read_bits(p, empty_count); break;
      case kAnti: anti = read_bits(p, empty_count); break;
      case kName: {
        std::vector<std::string> names = read_names(p, count);
        for (uint64_t i = 0; i < count; ++i) items[i].path = std::move(names[i]);
        break;
      }
      case kMTime: {
        // One 8-byte FILETIME is read per defined item, after the defined bits and a zero external
        // byte.
        const std::vector<bool> defined = read_defined(p, count);
        if (p.byte() != 0) throw Error(ErrorKind::Unsupported, "external times are not supported");
        for (uint64_t i = 0; i < count; ++i) {
          if (!defined[i]) continue;
          const uint64_t filetime = p.u64();
          items[i].mtime = filetime_to_unix(filetime);
          items[i].mtime_nsec = static_cast<uint32_t>(filetime % 10000000) * 100;
          items[i].has_mtime = true;
        }
        break;
      }
      case kWinAttributes: {
        const std::vector<bool> defined = read_defined(p, count);
        if (p.byte() != 0) throw Error(ErrorKind::Unsupported, "external attributes are not supported");
        for (uint64_t i = 0; i < count; ++i) {
          if (!defined[i]) continue;
          items[i].attributes = p.u32();
          items[i].has_attributes = true;
        }
        break;
      }
      default: break;  // creation and access times, padding, comments: not needed
    }
  }

  size_t folder = 0;
  uint64_t in_folder = 0;
  size_t sub = 0;
  uint64_t empty_index = 0;
  // Items with data take substreams in order. The folder advances once its substreams are used up,
  // which also skips folders that have none. An empty-stream item is a directory unless its
  // empty-file bit is set.
  for (uint64_t i = 0; i < count; ++i) {
    Item& item = items[i];
    if (empty_stream[i]) {
      const bool is_empty_file = empty_index < empty_file.size() && empty_file[empty_index];
      item.is_anti = empty_index < anti.size() && anti[empty_index];
      item.is_folder = !is_empty_file;
      ++empty_index;
      continue;
    }
    while (folder < s.folders.size() && in_folder >= s.substream_counts[folder]) {
      ++folder;
      in_folder = 0;
    }
    if (folder >= s.folders.size()) corrupt("more files than streams");
    const SubStream& stream = s.substreams[sub++];
    item.has_stream = true;
    item.folder = static_cast<uint32_t>(folder);
    item.substream_index = in_folder++;
    item.size = stream.size;
    item.has_crc = stream.has_crc;
    item.crc = stream.crc;
  }
  return items;
}

// Each property is an id byte and a length-prefixed body, and bodies are skipped until kEnd.
void skip_archive_properties(HeaderCursor& c) {
  while (c.byte() != kEnd) c.bytes(c.number());
}

}  // namespace

uint8_t HeaderCursor::byte() {
  if (pos_ >= data_.size()) corrupt("unexpected end");
  return static_cast<uint8_t>(data_[pos_++]);
}

// Each leading 1 bit of the first byte adds one little-endian byte, and the bits below the first 0
// form the top part. So 0x81 0x23 gives 0x123, and 0xFF reads eight more bytes.
uint64_t HeaderCursor::number() {
  const uint8_t first = byte();
  uint8_t mask = 0x80;
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if ((first & mask) == 0) {
      const uint64_t high = first & (mask - 1u);
      return value | (high << (8 * i));
    }
    value |= static_cast<uint64_t>(byte()) << (8 * i);
    mask >>= 1;
  }
  return value;
}

// Reads four bytes, least significant first.
uint32_t HeaderCursor::u32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
  return v;
}

uint64_t HeaderCursor::u64() {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
  return v;
}

// The length is checked against the bytes left before the view is taken, so a claimed length
// cannot run past the header.
std::string_view HeaderCursor::bytes(uint64_t count) {
  if (count > remaining()) corrupt("record longer than the header");
  std::string_view out = data_.substr(pos_, count);
  pos_ += count;
  return out;
}

// For counts of elements that each take at least one header byte, so allocations sized from them
// stay bounded by the header's length.
uint64_t HeaderCursor::count_bounded_by_remaining() {
  const uint64_t n = number();
  if (n > remaining()) corrupt("count larger than the header");
  return n;
}

// Records may come in any order. A missing substreams record is replaced by one substream per
// folder.
StreamsInfo parse_streams_info(HeaderCursor& c) {
  StreamsInfo s;
  bool have_substreams = false;
  for (;;) {
    const uint8_t id = c.byte();
    if (id == kEnd) break;
    switch (id) {
      case kPackInfo: read_pack_info(c, s); break;
      case kUnpackInfo: read_unpack_info(c, s); break;
      case kSubStreamsInfo:
        read_substreams_info(c, s);
        have_substreams = true;
        break;
      default: corrupt("unknown streams info record");
    }
  }
  if (!have_substreams) default_substreams(s);
  return s;
}

// Additional streams info is parsed and then dropped. Files info is mapped against the main
// streams parsed before it, and is required whenever there are folders.
ParsedHeader parse_header(HeaderCursor& c) {
  ParsedHeader h;
  bool have_files = false;
  for (;;) {
    const uint8_t id = c.byte();
    if (id == kEnd) break;
    switch (id) {
      case kArchiveProperties: skip_archive_properties(c); break;
      case kAdditionalStreamsInfo: parse_streams_info(c); break;
      case kMainStreamsInfo: h.streams = parse_streams_info(c); break;
      case kFilesInfo:
        h.items = read_files_info(c, h.streams);
        have_files = true;
        break;
      default: corrupt("unknown header record");
    }
  }
  if (!have_files && !h.streams.folders.empty()) corrupt("files info missing");
  return h;
}

// Packed streams lie back to back after the signature header: pack_pos 100 with sizes {50, 20}
// gives offsets 132 and 182. The first check also catches the sum wrapping around. Folders then
// take packed streams in order, one per packed input, so folders with 1 and 4 packed inputs get
// first_pack_stream 0 and 1.
void resolve_pack_layout(StreamsInfo& s, uint64_t input_size) {
  uint64_t offset = kSignatureHeaderSize + s.pack_pos;
  if (offset < s.pack_pos || offset > input_size) throw Error(ErrorKind::Truncated, "packed data lies past the end of the archive");
  s.pack_offsets.clear();
  for (uint64_t size : s.pack_sizes) {
    s.pack_offsets.push_back(offset);
    if (size > input_size - offset) throw Error(ErrorKind::Truncated, "packed data lies past the end of the archive");
    offset += size;
  }
  uint64_t next = 0;
  for (Folder& f : s.folders) {
    f.first_pack_stream = static_cast<uint32_t>(next);
    next += f.packed_in_indices.size();
    if (next > s.pack_sizes.size()) corrupt("folders need more packed streams than listed");
  }
}

// True when any coder is 7zAES. The id is built with an explicit length of 4 bytes.
bool Folder::is_encrypted() const {
  return std::any_of(coders.begin(), coders.end(),
                     [](const Coder& c) { return c.method_id == std::string("\x06\xF1\x07\x01", 4); });
}

}  // namespace vortel::sevenz
