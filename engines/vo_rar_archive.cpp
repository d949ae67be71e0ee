#include "engines/vo_rar_archive.h"

#include <sys/stat.h>
#include <openssl/evp.h>
#include <unrar/dll.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string_view>
#include <vector>

#include "common/crc32.h"
#include "common/safe_fs.h"
#include "common/secure.h"
#include "common/utf.h"
#include "engines/engine_extract_support.h"
#include "engines/failure_reasons.h"

namespace {

// unrar's kinds of redirection (links and file copies) in RARHeaderDataEx::RedirType.
constexpr unsigned kRedirUnixSymlink = 1;
constexpr unsigned kRedirHardLink = 4;
constexpr unsigned kRedirFileCopy = 5;
constexpr unsigned kHostUnix = 3;
// Windows file times count 100 ns steps from 1601-01-01.
constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;
// Unpacking allocates a window as large as the dictionary that the header names. RAR5 archives
// from archivers before version 7 use at most 1 GiB; a larger claim is refused, not allocated.
constexpr unsigned kMaxDictionaryKiB = 1024 * 1024;
// The target of an old-style link arrives as member data; a real path is never longer.
constexpr size_t kMaxLinkData = 4096;

std::string wide_to_utf8(const wchar_t* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && text[i] != 0; ++i) vortel::append_utf8(out, static_cast<char32_t>(text[i]));
  return out;
}

std::string valid_utf8(const std::string& bytes) { return vortel::utf16_to_utf8(vortel::utf8_to_utf16(bytes)); }

std::wstring utf8_to_wide(const std::string& text) {
  std::u16string units = vortel::utf8_to_utf16(text);
  std::wstring out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  vortel::secure_wipe(units.data(), units.size() * sizeof(char16_t));
  return out;
}

// Reads RAR5 variable-length numbers from a header held in memory. A number that runs past the end
// reads as 0, as in unrar, and turns `ok` false.
struct HeaderCursor {
  const unsigned char* data;
  size_t at;
  size_t end;
  bool ok = true;

  uint64_t vint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= end) break;
      const unsigned char byte = data[at++];
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    ok = false;
    return 0;
  }
};

// Key derivation above 2^kMaxKdfPower rounds is refused. Above 2^24 unrar's library derives no
// key for a member and then decrypts with an AES state it never set up, and crashes; between 2^21
// and 2^24 each password attempt takes many seconds. rar itself always writes 2^15.
constexpr unsigned kMaxKdfPower = 20;
constexpr unsigned kUnrarMaxKdfPower = 24;

// Encryption settings: a version, flags, then the key derivation's power of two (0 when the
// header ends first, as unrar reads it).
struct KdfSettings {
  uint64_t version;
  unsigned power;
};

KdfSettings read_kdf_settings(HeaderCursor c) {
  const uint64_t version = c.vint();
  c.vint();
  return {version, c.at < c.end ? c.data[c.at] : 0u};
}

// True when a header's extra records (from the cursor to its end) hold one that is refused: in a
// main header, a metadata record that announces an archive name of length 0 (unrar's library
// crashes on it); in a file or service header, an encryption record above kMaxKdfPower.
bool has_refused_record(HeaderCursor& c, uint64_t header_type) {
  constexpr uint64_t kMainHeader = 1, kMetadataRecord = 2, kEncryptionRecord = 1;
  while (c.at < c.end) {
    const uint64_t record_size = c.vint();
    if (record_size == 0 || record_size > c.end - c.at) break;
    const size_t record_end = c.at + static_cast<size_t>(record_size);
    // unrar reads a record's fields up to the end of the header, past the record's own end.
    HeaderCursor r{c.data, c.at, c.end};
    const uint64_t type = r.vint();
    if (header_type == kMainHeader) {
      if (type == kMetadataRecord && (r.vint() & 0x01) != 0 && r.vint() == 0) return true;
    } else if (type == kEncryptionRecord && read_kdf_settings(r).power > kMaxKdfPower) {
      return true;
    }
    c.at = record_end;
  }
  return false;
}

// What an unrar result means to the user, where no more precise reason was recorded.
vo_failure failure_of(int result) {
  namespace reason = vortel::reason;
  switch (result) {
    case ERAR_BAD_PASSWORD: return {vo_failure_kind::wrong_password, reason::kWrongPassword};
    case ERAR_MISSING_PASSWORD: return {vo_failure_kind::cancelled, reason::kNoPassword};
    case ERAR_UNKNOWN_FORMAT: return {vo_failure_kind::unsupported_method, reason::kUnsupportedMethod};
    case ERAR_EOPEN: return {vo_failure_kind::damaged, reason::kMissingPart};
    case ERAR_NO_MEMORY: return {vo_failure_kind::io, reason::from_errno(ENOMEM)};
    case ERAR_EREFERENCE: return {vo_failure_kind::io, reason::kLinkedFileMissing};
    case ERAR_ECREATE:
    case ERAR_ECLOSE:
    case ERAR_EREAD:
    case ERAR_EWRITE: return {vo_failure_kind::io, reason::from_errno(EIO)};
    default: return {vo_failure_kind::damaged, reason::kDamaged};
  }
}

enum class Signature { kNone, kRar5, kOldest, kOther };

Signature signature_at(std::string_view bytes) {
  if (bytes.starts_with("RE~^")) return Signature::kOldest;
  if (!bytes.starts_with("Rar!\x1A\x07") || bytes.size() < 7) return Signature::kNone;
  const auto version = static_cast<unsigned char>(bytes[6]);
  if (version == 0) return Signature::kOther;
  if (version == 1) return Signature::kRar5;  // an eighth byte follows, unread
  return version < 5 ? Signature::kOther : Signature::kNone;  // formats newer than RAR5
}

// Where the first header of a RAR5 archive starts, or 0 when the file is not one. Like unrar, this
// takes a signature at the start, or else the first signature of any RAR format from the seventh
// byte on, within a self-extractor's room.
uint64_t rar5_start(FILE* file) {
  constexpr size_t kMaxSelfExtractorSize = 4 << 20;
  constexpr size_t kRar5SignatureSize = 8;
  constexpr size_t kFirstRead = 7;
  std::string data(32, '\0');
  data.resize(std::fread(data.data(), 1, data.size(), file));
  switch (signature_at(data)) {
    case Signature::kRar5: return kRar5SignatureSize;
    case Signature::kNone: break;
    default: return 0;
  }
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) return 0;
  const size_t have = data.size();
  data.resize(std::max<size_t>(have, std::min<uint64_t>(static_cast<uint64_t>(info.st_size), kMaxSelfExtractorSize)));
  data.resize(have + std::fread(data.data() + have, 1, data.size() - have, file));
  for (size_t at = data.find('R', kFirstRead); at != std::string::npos; at = data.find('R', at + 1)) {
    switch (signature_at(std::string_view(data).substr(at))) {
      case Signature::kRar5: return at + kRar5SignatureSize;
      case Signature::kNone: break;
      // unrar takes the oldest format's signature here only in its own self-extractor.
      case Signature::kOldest:
        if (data.size() > 31 && data.compare(28, 4, "RSFX") == 0) return 0;
        break;
      case Signature::kOther: return 0;
    }
  }
  return 0;
}

// Some malformed or costly RAR5 headers are refused before unrar reads them (see
// has_refused_record). The headers are walked up to the end header or the start of encrypted
// headers; anything else this walk does not understand is left to unrar.
bool headers_are_sane(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) return true;
  const uint64_t start = rar5_start(file.get());
  if (start == 0) return true;
  constexpr uint64_t kMaxHeaderSize = 2 << 20;
  constexpr uint64_t kMainHeader = 1, kFileHeader = 2, kServiceHeader = 3, kEncryptionHeader = 4, kEndHeader = 5;
  std::vector<unsigned char> header;
  bool main_seen = false;
  for (uint64_t pos = start;;) {
    unsigned char lead[4 + 3];  // the CRC-32, then the header size in at most 3 bytes
    if (fseeko(file.get(), static_cast<off_t>(pos), SEEK_SET) != 0) return true;
    const size_t lead_size = std::fread(lead, 1, sizeof lead, file.get());
    HeaderCursor size_cursor{lead, 4, lead_size};
    const uint64_t size = size_cursor.vint();
    if (!size_cursor.ok || size == 0 || size + size_cursor.at < sizeof lead || size > kMaxHeaderSize) {
      // Until it finds the main header, unrar goes on reading where a broken header left it
      // (here after the part it reads first; below after the whole header).
      if (main_seen || lead_size == 0) return true;
      pos += lead_size;
      continue;
    }
    pos += size_cursor.at;
    header.resize(static_cast<size_t>(size));
    if (fseeko(file.get(), static_cast<off_t>(pos), SEEK_SET) != 0 ||
        std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
      return true;
    }
    // Fields are read as unrar reads them: a malformed number counts as 0.
    HeaderCursor c{header.data(), 0, header.size()};
    const uint64_t type = c.vint();
    const uint64_t flags = c.vint();
    const uint64_t extra_size = (flags & 0x01) != 0 ? c.vint() : 0;
    const uint64_t data_size = (flags & 0x02) != 0 ? c.vint() : 0;
    const KdfSettings settings = read_kdf_settings(c);
    // unrar fails encryption settings of a later version or above its maximum power.
    const bool broken = extra_size >= size_cursor.at + size || data_size > (uint64_t{1} << 62) ||
                        (type == kEncryptionHeader && (settings.version != 0 || settings.power > kUnrarMaxKdfPower));
    if (broken) {
      if (main_seen) return true;
      pos += size;
      continue;
    }
    if (type == kEncryptionHeader) return settings.power <= kMaxKdfPower;
    if (type == kEndHeader) return true;
    // A main header never has a data area; with one, where unrar reads on is unclear.
    if (type == kMainHeader && data_size != 0) return false;
    main_seen = main_seen || type == kMainHeader;
    if ((type == kMainHeader || type == kFileHeader || type == kServiceHeader) && extra_size != 0 && extra_size <= size) {
      c.at = c.end - static_cast<size_t>(extra_size);
      if (has_refused_record(c, type)) return false;
    }
    pos += size + data_size;
  }
}

// Walks RAR5 headers encrypted with `password`, from `pos` (just after the encryption header)
// as far as the file goes: true when the end header is reached. Each header is a 16-byte IV and
// then, in AES-256-CBC, its CRC-32, size and fields, padded to whole blocks; the key is
// PBKDF2-HMAC-SHA256 of the password and the archive's salt. A header whose CRC fails, or one
// the file ends inside, means the archive was cut short or damaged there.
bool encrypted_headers_reach_end(FILE* file, uint64_t pos, uint64_t file_size, const std::string& password,
                                 const unsigned char (&salt)[16], unsigned power) {
  constexpr uint64_t kEndHeader = 5;
  constexpr size_t kBlock = 16;
  constexpr uint64_t kMaxHeaderSize = 2 << 20;
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt,
                        1 << power, EVP_sha256(), sizeof key, key) != 1) {
    return true;
  }
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::vector<unsigned char> sealed;
  std::vector<unsigned char> header;
  bool reached = true;  // unknown until a header says otherwise
  for (;;) {
    unsigned char iv[kBlock];
    unsigned char first[kBlock];
    if (pos + 2 * kBlock > file_size || fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0 ||
        std::fread(iv, 1, kBlock, file) != kBlock || std::fread(first, 1, kBlock, file) != kBlock) {
      reached = false;
      break;
    }
    int made = 0;
    unsigned char plain[kBlock];
    if (!cipher || EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher.get(), 0) != 1 ||
        EVP_DecryptUpdate(cipher.get(), plain, &made, first, kBlock) != 1) {
      break;
    }
    HeaderCursor size_cursor{plain, 4, kBlock};
    const uint64_t size = size_cursor.vint();
    if (!size_cursor.ok || size == 0 || size > kMaxHeaderSize) {
      reached = false;
      break;
    }
    const uint64_t whole = size_cursor.at + size;
    const uint64_t padded = (whole + kBlock - 1) / kBlock * kBlock;
    if (pos + kBlock + padded > file_size) {
      reached = false;
      break;
    }
    sealed.resize(static_cast<size_t>(padded));
    header.resize(static_cast<size_t>(padded));
    if (fseeko(file, static_cast<off_t>(pos + kBlock), SEEK_SET) != 0 ||
        std::fread(sealed.data(), 1, sealed.size(), file) != sealed.size() ||
        EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher.get(), 0) != 1 ||
        EVP_DecryptUpdate(cipher.get(), header.data(), &made, sealed.data(), static_cast<int>(sealed.size())) != 1) {
      reached = false;
      break;
    }
    const uint32_t stored_crc = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    if (vortel::crc32_update(0, header.data() + 4, static_cast<size_t>(whole - 4)) != stored_crc) {
      reached = false;
      break;
    }
    HeaderCursor c{header.data(), size_cursor.at, static_cast<size_t>(whole)};
    const uint64_t type = c.vint();
    const uint64_t flags = c.vint();
    if ((flags & 0x01) != 0) c.vint();
    const uint64_t data_size = (flags & 0x02) != 0 ? c.vint() : 0;
    if (!c.ok) {
      reached = false;
      break;
    }
    if (type == kEndHeader) break;
    pos += kBlock + padded;
    if (data_size > file_size - pos) {
      reached = false;
      break;
    }
    pos += data_size;
  }
  vortel::secure_wipe(key, sizeof key);
  vortel::secure_wipe(header.data(), header.size());
  return reached;
}

// unrar ends the headers of a file cut short as if the archive ended there. The RAR5 headers,
// walked here as far as the file goes, tell: a whole archive ends with its end header. Encrypted
// headers are walked with `password` (the one unrar listed them with). True where the walk cannot
// tell (the older format, encrypted headers without a password, a header it does not understand).
bool rar5_reaches_end_header(const std::string& path, const std::string& password) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) return true;
  const uint64_t start = rar5_start(file.get());
  struct stat st {};
  if (start == 0 || ::fstat(fileno(file.get()), &st) != 0) return true;
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  constexpr uint64_t kEncryptionHeader = 4, kEndHeader = 5;
  constexpr size_t kSaltSize = 16;
  // CRC-32, size, then type, flags, extra and data sizes; for the encryption header, its version,
  // flags, power and salt.
  unsigned char header[4 + 3 + 3 * 10 + 1 + kSaltSize];
  for (uint64_t pos = start; pos < file_size;) {
    if (fseeko(file.get(), static_cast<off_t>(pos), SEEK_SET) != 0) return true;
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    HeaderCursor c{header, 4, got};
    const uint64_t size = c.vint();
    const size_t body = c.at;
    const uint64_t type = c.vint();
    const uint64_t flags = c.vint();
    if ((flags & 0x01) != 0) c.vint();
    const uint64_t data_size = (flags & 0x02) != 0 ? c.vint() : 0;
    if (!c.ok || size == 0) return got >= sizeof header;  // cut inside this header, or not understood
    if (type == kEncryptionHeader) {
      // At least the main header and the end header follow, each an IV and one block or more:
      // a file that ends sooner cannot be whole, whatever the password.
      constexpr uint64_t kLeastEncryptedHeaders = 2 * (16 + 16);
      if (pos + body + size > file_size || file_size - (pos + body + size) < kLeastEncryptedHeaders) return false;
      const KdfSettings settings = read_kdf_settings(c);
      HeaderCursor after{header, c.at, got};
      after.vint();
      after.vint();
      const size_t salt_at = after.at + 1;
      if (password.empty() || settings.version != 0 || settings.power > kMaxKdfPower || !after.ok ||
          salt_at + kSaltSize > got) {
        return true;
      }
      unsigned char salt[kSaltSize];
      std::memcpy(salt, header + salt_at, kSaltSize);
      return encrypted_headers_reach_end(file.get(), pos + body + size, file_size, password, salt, settings.power);
    }
    if (type == kEndHeader) return pos + body + size <= file_size;
    if (size > file_size || data_size > file_size) return false;
    pos += body + size + data_size;
  }
  return false;
}

// Whether the file holds a RAR signature of any format where unrar would look for one.
bool has_rar_signature(FILE* file) {
  std::rewind(file);
  if (rar5_start(file) != 0) return true;
  std::rewind(file);
  std::string start(8, '\0');
  start.resize(std::fread(start.data(), 1, start.size(), file));
  return signature_at(start) != Signature::kNone;
}

// The name of the first volume of the set that the volume at `path` belongs to: "name.part1.rar"
// (as many digits as the given part number has) or, in the older numbering, "name.rar". A later
// volume renamed without its number ("name.rar") belongs to a set whose first volume would be
// "name.part1.rar"; it is never its own first volume.
std::string first_volume_name(const std::string& path, bool new_numbering) {
  const std::string rar = ".rar";
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  if (new_numbering) {
    if (path.size() > rar.size() && path.compare(path.size() - rar.size(), rar.size(), rar) == 0) {
      size_t digits_start = path.size() - rar.size();
      while (digits_start > 0 && std::isdigit(static_cast<unsigned char>(path[digits_start - 1]))) --digits_start;
      const size_t digits = path.size() - rar.size() - digits_start;
      if (digits > 0) return path.substr(0, digits_start) + std::string(digits - 1, '0') + "1" + rar;
    }
    return (has_extension ? path.substr(0, dot) : path) + ".part1" + rar;
  }
  if (has_extension) return path.substr(0, dot) + rar;
  return path;
}

int CALLBACK unrar_trampoline(UINT message, LPARAM user_data, LPARAM p1, LPARAM p2) {
  return reinterpret_cast<vo_rar_archive*>(user_data)->unrar_callback(message, p1, p2);
}

}  // namespace

struct vo_rar_archive::unrar_state {
  HANDLE handle = nullptr;
  unsigned mode = 0;
  uint64_t next_ordinal = 1;  // ordinal of the header that the handle reads next
  RARHeaderDataEx header{};
  RAROpenArchiveDataEx open_data{};
  std::string arc_name;
  std::vector<wchar_t> redir_name = std::vector<wchar_t>(4096);
  bool volume_missing = false;
  std::vector<std::string> later_volumes;  // the volumes unrar went on to since the last open
  bool password_given = false;  // the callback handed unrar a password since the last open
  // Where unpacked data goes while one member is extracted.
  vortel::fs::AtomicFile* sink = nullptr;
  std::string* link_data = nullptr;
  bool sink_failed = false;
  int sink_error = 0;
  bool sink_stopped = false;   // the delegate asked to stop part way through the member
  uint64_t sink_written = 0;   // of the member being written
  uint64_t sink_expected = 0;
  std::string sink_name;
  // Passing over a member of a solid archive, which unpacks it: the delegate may stop that.
  bool passing_over = false;
  bool pass_stopped = false;

  int64_t mtime_100ns() const {
    const uint64_t stamp = (static_cast<uint64_t>(header.MtimeHigh) << 32) | header.MtimeLow;
    return stamp == 0 ? kFileTimeTo1970 : static_cast<int64_t>(stamp);
  }
  int64_t mtime_seconds() const {
    const int64_t since = mtime_100ns() - kFileTimeTo1970;
    return since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
  }
  long mtime_nanoseconds() const {
    const int64_t since = mtime_100ns() - kFileTimeTo1970;
    return static_cast<long>((since - mtime_seconds() * 10000000) * 100);
  }
  // Gives a complete file the member's time and permissions and puts it under its name.
  bool finish(vortel::fs::AtomicFile& file) const {
    const mode_t mode = header.HostOS == kHostUnix ? (header.FileAttr & 0777) : 0666;
    return vortel::extract::set_mtime(file.fd(), mtime_seconds(), mtime_nanoseconds()) && file.commit(mode);
  }
};

vo_rar_archive::vo_rar_archive() : state_(std::make_unique<unrar_state>()) {}

vo_rar_archive::~vo_rar_archive() { close_handle(); }

void vo_rar_archive::close_handle() {
  if (state_->handle != nullptr) RARCloseArchive(state_->handle);
  state_->handle = nullptr;
}

bool vo_rar_archive::open(const std::string& path) {
  clear_failure();
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
    return false;
  }
  opened_as_ = vortel::archive_file::identity_of(path);
  if (open_mode(path, RAR_OM_LIST)) {
    clear_failure();
    // A later volume lists only what starts in it; the set is read from its first volume, which
    // the archive itself names as such (whatever the file is called).
    const unsigned flags = state_->open_data.Flags;
    if ((flags & ROADF_VOLUME) == 0 || (flags & ROADF_FIRSTVOLUME) != 0) return true;
    close_handle();
    const std::string first = first_volume_name(path, (flags & ROADF_NEWNUMBERING) != 0);
    set_failure(vo_failure_kind::io, vortel::reason::with_detail(vortel::reason::kMissingPart, last_path_component(first)));
    notify_part_missing(this, first);
    return false;
  }
  // A file without any RAR signature is not this engine's: it says nothing about it.
  if (!has_rar_signature(file.get())) {
    clear_failure();
    return false;
  }
  if (last_failure.kind == vo_failure_kind::none) last_failure = failure_of(unrar_result_);
  return false;
}

bool vo_rar_archive::close() {
  entries.clear();
  if (state_->handle == nullptr) return true;
  const int result = RARCloseArchive(state_->handle);
  state_->handle = nullptr;
  return result == ERAR_SUCCESS;
}

void vo_rar_archive::load_entries() {
  clear_failure();
  loaded = true;
  entries = build_entries();
  sort_entries();
}

bool vo_rar_archive::open_mode(const std::string& path, unsigned mode) {
  unrar_state& s = *state_;
  close_handle();
  s.volume_missing = false;
  s.later_volumes.clear();
  // A file gone since is left to unrar, which says it cannot open it.
  if (const auto now = vortel::archive_file::identity_of(path); now && now != opened_as_) {
    set_failure(vo_failure_kind::io, vortel::reason::kArchiveChanged);
    return false;
  }
  source_path = path;
  s.arc_name = path;
  if (!headers_are_sane(path)) {
    unrar_result_ = ERAR_BAD_ARCHIVE;
    set_failure(vo_failure_kind::unsafe, vortel::reason::with_detail(vortel::reason::kTooLarge, "key derivation"));
    return false;
  }
  for (;;) {
    s.password_given = false;
    std::memset(&s.header, 0, sizeof s.header);
    std::memset(&s.open_data, 0, sizeof s.open_data);
    s.open_data.ArcName = s.arc_name.data();
    s.open_data.OpenMode = mode;
    s.open_data.Callback = unrar_trampoline;
    s.open_data.UserData = reinterpret_cast<LPARAM>(this);
    HANDLE handle = nullptr;
    try {
      handle = RAROpenArchiveEx(&s.open_data);
    } catch (...) {
      s.open_data.OpenResult = ERAR_UNKNOWN;
    }
    const int result = static_cast<int>(s.open_data.OpenResult);
    if (handle != nullptr && result == ERAR_SUCCESS && !s.volume_missing) {
      s.handle = handle;
      s.mode = mode;
      s.next_ordinal = 1;
      return true;
    }
    if (handle != nullptr) RARCloseArchive(handle);
    unrar_result_ = result;
    // A wrong password for encrypted headers: forget it so that the delegate is asked again,
    // knowing the one before was wrong.
    if (result == ERAR_BAD_PASSWORD && s.password_given) {
      vortel::secure_wipe(password);
      last_failure = failure_of(result);
      continue;
    }
    return false;
  }
}

bool vo_rar_archive::read_header() {
  unrar_state& s = *state_;
  std::memset(&s.header, 0, sizeof s.header);
  s.header.RedirName = s.redir_name.data();
  s.header.RedirNameSize = static_cast<unsigned>(s.redir_name.size());
  int result = ERAR_UNKNOWN;
  try {
    result = RARReadHeaderEx(s.handle, &s.header);
  } catch (...) {
  }
  if (result != ERAR_SUCCESS && result != ERAR_END_ARCHIVE) unrar_result_ = result;
  return result == ERAR_SUCCESS;
}

std::string vo_rar_archive::header_name() const {
  const RARHeaderDataEx& h = state_->header;
  if (h.FileNameW[0] != 0) return wide_to_utf8(h.FileNameW, std::size(h.FileNameW));
  return valid_utf8(std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName)));
}

std::vector<vo_archive_entry> vo_rar_archive::build_entries() {
  vo_entry_list_builder list;
  // Plain listing mode: the continuation headers of members that span volumes are passed over,
  // so the ordinals are the same ones that extraction counts.
  unrar_result_ = 0;
  clear_failure();
  if (!open_mode(source_path, RAR_OM_LIST)) {
    note_listing_cut_short();
    return {};
  }
  const unrar_state& s = *state_;
  for (uint64_t ordinal = 1; read_header(); ++ordinal) {
    const RARHeaderDataEx& h = s.header;
    const bool folder = (h.Flags & RHDF_DIRECTORY) != 0;
    const uint64_t size = folder ? 0 : (static_cast<uint64_t>(h.UnpSizeHigh) << 32) | h.UnpSize;
    list.add_with_implied_folder_plain(ordinal, "/" + header_name(), size, s.mtime_seconds(), folder);
    if (const int result = process(RAR_SKIP); result != ERAR_SUCCESS) {
      unrar_result_ = result;
      break;
    }
  }
  close_handle();
  // unrar goes on past a header whose checksum fails and says so only where the headers end, and
  // takes a volume cut short for the last one: every volume read must reach its end header.
  if (unrar_result_ == 0) {
    bool whole = rar5_reaches_end_header(source_path, password);
    for (const std::string& volume : s.later_volumes) whole = whole && rar5_reaches_end_header(volume, password);
    if (!whole) unrar_result_ = ERAR_BAD_DATA;
  }
  if (unrar_result_ != 0 || s.volume_missing) note_listing_cut_short();
  return list.take();
}

void vo_rar_archive::note_listing_cut_short() {
  if (state_->volume_missing) {
    set_failure(vo_failure_kind::io, vortel::reason::kMissingPart);
  } else if (unrar_result_ == ERAR_BAD_PASSWORD || unrar_result_ == ERAR_MISSING_PASSWORD) {
    set_failure(vo_failure_kind::wrong_password, vortel::reason::kWrongPassword);
  } else if (unrar_result_ == ERAR_EOPEN || unrar_result_ == ERAR_EREAD) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(EIO));
  } else {
    set_failure(vo_failure_kind::damaged, vortel::reason::kDamaged);
  }
}

int vo_rar_archive::process(int operation) {
  const unrar_state& s = *state_;
  const bool unpacks = operation != RAR_SKIP || (s.mode == RAR_OM_EXTRACT && (s.open_data.Flags & ROADF_SOLID) != 0);
  if (unpacks && s.header.DictSize > kMaxDictionaryKiB) {
    const std::string size = std::to_string(s.header.DictSize / 1024) + " MiB";
    set_failure(vo_failure_kind::unsafe, vortel::reason::with_detail(vortel::reason::kDictionaryTooLarge, size));
    return ERAR_NO_MEMORY;
  }
  try {
    return RARProcessFile(s.handle, operation, nullptr, nullptr);
  } catch (...) {
    return ERAR_UNKNOWN;
  }
}

bool vo_rar_archive::move_to(uint64_t index) {
  unrar_state& s = *state_;
  if (index == 0) return false;
  if (s.handle == nullptr || s.mode != RAR_OM_EXTRACT || index < s.next_ordinal) {
    if (!open_mode(source_path, RAR_OM_EXTRACT)) return false;
  }
  for (;;) {
    if (!read_header()) {
      close_handle();
      return false;
    }
    // The rest of a member from the volume before (a spanning member just passed over, or the
    // first header of a volume opened on its own): listing mode does not count these headers,
    // so neither may extraction, or every later entry would get another member's data.
    const bool continuation = (s.header.Flags & RHDF_SPLITBEFORE) != 0;
    if (!continuation && s.next_ordinal++ == index) return true;
    // In a solid archive a member is passed over by unpacking it, which takes as long as
    // extracting it; tested instead of skipped, its data comes through the callback, which
    // asks the delegate whether to go on.
    const bool solid = (s.open_data.Flags & ROADF_SOLID) != 0;
    s.passing_over = solid;
    s.pass_stopped = false;
    const int result = process(solid ? RAR_TEST : RAR_SKIP);
    s.passing_over = false;
    if (s.pass_stopped) {
      set_failure(vo_failure_kind::cancelled, vortel::reason::kCancelled);
      close_handle();
      return false;
    }
    if (result != ERAR_SUCCESS) {
      unrar_result_ = result;
      close_handle();
      return false;
    }
  }
}

bool vo_rar_archive::extract_to_file(uint64_t index, const std::string& destination) {
  clear_failure();
  for (;;) {
    unrar_result_ = 0;
    bool wrong_password = false;
    if (move_to(index)) {
      unrar_result_ = extract_current(destination, wrong_password);
      if (unrar_result_ == ERAR_SUCCESS) {
        clear_failure();
        return true;
      }
    } else {
      wrong_password = unrar_result_ == ERAR_BAD_PASSWORD;
      if (unrar_result_ == 0) unrar_result_ = ERAR_BAD_DATA;
    }
    // Forget a wrong password and try again: the delegate is asked anew (knowing the one before
    // was wrong), and an empty answer ends the attempts.
    if (wrong_password && last_failure.kind != vo_failure_kind::cancelled) last_failure = failure_of(ERAR_BAD_PASSWORD);
    if (!wrong_password || !state_->password_given) {
      if (last_failure.kind == vo_failure_kind::none) last_failure = failure_of(unrar_result_);
      return false;
    }
    vortel::secure_wipe(password);
    close_handle();
  }
}

int vo_rar_archive::extract_current(const std::string& destination, bool& wrong_password) {
  unrar_state& s = *state_;
  const RARHeaderDataEx& h = s.header;
  if ((h.Flags & RHDF_DIRECTORY) != 0) {
    const int result = process(RAR_SKIP);
    if (result != ERAR_SUCCESS) {
      close_handle();
      return result;
    }
    if (vortel::extract::make_folder(destination)) return ERAR_SUCCESS;
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
    return ERAR_ECREATE;
  }
  if (h.RedirType != 0) return extract_link(destination);

  vortel::fs::AtomicFile file(destination, true, (static_cast<uint64_t>(h.UnpSizeHigh) << 32) | h.UnpSize);
  if (!file.is_open()) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
    const int result = process(RAR_SKIP);
    if (result != ERAR_SUCCESS) close_handle();
    return ERAR_ECREATE;
  }
  // Test mode unpacks and checks the member and hands us the data; unrar itself writes nothing.
  s.sink = &file;
  s.sink_failed = false;
  s.sink_stopped = false;
  s.sink_written = 0;
  s.sink_expected = (static_cast<uint64_t>(h.UnpSizeHigh) << 32) | h.UnpSize;
  s.sink_name = destination;
  const int result = process(RAR_TEST);
  s.sink = nullptr;
  if (s.sink_stopped) {
    set_failure(vo_failure_kind::cancelled, vortel::reason::kCancelled);
    close_handle();
    return ERAR_EWRITE;
  }
  if (result != ERAR_SUCCESS || s.sink_failed) {
    // Where the headers are encrypted, opening the archive proved the password: data that fails
    // its check is damaged (say, cut short), not a sign of a wrong password.
    const bool password_proven = (s.open_data.Flags & ROADF_ENCHEADERS) != 0;
    wrong_password = result == ERAR_BAD_PASSWORD ||
                     (result == ERAR_BAD_DATA && (h.Flags & RHDF_ENCRYPTED) != 0 && !password_proven);
    if (s.sink_failed) set_failure(vo_failure_kind::io, vortel::reason::from_errno(s.sink_error));
    close_handle();
    return result != ERAR_SUCCESS ? result : ERAR_EWRITE;
  }
  if (s.finish(file)) return ERAR_SUCCESS;
  set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
  return ERAR_EWRITE;
}

int vo_rar_archive::extract_link(const std::string& destination) {
  unrar_state& s = *state_;
  const RARHeaderDataEx& h = s.header;
  const std::string name = header_name();
  const vortel::extract::Placement placement = vortel::extract::place_member(destination, apply_path_rule("/" + name), extraction_root);
  const bool symlink = h.RedirType == kRedirUnixSymlink;
  const bool copy = h.RedirType == kRedirHardLink || h.RedirType == kRedirFileCopy;
  std::string target = wide_to_utf8(s.redir_name.data(), s.redir_name.size());
  std::string data;
  // Old-style archives keep a link's target as its data.
  s.link_data = symlink && target.empty() ? &data : nullptr;
  const int result = process(s.link_data ? RAR_TEST : RAR_SKIP);
  s.link_data = nullptr;
  if (result != ERAR_SUCCESS) {
    close_handle();
    return result;
  }
  if (target.empty()) target = valid_utf8(data);
  if (copy && vortel::extract::is_inside_relative(target)) {
    // A hard link or a reference to an identical file: a copy of that member, extracted earlier.
    vortel::fs::AtomicFile file(destination);
    if (!vortel::extract::copy_extracted_file(placement.root, target, file) || !s.finish(file)) {
      set_failure(vo_failure_kind::io, vortel::reason::with_detail(vortel::reason::kLinkedFileMissing, target));
      return ERAR_ECREATE;
    }
    return ERAR_SUCCESS;
  }
  if (!symlink || !vortel::extract::link_target_stays_inside(placement, target)) {
    set_failure(vo_failure_kind::unsafe, vortel::reason::with_detail(vortel::reason::kLinkOutside, target));
    return ERAR_ECREATE;
  }
  if (vortel::extract::create_symlink(placement, target, s.mtime_seconds(), s.mtime_nanoseconds())) return ERAR_SUCCESS;
  set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
  return ERAR_ECREATE;
}

int vo_rar_archive::unrar_callback(unsigned message, long p1, long p2) {
  unrar_state& s = *state_;
  switch (message) {
    case UCM_CHANGEVOLUMEW:
    case UCM_CHANGEVOLUME: {
      if (p2 == RAR_VOL_NOTIFY) {
        const std::string next = message == UCM_CHANGEVOLUMEW ? wide_to_utf8(reinterpret_cast<const wchar_t*>(p1), 4096)
                                                              : reinterpret_cast<const char*>(p1);
        s.later_volumes.push_back(next);
        return headers_are_sane(next) ? 1 : -1;
      }
      if (p2 != RAR_VOL_ASK) return 0;
      // unrar may ask more than once for the same volume; the delegate hears of it once.
      if (s.volume_missing) return -1;
      s.volume_missing = true;
      const std::string name = message == UCM_CHANGEVOLUMEW
                                   ? wide_to_utf8(reinterpret_cast<const wchar_t*>(p1), 4096)
                                   : valid_utf8(reinterpret_cast<const char*>(p1));
      notify_part_missing(this, name);
      return -1;
    }
    case UCM_PROCESSDATA: {
      const auto* data = reinterpret_cast<const char*>(p1);
      const size_t size = p2 > 0 ? static_cast<size_t>(p2) : 0;
      if (s.link_data != nullptr) {
        if (s.link_data->size() + size > kMaxLinkData) return -1;
        s.link_data->append(data, size);
      } else if (s.sink != nullptr) {
        if (!s.sink->write_all(data, size)) {
          s.sink_failed = true;
          s.sink_error = errno;
          return -1;
        }
        // A long member can be stopped part way.
        s.sink_written += size;
        if (!notify_progress(1, this, s.sink_written, s.sink_expected, s.sink_name)) {
          s.sink_stopped = true;
          return -1;
        }
      } else if (s.passing_over && !notify_progress(0, this, 0, 0, std::string())) {
        // Such a report shows nothing; it only asks.
        s.pass_stopped = true;
        return -1;
      }
      return 1;
    }
    case UCM_NEEDPASSWORDW: {
      if (password.empty()) {
        password_asked = true;
        if (has_delegate && delegate != nullptr) delegate->on_archive_handler_password_requested(this);
        if (password.empty()) set_failure(vo_failure_kind::cancelled, vortel::reason::kNoPassword);
      }
      if (password.empty() || p2 <= 1) return -1;
      std::wstring wide = utf8_to_wide(password);
      const size_t length = std::min(wide.size(), static_cast<size_t>(p2 - 1));
      auto* buffer = reinterpret_cast<wchar_t*>(p1);
      std::copy_n(wide.data(), length, buffer);
      buffer[length] = 0;
      vortel::secure_wipe(wide.data(), wide.size() * sizeof(wchar_t));
      s.password_given = true;
      return 1;
    }
    default:
      // The narrow password request comes only after the wide one was cancelled.
      return 0;
  }
}
