#include "engines/vo_uni_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "common/safe_fs.h"
#include "common/utf.h"
#include "engines/engine_extract_support.h"
#include "engines/failure_reasons.h"
#include "engines/engine_tar_stream.h"

namespace {

constexpr size_t kBlockSize = 10240;

// libarchive converts header names through the calling thread's locale; under a UTF-8 locale
// for the duration of each operation, names arrive as UTF-8 whatever locale the process has.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {
    static const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (utf8 != nullptr) previous_ = ::uselocale(utf8);
  }
  ~Utf8LocaleScope() {
    if (previous_ != nullptr) ::uselocale(previous_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  locale_t previous_ = nullptr;
};

// The UTF-8 form when libarchive can give one, else the header's own bytes: a name that is not
// UTF-8 keeps them, so that names differing only in such bytes stay apart.
std::string as_utf8(const char* utf8, const char* raw) {
  if (utf8 != nullptr) return utf8;
  if (raw != nullptr) return raw;
  return {};
}

std::string member_name(archive_entry* header) {
  return as_utf8(archive_entry_pathname_utf8(header), archive_entry_pathname(header));
}

// The number in a tar header's octal field, or nullopt where it holds something else.
std::optional<uint64_t> octal_field(std::string_view field) {
  uint64_t value = 0;
  size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  const size_t digits_start = at;
  for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at) {
    if (value >> 60 != 0) return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(field[at] - '0');
  }
  if (at == digits_start) return std::nullopt;
  return value;
}

// The pax records of one extended header ("LENGTH key=value\n" each), as GNU tar reads them:
// every record whole, its length telling where the next begins.
struct PaxRecords {
  std::map<std::string, std::string, std::less<>> values;  // the last value of each key
  bool malformed = false;
};

PaxRecords parse_pax_records(std::string_view records) {
  PaxRecords parsed;
  while (!records.empty()) {
    size_t length = 0;
    size_t at = 0;
    for (; at < records.size() && records[at] >= '0' && records[at] <= '9' && length <= records.size(); ++at) {
      length = length * 10 + static_cast<size_t>(records[at] - '0');
    }
    if (at == 0 || at >= records.size() || records[at] != ' ' || length > records.size() || length <= at + 1 ||
        records[length - 1] != '\n') {
      parsed.malformed = true;
      break;
    }
    const std::string_view record = records.substr(at + 1, length - at - 2);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) {
      parsed.malformed = true;
      break;
    }
    parsed.values[std::string(record.substr(0, equals))] = std::string(record.substr(equals + 1));
    records.remove_prefix(length);
  }
  return parsed;
}

// What the member's own pax headers hold, read from the decoded bytes the reader just took its
// headers from. `known` is false where those bytes are no longer at hand.
struct StoredPaxHeader {
  bool known = false;
  bool malformed = false;  // a record whose length does not match it
  std::optional<std::string> name;
};

// libarchive composes the names of pax records into NFC, so two members whose names differ only
// in normalisation would share one path and one would be lost; and it passes over records whose
// length lies with a mere warning. Both are read here from the member's headers as stored.
StoredPaxHeader stored_pax_header(const vortel::tar::DecodedStream& stream, uint64_t position) {
  constexpr size_t kBlock = 512;
  constexpr uint64_t kMaxRecords = 64 * 1024;
  StoredPaxHeader stored;
  for (int header_count = 0; header_count < 8; ++header_count) {
    std::string header;
    if (!stream.copy_recent(position, kBlock, header)) return {};
    const char type = header[156];
    if (type != 'x' && type != 'g' && type != 'L' && type != 'K') {
      stored.known = true;
      return stored;
    }
    const std::optional<uint64_t> size = octal_field(std::string_view(header).substr(124, 12));
    if (!size || *size > kMaxRecords) return {};
    if (type == 'x' || type == 'g') {
      std::string records;
      if (!stream.copy_recent(position + kBlock, static_cast<size_t>(*size), records)) return {};
      const PaxRecords parsed = parse_pax_records(records);
      stored.malformed = stored.malformed || parsed.malformed;
      // libarchive prefers a sparse file's real name to its path record.
      const auto path = parsed.values.find("path");
      if (type == 'x' && path != parsed.values.end() && !parsed.values.contains("GNU.sparse.name")) {
        stored.name = path->second;
      }
    }
    position += kBlock + (*size + kBlock - 1) / kBlock * kBlock;
  }
  return {};
}

void print_read_error(archive* reader) {
  const char* text = archive_error_string(reader);
  std::printf("\nread error: %s\n", text ? text : "");
}

// A reader's error as a failure: the system's reason where libarchive kept errno, else damage
// in libarchive's words (it gives format errors as EILSEQ, its own misuse as EINVAL).
vo_failure read_failure(archive* reader) {
  const int error = archive_errno(reader);
  const char* text = archive_error_string(reader);
  if (error > 0 && error != EILSEQ && error != EINVAL) {
    return {vo_failure_kind::io, vortel::reason::from_errno(error)};
  }
  return {vo_failure_kind::damaged, vortel::reason::with_detail(vortel::reason::kDamaged, text ? text : "")};
}

}  // namespace

vo_uni_archive::vo_uni_archive() = default;
vo_uni_archive::~vo_uni_archive() { drop_reader(); }

archive* vo_uni_archive::make_reader() {
  archive* reader = archive_read_new();
  if (reader == nullptr) return nullptr;
  if (archive_read_support_filter_gzip(reader) != ARCHIVE_OK ||
      archive_read_support_filter_bzip2(reader) != ARCHIVE_OK ||
      archive_read_support_filter_xz(reader) != ARCHIVE_OK || archive_read_support_format_tar(reader) != ARCHIVE_OK) {
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

// The tar bytes come through our own decoder, which checks what the compression carries; the
// reader's own filters then find nothing left to decompress.
archive* vo_uni_archive::open_reader(std::unique_ptr<vortel::tar::DecodedStream>& stream) {
  stream = std::make_unique<vortel::tar::DecodedStream>();
  if (!stream->open(source_path)) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
    std::printf("\nread error: %s\n", vortel::reason::text(last_failure).c_str());
    stream.reset();
    return nullptr;
  }
  if (vortel::archive_file::identity_of(stream->fd()) != opened_as_) {
    set_failure(vo_failure_kind::io, vortel::reason::kArchiveChanged);
    std::printf("\nread error: %s\n", vortel::reason::text(last_failure).c_str());
    stream.reset();
    return nullptr;
  }
  archive* reader = make_reader();
  if (reader == nullptr) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(ENOMEM));
    return nullptr;
  }
  if (stream->attach(reader) != ARCHIVE_OK) {
    print_read_error(reader);
    if (stream->outcome() == vortel::tar::DecodedStream::Outcome::reading ||
        stream->outcome() == vortel::tar::DecodedStream::Outcome::intact) {
      last_failure = read_failure(reader);
    } else {
      note_stream_failure(*stream);
    }
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

void vo_uni_archive::drop_reader() {
  if (reader != nullptr) archive_read_free(reader);
  reader = nullptr;
  stream_.reset();
  next_index = 0;
}

// Records why reading stopped: the decoder's own finding when it has one, else damage in the tar
// itself.
void vo_uni_archive::note_stream_failure(const vortel::tar::DecodedStream& stream) {
  using Outcome = vortel::tar::DecodedStream::Outcome;
  switch (stream.outcome()) {
    case Outcome::unreadable: set_failure(vo_failure_kind::io, vortel::reason::from_errno(stream.error())); break;
    case Outcome::truncated:
      set_failure(vo_failure_kind::damaged, vortel::reason::with_detail(vortel::reason::kDamaged, "truncated"));
      break;
    default: set_failure(vo_failure_kind::damaged, vortel::reason::kDamaged); break;
  }
}

bool vo_uni_archive::open(const std::string& path) {
  Utf8LocaleScope locale;
  clear_failure();
  source_path = path;
  opened_as_ = vortel::archive_file::identity_of(path);
  std::unique_ptr<vortel::tar::DecodedStream> stream;
  archive* probe = open_reader(stream);
  if (probe != nullptr) {
    archive_read_free(probe);
    return true;
  }
  // A compressed stream that starts correctly but ends or fails before a whole tar header came
  // out of it is a damaged tar: the listing reports the damage.
  using Outcome = vortel::tar::DecodedStream::Outcome;
  if (stream != nullptr && stream->compressed() &&
      (stream->outcome() == Outcome::truncated || stream->outcome() == Outcome::damaged)) {
    clear_failure();
    return true;
  }
  // A file that is not a tar is not this engine's: it says nothing about it.
  if (last_failure.kind == vo_failure_kind::damaged) clear_failure();
  return false;
}

bool vo_uni_archive::close() {
  entries.clear();
  position_of_index_.clear();
  source_path.clear();
  opened_as_.reset();
  drop_reader();
  return true;
}

void vo_uni_archive::load_entries() {
  clear_failure();
  entries = build_entries();
  sort_entries();
  loaded = true;
  // Ordinals are dense (a nameless header leaves a gap), so a table serves as the map.
  uint64_t highest = 0;
  for (const auto& e : entries) highest = std::max(highest, e.index);
  position_of_index_.assign(entries.empty() ? 0 : highest + 1, SIZE_MAX);
  for (size_t position = entries.size(); position-- > 0;) position_of_index_[entries[position].index] = position;
}

std::string vo_uni_archive::normalize_tar_path(const std::string& name) {
  std::string path = "/" + name;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::vector<vo_archive_entry> vo_uni_archive::build_entries() {
  Utf8LocaleScope locale;
  std::vector<vo_archive_entry> list;
  vouched_until_ = UINT64_MAX;
  std::unique_ptr<vortel::tar::DecodedStream> stream;
  archive* lister = open_reader(stream);
  if (lister == nullptr) return list;
  stream->keep_going = [this] { return notify_progress(0, this, 0, 0, std::string()); };
  bool damaged = false;
  for (uint64_t index = 0;; ++index) {
    archive_entry* header = nullptr;
    const int64_t before = archive_filter_bytes(lister, 0);
    const int result = archive_read_next_header(lister, &header);
    if (result == ARCHIVE_EOF) {
      // Past the tar's end marker lie the rest of the compressed stream and its checks.
      stream->drain();
      break;
    }
    // A header whose checksum fails is passed over, and the reader looks for the next one.
    if (result == ARCHIVE_RETRY && archive_filter_bytes(lister, 0) > before) {
      if (!damaged) print_read_error(lister);
      damaged = true;
      --index;
      continue;
    }
    // A warning (say, a name the locale cannot convert) still gives a usable header.
    if (stream->stopped()) break;
    if (result < ARCHIVE_WARN || header == nullptr) {
      print_read_error(lister);
      damaged = true;
      break;
    }
    std::string name = member_name(header);
    if (name.empty()) continue;
    const StoredPaxHeader stored =
        stored_pax_header(*stream, static_cast<uint64_t>(archive_read_header_position(lister)));
    if (stored.name && !stored.name->empty() && vortel::is_valid_utf8(*stored.name)) name = *stored.name;
    damaged = damaged || stored.malformed;
    const int64_t mtime = archive_entry_mtime_is_set(header) ? archive_entry_mtime(header) : 0;
    const int64_t size = archive_entry_size(header);
    list.emplace_back(index, normalize_tar_path(name), size > 0 ? static_cast<uint64_t>(size) : 0, mtime,
                      archive_entry_filetype(header) == AE_IFDIR, false);
  }
  archive_read_free(lister);
  if (stream->stopped()) {
    set_failure(vo_failure_kind::cancelled, vortel::reason::kCancelled);
    return list;
  }
  using Outcome = vortel::tar::DecodedStream::Outcome;
  // A compressed stream that ends early never reached its check: what it decoded is not vouched
  // for (a flipped byte can end a deflate stream early, with wrong data before the end).
  if (stream->outcome() == Outcome::damaged || stream->outcome() == Outcome::truncated) {
    vouched_until_ = stream->verified();
  }
  if (damaged || stream->outcome() != Outcome::intact) note_stream_failure(*stream);
  return list;
}

std::string vo_uni_archive::name_of_index(uint64_t index) const {
  if (!loaded) return "File is not YET LOADED.";
  if (index < position_of_index_.size() && position_of_index_[index] != SIZE_MAX) {
    return entries[position_of_index_[index]].path;
  }
  return "????";
}

void vo_uni_archive::dump_entries() const {
  std::printf("*** Contents ****\n");
  uint64_t number = 0;
  for (const auto& e : entries) {
    std::printf(" -> [%llu] [%llu] [ %d ] %s %llu %lld\n", static_cast<unsigned long long>(++number),
                static_cast<unsigned long long>(e.index), e.is_folder ? 1 : 0, e.path.c_str(),
                static_cast<unsigned long long>(e.size), static_cast<long long>(e.mtime));
  }
  std::printf("DONE\n");
}

bool vo_uni_archive::extract_to_file(uint64_t index, const std::string& destination) {
  Utf8LocaleScope locale;
  clear_failure();
  const std::string wanted = name_of_index(index);
  if (!ends_with(destination, last_path_component(wanted))) {
    set_failure(vo_failure_kind::damaged, vortel::reason::kNoSuchMember);
    return false;
  }
  if (reader != nullptr && index < next_index) {
    drop_reader();
    std::printf("RE-INDEXING\n");
  }
  if (reader == nullptr) {
    reader = open_reader(stream_);
    next_index = 0;
    if (reader == nullptr) {
      if (last_failure.kind == vo_failure_kind::none) {
        set_failure(vo_failure_kind::io, vortel::reason::from_errno(ENOMEM));
      }
      return false;
    }
    // Reaching a member means decoding every one before it, which can take long: the stream
    // asks at each block whether to go on. Such a report shows nothing; it only asks.
    stream_->keep_going = [this] { return notify_progress(0, this, 0, 0, std::string()); };
  }
  for (;;) {
    archive_entry* header = nullptr;
    const int64_t before = archive_filter_bytes(reader, 0);
    const int result = archive_read_next_header(reader, &header);
    if (result == ARCHIVE_RETRY && archive_filter_bytes(reader, 0) > before) continue;
    if (result == ARCHIVE_EOF) {
      std::printf("*** *:208::extract_to_file filename at index %llu : %s\nfilename at real_index %llu: %s\nreindex?\n",
                  static_cast<unsigned long long>(index), name_at(index).c_str(),
                  static_cast<unsigned long long>(index_at(index)), name_at(index_at(index)).c_str());
      dump_entries();
      set_failure(vo_failure_kind::damaged, vortel::reason::kNoSuchMember);
      return false;
    }
    if (stream_->stopped()) return stopped_reading();
    if (result < ARCHIVE_WARN || header == nullptr) {
      print_read_error(reader);
      note_stream_failure(*stream_);
      drop_reader();
      return false;
    }
    if (next_index++ == index) return write_member(header, wanted, destination);
  }
}

bool vo_uni_archive::stopped_reading() {
  set_failure(vo_failure_kind::cancelled, vortel::reason::kCancelled);
  drop_reader();
  return false;
}

bool vo_uni_archive::write_member(archive_entry* header, const std::string& listed_path,
                                  const std::string& destination) {
  const std::string name = member_name(header);
  if (!vortel::extract::is_inside_relative(name)) {
    set_failure(vo_failure_kind::unsafe, vortel::reason::kPathOutside);
    return false;
  }
  // Only links need to know where the extraction root lies.
  const auto placement = [&] { return vortel::extract::place_member(destination, listed_path, extraction_root); };
  if (const char* hard = archive_entry_hardlink(header)) {
    const std::string target = as_utf8(archive_entry_hardlink_utf8(header), hard);
    if (!vortel::extract::is_inside_relative(target)) {
      set_failure(vo_failure_kind::unsafe, vortel::reason::with_detail(vortel::reason::kLinkOutside, target));
      return false;
    }
    if (archive_entry_size(header) > 0) return copy_data(header, destination);
    return copy_hard_link_target(header, placement().root, target, destination);
  }
  switch (archive_entry_filetype(header)) {
    case AE_IFREG: return copy_data(header, destination);
    case AE_IFDIR:
      if (vortel::extract::make_folder(destination)) return true;
      set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
      return false;
    case AE_IFLNK: {
      const std::string target = as_utf8(archive_entry_symlink_utf8(header), archive_entry_symlink(header));
      const vortel::extract::Placement place = placement();
      if (!vortel::extract::link_target_stays_inside(place, target)) {
        set_failure(vo_failure_kind::unsafe, vortel::reason::with_detail(vortel::reason::kLinkOutside, target));
        return false;
      }
      const int64_t mtime = archive_entry_mtime(header);
      if (vortel::extract::create_symlink(place, target, mtime, archive_entry_mtime_nsec(header))) return true;
      set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
      return false;
    }
    default:
      set_failure(vo_failure_kind::unsafe, vortel::reason::kSpecialFile);
      return false;
  }
}

namespace {

bool finish_file(vortel::fs::AtomicFile& file, archive_entry* header) {
  if (archive_entry_mtime_is_set(header) &&
      !vortel::extract::set_mtime(file.fd(), archive_entry_mtime(header), archive_entry_mtime_nsec(header))) {
    return false;
  }
  return file.commit(archive_entry_perm(header) & 0777);
}

}  // namespace

bool vo_uni_archive::copy_data(archive_entry* header, const std::string& destination) {
  vortel::fs::AtomicFile file(destination, true,
                              archive_entry_size_is_set(header) ? uint64_t(archive_entry_size(header))
                                                                : vortel::fs::AtomicFile::kUnknownSize);
  if (!file.is_open()) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
    return false;
  }
  int64_t position = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int result = archive_read_data_block(reader, &block, &size, &offset);
    if (result == ARCHIVE_EOF) break;
    if (stream_->stopped()) return stopped_reading();
    if (result != ARCHIVE_OK) {
      // Only a member read to its end counts; a reader that failed inside the data cannot go on.
      print_read_error(reader);
      note_stream_failure(*stream_);
      drop_reader();
      return false;
    }
    // Sparse members give their holes as jumps in the offset.
    if ((offset != position && ::lseek(file.fd(), offset, SEEK_SET) < 0) || !file.write_all(block, size)) {
      set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
      return false;
    }
    position = offset + static_cast<int64_t>(size);
    // A long member can be stopped part way; the reader stands inside its data and goes.
    if (!notify_progress(1, this, uint64_t(position), uint64_t(std::max<int64_t>(archive_entry_size(header), 0)),
                         destination)) {
      set_failure(vo_failure_kind::cancelled, vortel::reason::kCancelled);
      drop_reader();
      return false;
    }
  }
  // A check failed, when listing or now: bytes past what the checks vouched for may be wrong.
  const uint64_t read_to = static_cast<uint64_t>(archive_filter_bytes(reader, 0));
  const auto outcome = stream_->outcome();
  const bool stream_failed = outcome == vortel::tar::DecodedStream::Outcome::damaged ||
                             outcome == vortel::tar::DecodedStream::Outcome::truncated;
  if (read_to > vouched_until_ || (stream_failed && read_to > stream_->verified())) {
    set_failure(vo_failure_kind::damaged, vortel::reason::kDamaged);
    return false;
  }
  const int64_t size = archive_entry_size(header);
  if (position < size && ::ftruncate(file.fd(), size) != 0) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
    return false;
  }
  created_files_.add(file.fd());
  if (finish_file(file, header)) return true;
  set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
  return false;
}

bool vo_uni_archive::copy_hard_link_target(archive_entry* header, const std::string& root, const std::string& target,
                                           const std::string& destination) {
  // A link, as tar makes it: a chain of links to one large member must not become copies of it.
  using vortel::extract::HardLink;
  const HardLink link = vortel::extract::link_extracted_file(root, target, created_files_, destination);
  if (link == HardLink::made) return true;
  vortel::fs::AtomicFile file(destination);
  if (link == HardLink::refused || !vortel::extract::copy_extracted_file(root, target, file)) {
    set_failure(vo_failure_kind::io, vortel::reason::with_detail(vortel::reason::kLinkedFileMissing, target));
    return false;
  }
  created_files_.add(file.fd());
  if (finish_file(file, header)) return true;
  set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
  return false;
}
