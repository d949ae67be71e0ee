/*
 * Opens an existing archive and hands out its members' data as a chain of streams. The constructor
 * reads the end record from the last volume alone. In update mode it then checks that the archive
 * is one file that may be replaced, and it opens every volume and parses the central directory
 * once. Member data is reached in layers: data_offset checks the local header, open_raw bounds the
 * stored bytes, open_compressed adds decryption, and open_member adds decoding, the CRC and size
 * check and, for AES, a check of the authentication code. extract, read_to_memory and
 * password_fits drive those layers.
 */
#include "kits/zip/archive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "kits/zip/central_directory.h"
#include "kits/zip/crc_stream.h"
#include "kits/zip/decode_streams.h"
#include "kits/zip/decrypt_streams.h"
#include "kits/zip/format.h"

namespace vortel::zip {
namespace {

class StringOutput : public OutputStream {
 public:
  StringOutput(std::string& out, uint64_t limit) : out_(out), limit_(limit) {}
  void write(const uint8_t* data, size_t size) override {
    // Subtracting rather than adding cannot overflow while out_ stays within limit_. For example,
    // a limit of 100 with 90 bytes held refuses a 20-byte write.
    if (size > limit_ - out_.size()) fail(ErrorCode::kInvalidArgument, "member too large for memory");
    out_.append(reinterpret_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
  uint64_t limit_;
};

// A file or folder without any write permission is read-only for everyone: the superuser, whom
// access() lets through, too.
bool writable(const std::string& path, int access_mode) {
  struct stat st {};
  return ::access(path.c_str(), access_mode) == 0 && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

bool may_replace(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without a slash is in the current folder, and "/x" is in the root. Otherwise the folder
  // is everything before the last slash, so "a/b.zip" gives "a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Replacing renames a new file into the folder, so the folder needs write and search rights as
  // well as the file.
  return writable(path, R_OK | W_OK) && writable(folder, W_OK | X_OK);
}

}  // namespace

ArchiveReader::ArchiveReader(const std::string& path, ReadOptions options) : path_(path), options_(options) {
  EndRecord end;
  {
    const VolumeSet last(path);
    end = read_end_record(last);
  }
  if (options_.mode == ReadOptions::Mode::kUpdate) {
    if (end.volume_count > 1) fail(ErrorCode::kReadOnly, "split archive");
    if (!may_replace(path)) fail(ErrorCode::kReadOnly, path);
  }
  volumes_ = std::make_unique<VolumeSet>(path, end.volume_count);
  CentralDirectory cd = read_central_directory(*volumes_, end);
  directory_start_ = cd.directory_start;
  members_ = std::move(cd.members);
  overlapping_ = cd.overlapping;
  comment_ = std::move(end.comment);
  // Split sets keep prefix_size_ at 0.
  if (!is_split()) prefix_size_ = cd.first_local_header;
}

uint64_t ArchiveReader::data_offset(const Member& m) const {
  uint8_t header[kLocalHeaderSize];
  volumes_->read_at(m.local_offset, header, sizeof header);
  LeReader r(header, sizeof header);
  if (r.u32() != kLocalHeaderSig) fail(ErrorCode::kBadData, "no local header for " + m.name);
  r.u16();
  const uint16_t flags = r.u16();
  const uint16_t method = r.u16();
  // The skipped bytes are not compared with the central directory.
  r.skip(16);
  const uint16_t name_len = r.u16();
  const uint16_t extra_len = r.u16();
  if (!options_.tolerate_local_header_mismatch &&
      (method != m.method || (flags & kFlagEncrypted) != (m.flags & kFlagEncrypted))) {
    fail(ErrorCode::kBadData, "local header disagrees with the central directory for " + m.name);
  }
  // The name and extra lengths come from the local header, which may differ from the central
  // directory's.
  const uint64_t start = m.local_offset + kLocalHeaderSize + name_len + extra_len;
  // Testing start against size first keeps size - start from wrapping. Data that would end past
  // the archive counts as truncated.
  if (start > volumes_->size() || m.compressed_size > volumes_->size() - start) {
    fail(ErrorCode::kTruncated, "data of " + m.name);
  }
  return start;
}

std::unique_ptr<InputStream> ArchiveReader::open_raw(const Member& m) const {
  // Overlapping members are only listed, so every data path stops here.
  if (overlapping_) fail(ErrorCode::kOverlappingMembers, path_);
  return std::make_unique<RangeStream>(*volumes_, data_offset(m), m.compressed_size);
}

std::unique_ptr<InputStream> ArchiveReader::open_compressed(const Member& m, std::string_view password) const {
  std::unique_ptr<InputStream> stream = open_raw(m);
  switch (m.encryption) {
    case Encryption::kNone: return stream;
    case Encryption::kTraditional: {
      // With a data descriptor the writer did not know the CRC yet and checked the time.
      const uint8_t check = (m.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(m.dos_time >> 8)
                                                            : static_cast<uint8_t>(m.crc >> 24);
      return std::make_unique<TraditionalDecryptStream>(std::move(stream), password, check);
    }
    case Encryption::kAes:
      return std::make_unique<AesDecryptStream>(std::move(stream), m.compressed_size, password, m.aes_strength);
    case Encryption::kUnsupported: break;
  }
  // kUnsupported, and any value outside the cases, reaches this failure.
  fail(ErrorCode::kUnsupportedEncryption, m.name);
}

std::unique_ptr<InputStream> ArchiveReader::open_member(const Member& m, std::string_view password) const {
  if (!can_decode(m.compression)) fail(ErrorCode::kUnsupportedMethod, "method " + std::to_string(m.compression));
  std::unique_ptr<InputStream> compressed = open_compressed(m, password);
  // The raw pointer is taken before ownership of the stream moves into the decoder, so the
  // authentication check can consult the AES stream after decoding.
  auto* aes = m.encryption == Encryption::kAes ? static_cast<AesDecryptStream*>(compressed.get()) : nullptr;
  auto decoded = make_decoder(m.compression, std::move(compressed), m.compressed_size);
  // AE-2 leaves the CRC out; its authentication code protects the data instead.
  const bool check_crc = !(m.encryption == Encryption::kAes && m.aes_version == 2);
  decoded = std::make_unique<CrcCheckStream>(std::move(decoded), m.uncompressed_size, m.crc, check_crc);
  if (aes) decoded = std::make_unique<AuthenticatedEndStream>(std::move(decoded), *aes);
  return decoded;
}

void ArchiveReader::extract(uint64_t index, std::string_view password, OutputStream& out,
                            ProgressSink* progress) const {
  const Member m = member(index);
  auto in = open_member(m, password);
  ProgressMeter meter(progress, Action::kExtract, m.uncompressed_size, m.name);
  // One byte more than the member, so that a member longer than recorded is still noticed.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(m.uncompressed_size + 1, kBlockSize)));
  try {
    for (size_t n; (n = in->read(buffer.data(), buffer.size())) > 0;) {
      out.write(buffer.data(), n);
      meter.advance(n);
    }
  } catch (const ZipError& e) {
    // A traditional key that passed the one-byte check by chance shows itself as damaged data.
    if (m.encryption == Encryption::kTraditional &&
        (e.code() == ErrorCode::kBadData || e.code() == ErrorCode::kCrcMismatch)) {
      fail(ErrorCode::kWrongPassword);
    }
    // Any other error passes on unchanged.
    throw;
  }
  meter.finish();
}

std::string ArchiveReader::read_to_memory(uint64_t index, std::string_view password, uint64_t limit) const {
  // The recorded size is refused early, and StringOutput still stops a member that turns out
  // longer.
  if (member(index).uncompressed_size > limit) fail(ErrorCode::kInvalidArgument, "member too large for memory");
  std::string data;
  StringOutput out(data, limit);
  extract(index, password, out, nullptr);
  return data;
}

bool ArchiveReader::password_fits(uint64_t index, std::string_view password) const {
  try {
    // Only the opening is tried, so no data is decoded. Errors other than kWrongPassword still
    // propagate.
    open_compressed(member(index), password);
    return true;
  } catch (const ZipError& e) {
    if (e.code() == ErrorCode::kWrongPassword) return false;
    throw;
  }
}

}  // namespace vortel::zip
