/*
 * Serialises the 7z header: variable-length numbers, bit vectors, pack, unpack and substreams
 * info, and the files info with empty-stream flags, UTF-16LE names, times and attributes.
 * svenz_writer::finish has write_header compress the raw header with LZMA, and encrypt it when the
 * content is encrypted. That header goes to the file after the packed data, and a short
 * encoded-header record describing it follows. Finally, the 32-byte start header at offset 0 is
 * patched with the record's offset, size and CRCs. position_ counts from the start of the file,
 * while stored offsets count from the end of the start header.
 */
#include "writer7z/svenz_header.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/crc32.h"
#include "common/sevenz_property_ids.h"
#include "common/utf.h"

namespace {

using enum vortel::sevenz_format::PropertyId;

void put_le(svenz_bytes& out, uint64_t value, int bytes) {
  // Least significant byte first; 0x1234 with 2 bytes gives 34 12.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Digests: 01 and every CRC when all are present, else 00, a vector of the present ones and
// their CRCs. A CRC of 0 counts as absent.
void write_digests(const std::vector<uint32_t>& crcs, svenz_bytes& out) {
  // all_of is true for an empty list, so no CRCs at all gives the byte 01 with nothing after it.
  const bool all = std::all_of(crcs.begin(), crcs.end(), [](uint32_t c) { return c != 0; });
  if (all) {
    out.push_back(1);
  } else {
    out.push_back(0);
    std::vector<bool> present;
    for (uint32_t c : crcs) present.push_back(c != 0);
    svenz_write_bits(out, present);
  }
  for (uint32_t c : crcs) {
    if (c != 0) put_le(out, c, 4);
  }
}

void write_property(svenz_bytes& out, uint8_t id, const svenz_bytes& body) {
  out.push_back(id);
  svenz_write_number(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// Member pointers pick which flag and time are written. For defined flags [1,0,1], the body is 00,
// A0, 00, then two 8-byte times; when no entry has the time, no property is written.
void write_times(svenz_bytes& out, uint8_t id, const std::vector<svenz_entry>& entries,
                 bool svenz_entry::*has, uint64_t svenz_entry::*time) {
  std::vector<bool> defined;
  for (const auto& e : entries) defined.push_back(e.*has);
  const auto count = std::count(defined.begin(), defined.end(), true);
  if (count == 0) return;
  svenz_bytes body;
  if (static_cast<size_t>(count) == entries.size()) {
    body.push_back(1);
  } else {
    body.push_back(0);
    svenz_write_bits(body, defined);
  }
  body.push_back(0);  // inline, not external
  for (const auto& e : entries) {
    if (e.*has) put_le(body, e.*time, 8);
  }
  write_property(out, id, body);
}

}  // namespace

void svenz_write_number(svenz_bytes& out, uint64_t value) {
  // With n extra bytes the first byte has n leading one bits and keeps 7 - n high value bits.
  int extra = 0;
  while (extra < 8 && value >= (uint64_t{1} << (7 * (extra + 1)))) ++extra;
  if (extra == 8) {
    out.push_back(0xFF);
    put_le(out, value, 8);
    return;
  }
  // For extra 1, the mask is 0x80 and high is 300 >> 8 = 1, so the output is 81 2C. For a value
  // under 128, the mask is 0 and the value is the single byte.
  const uint8_t mask = static_cast<uint8_t>(0xFF00 >> extra);
  // With 7 extra bytes, the value fits in those bytes, so the first byte carries no value bits.
  const uint8_t high = extra == 7 ? 0 : static_cast<uint8_t>(value >> (8 * extra));
  out.push_back(static_cast<uint8_t>(mask | high));
  put_le(out, value, extra);
}

void svenz_write_bits(svenz_bytes& out, const std::vector<bool>& bits) {
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t j = 0; j < 8 && i + j < bits.size(); ++j) {
      // The first bit goes in the top bit of each byte, and the last byte is padded with zeros.
      // Ten bits take two bytes; an empty vector writes nothing.
      if (bits[i + j]) byte |= static_cast<uint8_t>(0x80 >> j);
    }
    out.push_back(byte);
  }
}

void svenz_write_pack_info(const svenz_pack_info& pack, svenz_bytes& out) {
  out.push_back(kPackInfo);
  svenz_write_number(out, pack.pack_pos);
  // write_digests follows crcs, so it must hold one entry per size.
  svenz_write_number(out, pack.sizes.size());
  out.push_back(kSize);
  for (uint64_t size : pack.sizes) svenz_write_number(out, size);
  out.push_back(kCrc);
  write_digests(pack.crcs, out);
  out.push_back(kEnd);
}

void svenz_write_unpack_info(const std::vector<svenz_folder>& folders, svenz_bytes& out) {
  out.push_back(kUnpackInfo);
  out.push_back(kFolder);
  svenz_write_number(out, folders.size());
  out.push_back(0);  // inline, not external
  for (const svenz_folder& folder : folders) {
    svenz_write_number(out, folder.coders.size());
    for (const svenz_method_config& coder : folder.coders) {
      const svenz_bytes id = coder.id();
      const svenz_bytes props = svenz_coder_properties(coder);
      // The low bits give the id's length, and 0x20 marks properties present. No complex-coder bit
      // is set, so every coder has one input and one output.
      out.push_back(static_cast<uint8_t>(id.size() | (props.empty() ? 0 : 0x20)));
      out.insert(out.end(), id.begin(), id.end());
      if (!props.empty()) {
        svenz_write_number(out, props.size());
        out.insert(out.end(), props.begin(), props.end());
      }
    }
    // Coder i's output feeds coder i + 1's input; coder 0 reads the pack stream.
    for (size_t i = 0; i + 1 < folder.coders.size(); ++i) {
      // For [AES, LZMA2], one pair (1, 0) is written: coder 1's input is coder 0's output.
      svenz_write_number(out, i + 1);
      svenz_write_number(out, i);
    }
  }
  out.push_back(kCodersUnpackSize);
  for (const svenz_folder& folder : folders) {
    // One size per coder output, folder after folder, in coder order.
    for (uint64_t size : folder.unpack_sizes) svenz_write_number(out, size);
  }
  out.push_back(kCrc);
  out.push_back(1);  // every folder has its CRC
  for (const svenz_folder& folder : folders) put_le(out, folder.crc, 4);
  out.push_back(kEnd);
}

void svenz_write_substreams_info(const std::vector<svenz_folder>& folders, svenz_bytes& out) {
  // One stream per folder, whose size and CRC the folder already gives, so no size list and no
  // CRC list follow: an empty CRC list makes libarchive's reader refuse the whole archive.
  out.push_back(kSubStreamsInfo);
  out.push_back(kNumUnpackStream);
  // One stream per folder, for every folder.
  for (size_t i = 0; i < folders.size(); ++i) svenz_write_number(out, 1);
  out.push_back(kEnd);
}

svenz_bytes svenz_raw_header(const std::vector<svenz_entry>& entries, const svenz_pack_info& pack,
                             const std::vector<svenz_folder>& folders) {
  svenz_bytes out;
  out.reserve(64 * 1024);
  out.push_back(kHeader);
  out.push_back(kMainStreamsInfo);
  // With no pack stream, as when every entry is a folder or an empty file, no pack or unpack info
  // is written.
  if (!pack.sizes.empty()) {
    svenz_write_pack_info(pack, out);
    svenz_write_unpack_info(folders, out);
  }
  svenz_write_substreams_info(folders, out);
  out.push_back(kEnd);

  out.push_back(kFilesInfo);
  svenz_write_number(out, entries.size());
  std::vector<bool> empty_stream;
  for (const auto& e : entries) empty_stream.push_back(!e.has_stream);
  if (std::find(empty_stream.begin(), empty_stream.end(), true) != empty_stream.end()) {
    svenz_bytes body;
    svenz_write_bits(body, empty_stream);
    write_property(out, kEmptyStream, body);
    // Among the entries without a stream, the ones that are empty files rather than folders.
    std::vector<bool> empty_file;
    for (const auto& e : entries) {
      // Has one bit per stream-less entry, not one per entry, in entry order.
      if (!e.has_stream) empty_file.push_back(!e.is_directory);
    }
    if (std::find(empty_file.begin(), empty_file.end(), true) != empty_file.end()) {
      svenz_bytes files;
      svenz_write_bits(files, empty_file);
      write_property(out, kEmptyFile, files);
    }
  }
  // Each name is followed by a two-byte zero terminator.
  svenz_bytes names{0};  // inline, not external
  for (const auto& e : entries) {
    const std::string utf16 = vortel::utf8_to_utf16le_bytes(e.name);
    names.insert(names.end(), utf16.begin(), utf16.end());
    names.push_back(0);
    names.push_back(0);
  }
  write_property(out, kName, names);
  write_times(out, kCTime, entries, &svenz_entry::has_creation_date, &svenz_entry::creation_date);
  write_times(out, kATime, entries, &svenz_entry::has_access_date, &svenz_entry::access_date);
  write_times(out, kMTime, entries, &svenz_entry::has_last_modified_date, &svenz_entry::last_modified_date);
  if (!entries.empty()) {
    // Given for every entry: libarchive reads a partial list wrongly (the external byte before
    // the vector of which are given) and refuses the archive.
    svenz_bytes attributes{1, 0};  // all given, inline
    for (const auto& e : entries) put_le(attributes, e.attributes, 4);
    write_property(out, kWinAttributes, attributes);
  }
  // The first end closes the files info and the second closes the header.
  out.push_back(kEnd);
  out.push_back(kEnd);
  return out;
}

svenz_status svenz_writer::write_header(svenz_bytes& record) {
  const svenz_bytes raw = svenz_raw_header(entries_, pack_info_, folders_);

  // The header is LZMA-compressed, and encrypted when the content is, with an IV of its own.
  svenz_folder folder;
  for (const svenz_method_config& config : content_methods_) {
    if (config.method != svenz_method::aes256sha256) continue;
    svenz_method_config aes = config;
    // Only the first AES method is used. It keeps the key and salt but gets a new IV, so the
    // header's ciphertext shares no IV with the content.
    if (auto err = svenz_aes_renew_iv(std::get<svenz_aes_params>(config.options),
                                      std::get<svenz_aes_params>(aes.options))) {
      return err;
    }
    folder.coders.push_back(std::move(aes));
    break;
  }
  // The header uses plain LZMA with default options, placed after AES so that AES reads the packed
  // stream.
  folder.coders.push_back(svenz_method_config::lzma(svenz_lzma_options::defaults()));

  svenz_memory_sink encoded;
  encoded.bytes.reserve(raw.size() / 2);
  svenz_coder_chain chain;
  if (auto err = chain.build(folder.coders, encoded)) return err;
  if (auto err = chain.data().write(raw.data(), raw.size())) return err;
  if (auto err = chain.data().finish()) return err;
  folder.unpack_sizes = chain.unpack_sizes();
  // The folder CRC covers the raw header, and the pack CRC at the next step covers the encoded
  // bytes.
  folder.crc = chain.data().crc();

  svenz_pack_info pack;
  // Pack positions count from the end of the 32-byte start header.
  pack.pack_pos = position_ - 32;
  pack.sizes = {encoded.bytes.size()};
  pack.crcs = {chain.packed().crc()};
  svenz_file_sink sink(file_.fd());
  if (auto err = sink.write(encoded.bytes.data(), encoded.bytes.size())) return err;
  // After this, position_ is where the record starts, which is the next-header offset used in
  // finish.
  position_ += encoded.bytes.size();

  record.push_back(kEncodedHeader);
  svenz_write_pack_info(pack, record);
  const std::vector<svenz_folder> folders{folder};
  svenz_write_unpack_info(folders, record);
  svenz_write_substreams_info(folders, record);
  record.push_back(kEnd);
  return std::nullopt;
}

svenz_status svenz_writer::finish() {
  svenz_bytes record;
  record.reserve(64 * 1024);
  if (auto err = write_header(record)) return err;
  svenz_file_sink sink(file_.fd());
  if (auto err = sink.write(record.data(), record.size())) return err;

  // The first eight bytes are fixed; the next four are a slot for the start-header CRC, filled in
  // below.
  svenz_bytes signature{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x02, 0, 0, 0, 0};
  put_le(signature, position_ - 32, 8);
  put_le(signature, record.size(), 8);
  put_le(signature, vortel::crc32_update(0, record.data(), record.size()), 4);
  // The start-header CRC covers the 20 bytes of offset, size and record CRC.
  const uint32_t start_crc = vortel::crc32_update(0, signature.data() + 12, 20);
  for (int i = 0; i < 4; ++i) signature[8 + i] = static_cast<uint8_t>(start_crc >> (8 * i));
  position_ += record.size();

  ssize_t n;
  // The start header is written last, at offset 0, and the write is retried on EINTR. A short
  // write becomes EIO.
  do {
    n = ::pwrite(file_.fd(), signature.data(), signature.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(signature.size())) return svenz_error::io(n < 0 ? errno : EIO, {});
  return std::nullopt;
}
