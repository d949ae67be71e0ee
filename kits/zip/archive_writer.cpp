/*
 * Writes a ZIP archive through an ArchiveOutput, one member at a time, and then writes the central
 * directory and end records. New files are read from disk and passed through an encoder, then an
 * optional encrypter, then a MemberSink that counts the bytes that reach the archive. Each local
 * header goes out first with placeholder or known CRC and sizes, and complete_member later either
 * patches it or appends a data descriptor. Members of another archive are copied behind a new
 * header, re-encrypted, or kept byte for byte in a pending run. write_local_header and finish
 * flush that run first, so queued bytes always land before anything written after them. Every
 * written member leaves a Record in members_, and finish turns those records into the directory
 * before committing the output.
 */
#include "kits/zip/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "common/crc32.h"
#include "common/secure.h"
#include "kits/zip/crc_stream.h"
#include "kits/zip/decode_streams.h"
#include "kits/zip/encode_streams.h"
#include "kits/zip/extra_fields.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {
namespace {

// The high byte names the host system and the low byte the format version in tens, so 63 means
// 6.3.
constexpr uint16_t kMadeByUnix = (kHostUnix << 8) | 63;
// Sizes and offsets that reach kMax32, and disk numbers or counts that reach kMax16, are written
// as these markers, with the real value placed in Zip64 fields.
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;
// Files this large get Zip64 sizes in their local header already: compression and encryption
// may make the data a little larger than the file.
constexpr uint64_t kLocalZip64Threshold = 0xF0000000;
// Kept members are copied in pieces of this size, with progress and a chance to cancel between.
constexpr uint64_t kCopyChunk = 1 << 20;

// A name that is pure ASCII needs no UTF-8 flag; any byte of 0x80 or above sets kFlagUtf8 in
// add_file and record_from.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Packs local time into the DOS fields, where seconds have two-second resolution. For example,
// 14:30:46 becomes (14<<11)|(30<<5)|23, which is 29655.
void to_dos_time(time_t t, uint16_t& dos_time, uint16_t& dos_date) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // Earlier times cannot be represented, so they become midnight of the first day of the DOS epoch
  // (month 1, day 1, year offset 0).
  if (tm.tm_year < 80) {  // DOS times start in 1980
    dos_time = 0;
    dos_date = (1 << 5) | 1;
    return;
  }
  dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Extended timestamp field with 5 data bytes: a flags byte of 1, meaning only the modification
// time follows, and that time as 32 bits.
std::string timestamp_field(time_t t) {
  std::string f;
  LeWriter(f).u16(kExtraTimestamp).u16(5).u8(1).u32(static_cast<uint32_t>(t));
  return f;
}

// AES field with 7 data bytes: vendor version 2 (AE-2), the vendor "AE", the key strength, and the
// real compression method. The real method is needed because the record's method becomes
// kMethodAes.
std::string aes_field(uint8_t strength, uint16_t compression) {
  std::string f;
  LeWriter(f).u16(kExtraAes).u16(7).u16(2).bytes("AE").u8(strength).u16(compression);
  return f;
}

// Takes the highest version any used feature needs. For example, Zip64 with AES and deflate gives
// max(45, 51), which is 51, and zstd raises any result to 63.
uint16_t version_needed(uint16_t method, bool zip64, bool aes) {
  uint16_t v = 20;
  if (zip64) v = 45;
  if (method == kMethodBzip2) v = std::max<uint16_t>(v, 46);
  if (aes) v = std::max<uint16_t>(v, 51);
  if (method == kMethodZstd) v = std::max<uint16_t>(v, 63);
  return v;
}

// Applies the encryption settings to a record: flags, stored method, extra field.
void set_encryption(std::string& local_extra, std::string& central_extra, uint16_t& flags, uint16_t& method,
                    uint32_t& crc, const EncryptionSettings& e) {
  // With no encryption the record is left untouched. Otherwise the password must not be empty.
  if (e.kind == Encryption::kNone) return;
  if (e.password.empty()) fail(ErrorCode::kInvalidArgument, "no password");
  flags |= kFlagEncrypted;
  if (e.kind == Encryption::kTraditional) {
    // The CRC is known only after the data, so the check byte comes from the time (bit 3).
    flags |= kFlagDataDescriptor;
  } else if (e.kind == Encryption::kAes) {
    aes_key_size(e.aes_strength);
    // The field must be built before method is overwritten, since it carries the real compression
    // method.
    const std::string field = aes_field(e.aes_strength, method);
    local_extra += field;
    central_extra += field;
    method = kMethodAes;
    crc = 0;  // AE-2: the authentication code protects the data instead
  } else {
    fail(ErrorCode::kUnsupportedEncryption);
  }
}

// Returns nullptr for no encryption, and callers test for that. The traditional check byte is the
// high byte of dos_time, which matches the data descriptor flag set in set_encryption.
std::unique_ptr<FinishingStream> make_encrypter(OutputStream& sink, const EncryptionSettings& e, uint16_t dos_time) {
  switch (e.kind) {
    case Encryption::kTraditional:
      return std::make_unique<TraditionalEncryptStream>(sink, e.password, static_cast<uint8_t>(dos_time >> 8));
    case Encryption::kAes: return std::make_unique<AesEncryptStream>(sink, e.password, e.aes_strength);
    default: return nullptr;
  }
}

// The bytes encryption adds beyond the compressed data. write_file_data subtracts these before
// deciding whether compression paid off.
size_t encryption_overhead(const EncryptionSettings& e) {
  switch (e.kind) {
    case Encryption::kTraditional: return TraditionalEncryptStream::kOverhead;
    case Encryption::kAes: return AesEncryptStream::overhead(e.aes_strength);
    default: return 0;
  }
}

// Closes the descriptor when the scope ends, including when fail throws. A negative descriptor
// from a failed open is never closed.
class FileHandleGuard {
 public:
  explicit FileHandleGuard(int fd) : fd_(fd) {}
  ~FileHandleGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Every copy of the settings, including those inside NewMemberOptions copies, wipes its own
// password when destroyed.
EncryptionSettings::~EncryptionSettings() { vortel::secure_wipe(password); }

// Numbers 1 to 3 select AES with that strength, so 2 gives AES-192. Any other number except 255
// selects traditional encryption and leaves aes_strength at its default of 3.
EncryptionSettings encryption_by_number(int method, const std::string& password) {
  EncryptionSettings e;
  if (method == 255 || password.empty()) return e;
  const bool aes = method >= 1 && method <= 3;
  e.kind = aes ? Encryption::kAes : Encryption::kTraditional;
  e.aes_strength = aes ? static_cast<uint8_t>(method) : 3;
  e.password = password;
  return e;
}

// The bottom writing layer of a member: counts what reaches the archive.
class ArchiveWriter::MemberSink : public OutputStream {
 public:
  // count() is the member's stored size, including any encryption header and trailer, because it
  // sits below the encrypter.
  explicit MemberSink(ArchiveOutput& out) : out_(out) {}
  void write(const uint8_t* data, size_t size) override {
    out_.write(data, size);
    count_ += size;
  }
  uint64_t count() const { return count_; }

 private:
  ArchiveOutput& out_;
  uint64_t count_ = 0;
};

ArchiveWriter::ArchiveWriter(std::unique_ptr<ArchiveOutput> output) : output_(std::move(output)) {}

void ArchiveWriter::write_local_header(Record& r) {
  // Pending kept bytes must reach the output before this header, or the offsets computed in
  // keep_member would be wrong.
  flush_run();
  std::string extra;
  // The Zip64 field is placed first, with zero sizes. complete_member relies on it sitting at the
  // start of the extra data when it patches the sizes.
  if (r.local_zip64) LeWriter(extra).u16(kExtraZip64).u16(16).u64(0).u64(0);
  extra += r.local_extra;
  if (r.name.size() > kMax16 || extra.size() > kMax16) fail(ErrorCode::kInvalidArgument, "name or extra too long");
  const bool descriptor = r.flags & kFlagDataDescriptor;
  std::string h;
  LeWriter w(h);
  w.u32(kLocalHeaderSig).u16(r.version_needed).u16(r.flags).u16(r.method).u16(r.dos_time).u16(r.dos_date);
  // With a data descriptor the CRC and sizes come after the data, so the header holds zeros, or
  // kMax32 markers when Zip64 sizes will follow.
  if (descriptor) {
    w.u32(0).u32(r.local_zip64 ? kMax32 : 0).u32(r.local_zip64 ? kMax32 : 0);
  } else if (r.local_zip64) {
    w.u32(r.crc).u32(kMax32).u32(kMax32);
  } else {
    w.u32(r.crc).u32(static_cast<uint32_t>(r.compressed_size)).u32(static_cast<uint32_t>(r.uncompressed_size));
  }
  w.u16(static_cast<uint16_t>(r.name.size())).u16(static_cast<uint16_t>(extra.size())).bytes(r.name).bytes(extra);
  // Keeps the header on one volume of a split set. The position is read afterwards so that
  // r.header points to where the header really starts.
  output_->keep_together(h.size());
  r.header = output_->position();
  output_->write(h.data(), h.size());
}

void ArchiveWriter::complete_member(Record& r) {
  const bool big = r.compressed_size >= kMax32 || r.uncompressed_size >= kMax32;
  // A local header written without Zip64 room cannot hold sizes this large. This happens when the
  // data ends up larger than the file size that was checked when it was opened.
  if (big && !r.local_zip64) fail(ErrorCode::kInvalidArgument, r.name + " grew beyond 4 GiB while being added");
  if (r.flags & kFlagDataDescriptor) {
    std::string d;
    LeWriter w(d);
    w.u32(kDataDescriptorSig).u32(r.crc);
    if (r.local_zip64) {
      w.u64(r.compressed_size).u64(r.uncompressed_size);
    } else {
      w.u32(static_cast<uint32_t>(r.compressed_size)).u32(static_cast<uint32_t>(r.uncompressed_size));
    }
    output_->keep_together(d.size());
    output_->write(d.data(), d.size());
    return;
  }
  std::string fields;
  LeWriter w(fields);
  w.u32(r.crc);
  if (r.local_zip64) {
    w.u32(kMax32).u32(kMax32);
  } else {
    w.u32(static_cast<uint32_t>(r.compressed_size)).u32(static_cast<uint32_t>(r.uncompressed_size));
  }
  // Offset 14 is the CRC field of the local header: 4 bytes of signature, then 2 bytes each of
  // version, flags, method, time and date. The two size fields follow it.
  output_->patch({r.header.disk, r.header.offset + 14}, fields.data(), fields.size());
  if (r.local_zip64) {
    std::string sizes;
    LeWriter(sizes).u64(r.uncompressed_size).u64(r.compressed_size);
    // Skips the fixed header, the name, and the 4-byte id and length of the Zip64 field written
    // first in write_local_header. The field stores the uncompressed size before the compressed
    // size.
    output_->patch({r.header.disk, r.header.offset + kLocalHeaderSize + r.name.size() + 4}, sizes.data(), sizes.size());
  }
}

// Compresses (and encrypts) the open file as the record's data; false when compressing did not
// make it smaller, so that the caller stores it instead.
bool ArchiveWriter::write_file_data(int fd, Record& r, uint64_t size, const NewMemberOptions& options,
                                    ProgressSink* progress, const std::string& name) {
  // With AES, set_encryption has replaced r.method with kMethodAes, so the real method comes from
  // the options.
  const uint16_t method = r.method == kMethodAes ? options.method : r.method;
  MemberSink sink(*output_);
  auto encrypter = make_encrypter(sink, options.encryption, r.dos_time);
  // The data flows through the encoder, then the encrypter when there is one, then the counting
  // sink.
  auto encoder = make_encoder(method, options.level, encrypter ? static_cast<OutputStream&>(*encrypter) : sink);
  ProgressMeter meter(progress, Action::kAdd, size, name);
  // No larger than the file: many small files are added in one rebuild, and a fresh block each
  // would cost more than reading them.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<uint64_t>(size, 1, kBlockSize)));
  uint32_t crc = 0;
  uint64_t total = 0;
  // At most the size the file had when it was opened: one that another program keeps
  // writing to would otherwise be read until the disk is full.
  while (total < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - total));
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(ErrorCode::kIo, "cannot read " + name, errno);
    }
    // The file shrank since it was opened. total then records what was actually read.
    if (n == 0) break;
    crc = vortel::crc32_update(crc, buffer.data(), static_cast<size_t>(n));
    encoder->write(buffer.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
    meter.advance(static_cast<uint64_t>(n));
  }
  encoder->finish();
  if (encrypter) encrypter->finish();
  meter.finish();
  r.uncompressed_size = total;
  r.compressed_size = sink.count();
  // AES members keep the CRC of 0 set in set_encryption.
  if (!(options.encryption.kind == Encryption::kAes)) r.crc = crc;
  // Stored data always counts as done, which ends add_file's retry loop. For example, 1000 bytes
  // that compress to 1010 with a 12-byte traditional overhead give 998, which is less than 1000,
  // so the compressed data is kept.
  return method == kMethodStored || r.compressed_size - encryption_overhead(options.encryption) < total;
}

void ArchiveWriter::add_file(const std::string& disk_path, const std::string& member_name,
                             const NewMemberOptions& options, ProgressSink* progress) {
  struct stat st {};
  // stat follows symbolic links, so a link is added as the file or folder it points to.
  if (::stat(disk_path.c_str(), &st) != 0) fail(ErrorCode::kIo, "cannot read " + disk_path, errno);
  const bool folder = S_ISDIR(st.st_mode);
  // Only regular files and folders: a FIFO or a device would block or never end.
  if (!folder && !S_ISREG(st.st_mode)) fail(ErrorCode::kInvalidArgument, disk_path + " is not a regular file");
  // Leading slashes are removed. A name made only of slashes becomes empty and is refused below.
  std::string name = member_name.substr(std::min(member_name.find_first_not_of('/'), member_name.size()));
  if (folder && !name.empty() && name.back() != '/') name += '/';
  if (name.empty()) fail(ErrorCode::kInvalidArgument, "empty member name");
  if (!can_encode(options.method)) fail(ErrorCode::kUnsupportedMethod, "method " + std::to_string(options.method));

  Record base;
  base.name = name;
  base.flags = is_ascii(name) ? 0 : kFlagUtf8;
  base.version_made_by = kMadeByUnix;
  // The Unix mode goes in the high 16 bits, and the DOS directory attribute goes in the low bits
  // for folders.
  base.external_attr = (static_cast<uint32_t>(st.st_mode & 0xFFFF) << 16) | (folder ? kDosDirectoryAttr : 0);
  to_dos_time(st.st_mtime, base.dos_time, base.dos_date);
  base.local_extra = base.central_extra = timestamp_field(st.st_mtime);
  // A folder has no data, so its header already holds the final CRC and sizes of zero.
  if (folder) {
    write_local_header(base);
    members_.push_back(base);
    return;
  }

  // O_NONBLOCK keeps open from blocking if the path was replaced by a FIFO after stat. fstat then
  // confirms that the opened object is a regular file.
  FileHandleGuard file(::open(disk_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // When the object is not a regular file, no errno is reported.
    fail(ErrorCode::kIo, "cannot read " + disk_path, S_ISREG(st.st_mode) ? errno : 0);
  }
  // The decision is made from the size at open time. complete_member fails if the data later needs
  // Zip64 without having it.
  base.local_zip64 = static_cast<uint64_t>(st.st_size) >= kLocalZip64Threshold;
  NewMemberOptions opts = options;
  // An empty file is always stored, because compressing it can only add bytes.
  if (st.st_size == 0) opts.method = kMethodStored;
  // Runs at most twice: once with the requested method, then stored if that did not shrink the
  // data.
  for (;;) {
    // Each attempt starts from base again, because set_encryption appends to the extras and
    // changes flags and method.
    Record r = base;
    r.method = opts.method;
    set_encryption(r.local_extra, r.central_extra, r.flags, r.method, r.crc, opts.encryption);
    r.version_needed = version_needed(opts.method, r.local_zip64, opts.encryption.kind == Encryption::kAes);
    write_local_header(r);
    bool smaller;
    try {
      smaller = write_file_data(file.get(), r, static_cast<uint64_t>(st.st_size), opts, progress, name);
    } catch (const ZipError&) {
      // A failed or cancelled member leaves nothing behind: the archive can go on without it.
      output_->rewind(r.header);
      throw;
    }
    if (!smaller) {
      // The rejected attempt is discarded and the file is read again from its start to be stored.
      output_->rewind(r.header);
      if (::lseek(file.get(), 0, SEEK_SET) != 0) fail(ErrorCode::kIo, "cannot read " + disk_path);
      opts.method = kMethodStored;
      continue;
    }
    complete_member(r);
    members_.push_back(std::move(r));
    return;
  }
}

namespace {

// The record fields that a copied member keeps.
template <typename Record>
Record record_from(const Member& m, const std::string& new_name, const std::vector<uint16_t>& drop) {
  // A Zip64 field is always dropped, since headers and finish() add their own. A Unicode path
  // field is dropped on rename so it cannot contradict the new name.
  Record r;
  std::vector<uint16_t> ids = drop;
  ids.push_back(kExtraZip64);
  if (!new_name.empty()) ids.push_back(kExtraUnicodePath);
  r.name = new_name.empty() ? m.raw_name : new_name;
  r.flags = m.flags;
  // Only the UTF-8 flag changes with a new name, and it is set from that name alone.
  if (!new_name.empty()) r.flags = static_cast<uint16_t>((r.flags & ~kFlagUtf8) | (is_ascii(new_name) ? 0 : kFlagUtf8));
  r.local_extra = r.central_extra = strip_extra(m.extra, ids);
  r.comment = m.comment;
  r.version_made_by = m.version_made_by;
  r.version_needed = m.version_needed;
  r.method = m.method;
  r.dos_time = m.dos_time;
  r.dos_date = m.dos_date;
  r.crc = m.crc;
  r.compressed_size = m.compressed_size;
  r.uncompressed_size = m.uncompressed_size;
  r.internal_attr = m.internal_attr;
  r.external_attr = m.external_attr;
  // Uses the same threshold as add_file, so the new local header reserves Zip64 room before sizes
  // get near 4 GiB.
  r.local_zip64 = m.compressed_size >= kLocalZip64Threshold || m.uncompressed_size >= kLocalZip64Threshold;
  if (r.local_zip64) r.version_needed = std::max<uint16_t>(r.version_needed, 45);
  return r;
}

void pump(InputStream& in, OutputStream& out, ProgressMeter& meter) {
  std::vector<uint8_t> buffer(kBlockSize);
  // Copies until the source reports 0 bytes, advancing progress by each block.
  for (size_t n; (n = in.read(buffer.data(), buffer.size())) > 0;) {
    out.write(buffer.data(), n);
    meter.advance(n);
  }
  meter.finish();
}

// Gives what it reads to a decoder and writes a copy of it on the way.
class CopyingStream : public InputStream {
 public:
  CopyingStream(std::unique_ptr<InputStream> source, OutputStream& copy, ProgressMeter& meter)
      : source_(std::move(source)), copy_(copy), meter_(meter) {}
  size_t read(uint8_t* data, size_t size) override {
    const size_t n = source_->read(data, size);
    // The bytes are written out before the decoder sees them, so the copy gets everything,
    // including bytes the decoder rejects.
    if (n > 0) copy_.write(data, n);
    meter_.advance(n);
    return n;
  }

 private:
  std::unique_ptr<InputStream> source_;
  OutputStream& copy_;
  ProgressMeter& meter_;
};

// Copies the decrypted, still compressed data of a traditionally encrypted member to `out`
// while decoding it; a CRC-32 that does not match means that the password was wrong.
void reencrypt_checked(const Member& m, std::unique_ptr<InputStream> compressed, OutputStream& out,
                       ProgressMeter& meter) {
  // A reference to the copying stream is kept before ownership moves into the decoder, so the
  // remainder can still be drained afterwards.
  auto copying = std::make_unique<CopyingStream>(std::move(compressed), out, meter);
  CopyingStream& rest = *copying;
  CrcCheckStream contents(make_decoder(m.compression, std::move(copying), m.compressed_size), m.uncompressed_size,
                          m.crc, true);
  std::vector<uint8_t> buffer(kBlockSize);
  try {
    while (contents.read(buffer.data(), buffer.size()) > 0) {
    }
  } catch (const ZipError& e) {
    // For a traditionally encrypted member, corrupt compressed data or a wrong CRC is reported as
    // a wrong password.
    if (e.code() == ErrorCode::kBadData || e.code() == ErrorCode::kCrcMismatch) fail(ErrorCode::kWrongPassword);
    throw;
  }
  // The decoder may stop before the end of what is stored; the copy must not.
  while (rest.read(buffer.data(), buffer.size()) > 0) {
  }
  meter.finish();
}

}  // namespace

void ArchiveWriter::keep_prefix(const ArchiveReader& source) {
  // Only allowed on an empty writer, because the prefix must be the first bytes of the output.
  if (!members_.empty() || run_ || output_->position().offset != 0) {
    fail(ErrorCode::kInvalidArgument, "prefix after members");
  }
  prefix_size_ = source.prefix_size();
  // A run with no members copies the prefix verbatim. Offsets of later members then count from the
  // start of the file.
  if (prefix_size_ > 0) run_ = Run{&source.volumes(), 0, prefix_size_, {}, nullptr};
}

void ArchiveWriter::copy_member(const ArchiveReader& source, const Member& m, const std::string& new_name,
                                ProgressSink* progress) {
  if (source.overlapping_members()) fail(ErrorCode::kOverlappingMembers, source.path());
  // The start of the compressed data in the source, skipping the source's own local header.
  const uint64_t data = source.data_offset(m);
  Record r = record_from<Record>(m, new_name, {});
  write_local_header(r);
  ProgressMeter meter(progress, Action::kCopy, m.compressed_size, m.name);
  // Copying in kCopyChunk pieces lets the meter report progress, and allow cancelling, between
  // pieces.
  for (uint64_t copied = 0; copied < m.compressed_size;) {
    const uint64_t n = std::min<uint64_t>(m.compressed_size - copied, kCopyChunk);
    output_->copy_from(source.volumes(), data + copied, n);
    copied += n;
    meter.advance(n);
  }
  meter.finish();
  // Without a data descriptor, the header written from the record already holds the final CRC and
  // sizes.
  if (r.flags & kFlagDataDescriptor) complete_member(r);
  members_.push_back(std::move(r));
}

void ArchiveWriter::keep_member(const ArchiveReader& source, const Member& m, uint64_t stored_end,
                                ProgressSink* progress) {
  if (source.overlapping_members()) fail(ErrorCode::kOverlappingMembers, source.path());
  if (stored_end <= m.local_offset) fail(ErrorCode::kInvalidArgument, "no stored bytes for " + m.name);
  // A split set's volumes must not cut a header, which only a header written anew can avoid.
  if (output_->is_split()) {
    copy_member(source, m, "", progress);
    return;
  }
  // The run can only grow with a member from the same source that starts exactly where the run
  // ends. Anything else flushes the run first.
  if (run_ && (run_->source != &source.volumes() || run_->start + run_->length != m.local_offset)) flush_run();
  if (!run_) run_ = Run{&source.volumes(), m.local_offset, 0, {}, nullptr};
  run_->progress = progress;
  Record r = record_from<Record>(m, "", {});
  // The local header is copied unchanged and has no Zip64 room. So the source's version is
  // restored, and local_zip64 is cleared, undoing what record_from derived.
  r.version_needed = m.version_needed;
  r.local_zip64 = false;
  // The member will land after everything queued before it. For example, at output offset 500 with
  // 300 bytes queued, its header lands at 800.
  r.header = {0, output_->position().offset + run_->length};
  run_->length += stored_end - m.local_offset;
  run_->members.push_back({m.local_offset, m.compressed_size, m.name});
  members_.push_back(std::move(r));
}

void ArchiveWriter::flush_run() {
  if (!run_) return;
  // The run is taken out before copying, so a cancelled copy leaves no pending run, and the
  // write_local_header calls below do not flush it again.
  const Run run = std::move(*run_);
  run_.reset();
  auto report = [&](const Run::Part& m, uint64_t done) {
    if (run.progress && !run.progress->on_progress(Action::kCopy, done, m.data_size, m.name)) {
      fail(ErrorCode::kAborted);
    }
  };
  size_t next = 0;  // the first member not reported as copied
  // After each chunk, every member whose bytes were all passed is reported complete, and the one
  // being copied is reported in part. For example, member A starts at 0 and member B at 3.1 MiB:
  // at 1 MiB A is reported as 1 MiB done, and at 4 MiB A is reported complete.
  for (uint64_t copied = 0; copied < run.length;) {
    const uint64_t n = std::min<uint64_t>(run.length - copied, kCopyChunk);
    output_->copy_from(*run.source, run.start + copied, n);
    copied += n;
    const uint64_t at = run.start + copied;
    for (; next < run.members.size(); ++next) {
      const Run::Part& m = run.members[next];
      const uint64_t end = next + 1 < run.members.size() ? run.members[next + 1].start : run.start + run.length;
      if (end > at) {
        if (at > m.start) report(m, std::min(at - m.start, m.data_size));
        break;
      }
      report(m, m.data_size);
    }
  }
}

void ArchiveWriter::reencrypt_member(const ArchiveReader& source, const Member& m, std::string_view old_password,
                                     const EncryptionSettings& encryption, ProgressSink* progress) {
  // Folders, and a request for no encryption, are copied as the source stores them.
  if (m.is_folder || encryption.kind == Encryption::kNone) {
    copy_member(source, m, "", progress);
    return;
  }
  // The old AES field and the encryption and descriptor flags go, because set_encryption rebuilds
  // them for the new encryption.
  Record r = record_from<Record>(m, "", {kExtraAes});
  r.flags = static_cast<uint16_t>(r.flags & ~(kFlagEncrypted | kFlagDataDescriptor | kFlagStrongEncryption));
  r.method = m.compression;
  r.crc = m.crc;
  // This costs a full extra pass that decrypts and decompresses the member just to compute its
  // CRC.
  if (m.encryption == Encryption::kAes && m.aes_version == 2 && encryption.kind == Encryption::kTraditional) {
    // AE-2 members carry no CRC; traditional encryption needs one.
    auto contents = source.open_member(m, old_password);
    std::vector<uint8_t> buffer(kBlockSize);
    uint32_t crc = 0;
    for (size_t n; (n = contents->read(buffer.data(), buffer.size())) > 0;) crc = vortel::crc32_update(crc, buffer.data(), n);
    r.crc = crc;
  }
  set_encryption(r.local_extra, r.central_extra, r.flags, r.method, r.crc, encryption);
  r.version_needed = version_needed(m.compression, r.local_zip64, encryption.kind == Encryption::kAes);
  write_local_header(r);
  auto compressed = source.open_compressed(m, old_password);
  MemberSink sink(*output_);
  // This is never nullptr here, because the no-encryption case returned above.
  auto encrypter = make_encrypter(sink, encryption, r.dos_time);
  ProgressMeter meter(progress, Action::kEncrypt, m.compressed_size, m.name);
  if (m.encryption == Encryption::kTraditional) {
    // One wrong password in 256 passes the one-byte check, and the member encrypted anew from
    // what it decrypts to would be lost: the contents are checked as they pass.
    reencrypt_checked(m, std::move(compressed), *encrypter, meter);
  } else {
    pump(*compressed, *encrypter, meter);
  }
  encrypter->finish();
  // The new stored size includes the new encryption's overhead.
  r.compressed_size = sink.count();
  complete_member(r);
  members_.push_back(std::move(r));
}

void ArchiveWriter::finish(mode_t mode, ProgressSink* progress) {
  // Kept members still queued in a run must be written before the directory records that point to
  // them.
  flush_run();
  ProgressMeter meter(progress, Action::kSaveDirectory, members_.size(), "", 1024);
  OutputPosition cd_start{};
  uint64_t cd_size = 0;
  std::vector<uint32_t> record_disks;
  record_disks.reserve(members_.size());
  for (size_t i = 0; i < members_.size(); ++i) {
    const Record& r = members_[i];
    std::string zip64;
    LeWriter z(zip64);
    // Only the values that overflow go into the Zip64 field, in this order: uncompressed size,
    // compressed size, offset, then disk.
    const bool big_u = r.uncompressed_size >= kMax32, big_c = r.compressed_size >= kMax32;
    const bool big_o = r.header.offset >= kMax32, big_d = r.header.disk >= kMax16;
    if (big_u) z.u64(r.uncompressed_size);
    if (big_c) z.u64(r.compressed_size);
    if (big_o) z.u64(r.header.offset);
    if (big_d) z.u32(r.header.disk);
    std::string extra;
    if (!zip64.empty()) LeWriter(extra).u16(kExtraZip64).u16(static_cast<uint16_t>(zip64.size())).bytes(zip64);
    extra += r.central_extra;
    if (extra.size() > kMax16) fail(ErrorCode::kInvalidArgument, "extra fields too long");
    const uint16_t needed = zip64.empty() ? r.version_needed : std::max<uint16_t>(r.version_needed, 45);
    std::string rec;
    LeWriter w(rec);
    w.u32(kCentralHeaderSig).u16(r.version_made_by).u16(needed).u16(r.flags).u16(r.method).u16(r.dos_time)
        .u16(r.dos_date).u32(r.crc);
    w.u32(big_c ? kMax32 : static_cast<uint32_t>(r.compressed_size));
    w.u32(big_u ? kMax32 : static_cast<uint32_t>(r.uncompressed_size));
    w.u16(static_cast<uint16_t>(r.name.size())).u16(static_cast<uint16_t>(extra.size()))
        .u16(static_cast<uint16_t>(r.comment.size()));
    w.u16(big_d ? kMax16 : static_cast<uint16_t>(r.header.disk)).u16(r.internal_attr).u32(r.external_attr);
    w.u32(big_o ? kMax32 : static_cast<uint32_t>(r.header.offset)).bytes(r.name).bytes(extra).bytes(r.comment);
    output_->keep_together(rec.size());
    // The directory's start is taken after keep_together, so a record moved to the next volume is
    // not pointed to on the previous one.
    if (i == 0) cd_start = output_->position();
    record_disks.push_back(output_->position().disk);
    output_->write(rec.data(), rec.size());
    cd_size += rec.size();
    meter.advance(1);
  }
  // With no records, the directory starts where the end records will go.
  if (members_.empty()) {
    // unzip finds an empty directory only at offset 0, so after a prefix it counts from the
    // archive proper, as in an unadjusted self-extractor.
    cd_start = output_->position();
    cd_start.offset -= prefix_size_;
  }
  if (comment_.size() > kMaxCommentSize) fail(ErrorCode::kInvalidArgument, "comment too long");

  const uint64_t count = members_.size();
  // The Zip64 end records are needed as soon as any count, size, offset or disk number does not
  // fit the classic end record.
  const bool zip64 = count >= kMax16 || cd_size >= kMax32 || cd_start.offset >= kMax32 || cd_start.disk >= kMax16 ||
                     output_->disk_count() > kMax16;
  const uint64_t end_size = (zip64 ? kZip64EndSize + kZip64LocatorSize : 0) + kEndSize + comment_.size();
  output_->keep_together(end_size);
  const OutputPosition end_pos = output_->position();
  // The number of directory records on the volume that holds the end records.
  const uint64_t on_last_disk = static_cast<uint64_t>(std::count(record_disks.begin(), record_disks.end(), end_pos.disk));
  std::string end;
  LeWriter w(end);
  if (zip64) {
    // The size field excludes the signature and the size field itself, which together make the
    // first 12 bytes.
    w.u32(kZip64EndSig).u64(kZip64EndSize - 12).u16(kMadeByUnix).u16(45).u32(end_pos.disk).u32(cd_start.disk);
    w.u64(on_last_disk).u64(count).u64(cd_size).u64(cd_start.offset);
    // The locator points back to the Zip64 end record and gives the total number of volumes as the
    // end record's disk plus one.
    w.u32(kZip64LocatorSig).u32(end_pos.disk).u64(end_pos.offset).u32(end_pos.disk + 1);
  }
  // Values are only replaced by markers when Zip64 records carry the real ones. Without Zip64,
  // each value fits by the check above.
  auto sat16 = [&](uint64_t v) { return static_cast<uint16_t>(zip64 && v >= kMax16 ? kMax16 : v); };
  auto sat32 = [&](uint64_t v) { return static_cast<uint32_t>(zip64 && v >= kMax32 ? kMax32 : v); };
  w.u32(kEndSig).u16(sat16(end_pos.disk)).u16(sat16(cd_start.disk)).u16(sat16(on_last_disk)).u16(sat16(count));
  w.u32(sat32(cd_size)).u32(sat32(cd_start.offset)).u16(static_cast<uint16_t>(comment_.size())).bytes(comment_);
  output_->write(end.data(), end.size());
  meter.finish();
  // The output is put in place only after the end records are fully written.
  output_->commit(mode);
}

}  // namespace vortel::zip
