/*
 * Reads a 7z archive. open() checks the fixed start header, then loads the header it points to,
 * decoding encoded and possibly encrypted layers, and keeps the folders, substreams and items.
 * extract() decodes one item through a folder source held in active_, so that consecutive items of
 * one folder continue the same decoder. Keys come from key_for, which asks the password query only
 * when no password is held. Any extraction failure drops active_.
 */
#include "kits/sevenz/archive.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"
#include "common/secure.h"
#include "kits/sevenz/coders.h"
#include "kits/sevenz/folder_decoder.h"
#include "kits/sevenz/header_parser.h"

namespace vortel::sevenz {
namespace {

constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// The start header read at offset 0: the signature, a CRC at 8 covering bytes 12 to 31, and the
// next header's offset (12), size (20) and CRC (28).
constexpr size_t kSignatureHeaderSize = 32;
// Headers are held in memory whole; this bounds what a hostile size field can ask for.
constexpr uint64_t kMaxHeaderSize = 512ull << 20;
// An encoded header may itself be encoded; real archives nest once.
constexpr int kMaxHeaderNesting = 4;
constexpr size_t kBufferSize = 256 << 10;
// Bounds the key derivation a hostile header can ask for. Fuzzing builds refuse all but cheap
// derivations so that each run stays fast; their seeds are made with a low power.
#ifdef VORTEL_FUZZ_BUILD
constexpr unsigned kMaxKeyPower = 8;
#else
constexpr unsigned kMaxKeyPower = 24;
#endif

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

Status to_status(const Error& e) { return {e.kind(), e.what()}; }

// In an encrypted folder, damaged output almost always means the password was wrong.
Error as_password_error(const Error& e, bool encrypted) {
  // Only damage and CRC errors are turned into a wrong password; truncation, I/O and cancellation
  // keep their own kind.
  if (encrypted && (e.kind() == ErrorKind::Corrupt || e.kind() == ErrorKind::CrcMismatch)) {
    return Error(ErrorKind::WrongPassword, "wrong password");
  }
  return e;
}

}  // namespace

Archive::Archive(std::shared_ptr<const VolumeInput> input, PasswordQuery query)
    : input_(std::move(input)), query_(std::move(query)) {}

Archive::~Archive() {
  secure_wipe(password_);
  if (cached_key_) secure_wipe(cached_key_->key.data(), cached_key_->key.size());
}

// Both the cached key and the open decoder come from the old password, so both are dropped. An
// empty password leaves none held, so the next key_for asks the query again.
void Archive::set_password(const std::string& password) {
  secure_wipe(password_);
  password_ = password;
  has_password_ = !password.empty();
  if (cached_key_) secure_wipe(cached_key_->key.data(), cached_key_->key.size());
  cached_key_.reset();
  active_.reset();
}

// folder_first_substream_ is filled by push_back, so it must be cleared or a second open would
// append to the old offsets. On failure items_ is emptied, so item_count() reads 0.
Status Archive::open() {
  try {
    items_.clear();
    folder_first_substream_.clear();
    active_.reset();
    read_headers();
    return {};
  } catch (const Error& e) {
    items_.clear();
    return to_status(e);
  } catch (const std::bad_alloc&) {
    items_.clear();
    return {ErrorKind::TooLarge, "not enough memory for the archive's header"};
  }
}

void Archive::read_headers() {
  uint8_t sig[kSignatureHeaderSize];
  if (input_->read_at(0, sig, sizeof sig) != sizeof sig || std::memcmp(sig, kSignature, sizeof kSignature) != 0) {
    throw Error(ErrorKind::NotArchive, "not a 7z archive");
  }
  if (sig[6] != 0) throw Error(ErrorKind::Unsupported, "unsupported 7z version");
  if (crc32_update(0, sig + 12, 20) != le32(sig + 8)) throw Error(ErrorKind::Corrupt, "corrupt start header");
  const uint64_t next_offset = le64(sig + 12);
  const uint64_t next_size = le64(sig + 20);
  const uint32_t next_crc = le32(sig + 28);
  if (next_size == 0) return;  // an archive without items
  const uint64_t available = input_->size() - kSignatureHeaderSize;
  // The check subtracts instead of adding, so offset plus size cannot overflow. For example, with
  // 100 bytes available and an offset of 90, a size of 20 exceeds the remaining 10 and counts as
  // truncation.
  if (next_offset > available || next_size > available - next_offset) {
    throw Error(ErrorKind::Truncated, "the archive is truncated");
  }
  if (next_size > kMaxHeaderSize) throw Error(ErrorKind::TooLarge, "the archive's header is too large");
  std::string header(static_cast<size_t>(next_size), '\0');
  if (input_->read_at(kSignatureHeaderSize + next_offset, header.data(), header.size()) != header.size()) {
    throw Error(ErrorKind::Truncated, "the archive is truncated");
  }
  if (crc32_update(0, header.data(), header.size()) != next_crc) throw Error(ErrorKind::Corrupt, "corrupt header");

  // Each pass either parses a plain header or decodes one encoded layer into `header`. A header
  // that is still encoded after four decodings is refused.
  for (int nesting = 0;; ++nesting) {
    HeaderCursor cursor(header);
    const uint8_t id = cursor.byte();
    if (id == kHeader) {
      ParsedHeader parsed = parse_header(cursor);
      resolve_pack_layout(parsed.streams, input_->size());
      streams_ = std::move(parsed.streams);
      items_ = std::move(parsed.items);
      // These are prefix sums of the per-folder substream counts. Counts {2, 3, 1} give first
      // indices {0, 2, 5} into streams_.substreams.
      uint64_t first = 0;
      for (uint32_t count : streams_.substream_counts) {
        folder_first_substream_.push_back(first);
        first += count;
      }
      return;
    }
    if (id != kEncodedHeader || nesting >= kMaxHeaderNesting) throw Error(ErrorKind::Corrupt, "corrupt header");
    StreamsInfo encoded = parse_streams_info(cursor);
    resolve_pack_layout(encoded, input_->size());
    header = decode_header_folder(encoded);
  }
}

// Only the first folder is decoded. Its size is checked against the bound before the buffer is
// allocated.
std::string Archive::decode_header_folder(const StreamsInfo& streams) {
  if (streams.folders.empty()) throw Error(ErrorKind::Corrupt, "corrupt header: encoded header without data");
  const Folder& folder = streams.folders[0];
  const bool encrypted = folder.is_encrypted();
  const uint64_t size = folder.unpack_size();
  if (size > kMaxHeaderSize) throw Error(ErrorKind::TooLarge, "the archive's header is too large");
  try {
    const KeyProvider keys = [this](std::string_view salt, unsigned power) { return key_for(salt, power); };
    SourcePtr source = make_folder_source(streams, 0, *input_, keys);
    std::string data(static_cast<size_t>(size), '\0');
    if (read_fully(*source, reinterpret_cast<uint8_t*>(data.data()), data.size()) != data.size()) {
      throw Error(ErrorKind::Corrupt, "corrupt header: encoded header ends early");
    }
    if (folder.has_crc && crc32_update(0, data.data(), data.size()) != folder.crc) {
      throw Error(ErrorKind::CrcMismatch, "corrupt header");
    }
    return data;
  } catch (const Error& e) {
    throw as_password_error(e, encrypted);
  }
}

// The key is cached by salt and power, so items that share them derive it once. An empty answer
// from the query leaves has_password_ false, which gives NeedPassword.
SevenZipAesKey Archive::key_for(std::string_view salt, unsigned power) {
  if (cached_key_ && cached_key_->salt == salt && cached_key_->power == power) return cached_key_->key;
  if (!has_password_ && query_) {
    std::string answer = query_();
    set_password(answer);
    secure_wipe(answer);
  }
  if (!has_password_) throw Error(ErrorKind::NeedPassword, "a password is needed");
  CachedKey cached{std::string(salt), power, {}};
  if (!derive_sevenz_aes_key(password_, salt, power, cached.key, kMaxKeyPower)) {
    throw Error(ErrorKind::Unsupported, "unsupported AES key settings");
  }
  cached_key_ = std::move(cached);
  return cached_key_->key;
}

// An item without a stream succeeds without any call to write.
Status Archive::extract(size_t index, const WriteFn& write, const ProgressFn& progress) {
  if (index >= items_.size()) return {ErrorKind::Corrupt, "no such item"};
  const Item& item = items_[index];
  if (!item.has_stream) return {};
  const bool encrypted = streams_.folders[item.folder].is_encrypted();
  try {
    extract_item(item, write, progress);
    return {};
  } catch (const Error& e) {
    // After a failure the decoder's position is unknown, so it is dropped and the next extraction
    // restarts the folder.
    active_.reset();
    return to_status(as_password_error(e, encrypted));
  } catch (const std::bad_alloc&) {
    active_.reset();
    return {ErrorKind::TooLarge, "not enough memory to decode the item"};
  }
}

void Archive::extract_item(const Item& item, const WriteFn& write, const ProgressFn& progress) {
  // A decoder cannot go back. Asking for substream 1 after substream 3 was read therefore rebuilds
  // the folder and reads again from substream 0.
  if (!active_ || active_->folder != item.folder || active_->next_substream > item.substream_index) {
    active_.reset();
    const KeyProvider keys = [this](std::string_view salt, unsigned power) { return key_for(salt, power); };
    active_ = ActiveFolder{item.folder, 0, make_folder_source(streams_, item.folder, *input_, keys)};
  }
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  ByteSource& source = *active_->source;
  // Skip the substreams before the item: decoded like the item, so the caller is asked on the
  // way too (nothing of the item done yet).
  const uint64_t first_substream = folder_first_substream_[item.folder];
  // While skipping, progress is reported as 0 done, so the caller can still cancel.
  const auto keep_going = [&] { return !progress || progress(0, item.size); };
  for (uint64_t k = active_->next_substream; k < item.substream_index; ++k) {
    discard(source, streams_.substreams[first_substream + k].size, keep_going);
  }
  active_->next_substream = item.substream_index;

  uint32_t crc = 0;
  uint64_t done = 0;
  while (done < item.size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), item.size - done));
    const size_t n = source.read(buffer_.data(), want);
    if (n == 0) throw Error(ErrorKind::Corrupt, "data ends early");
    crc = crc32_update(crc, buffer_.data(), n);
    if (!write(buffer_.data(), n)) throw Error(ErrorKind::Io, "cannot write the extracted data");
    done += n;
    if (progress && !progress(done, item.size)) throw Error(ErrorKind::Cancelled, "cancelled");
  }
  // The position advances before the CRC check. On a mismatch, extract() drops the decoder anyway.
  active_->next_substream = item.substream_index + 1;
  if (item.has_crc && crc != item.crc) throw Error(ErrorKind::CrcMismatch, "CRC mismatch");
  // A PackedSource's finish reports unread packed bytes as corruption.
  if (active_->next_substream == streams_.substream_counts[item.folder]) source.finish();
}

void Archive::discard(ByteSource& source, uint64_t size, const std::function<bool()>& keep_going) {
  while (size > 0) {
    const size_t n = source.read(buffer_.data(), static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size)));
    if (n == 0) throw Error(ErrorKind::Corrupt, "data ends early");
    size -= n;
    if (!keep_going()) throw Error(ErrorKind::Cancelled, "cancelled");
  }
}

}  // namespace vortel::sevenz
