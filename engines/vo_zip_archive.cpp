/*
 * Opens ZIP archives through the kit's ArchiveReader, lists their members into the handler's entry
 * list and extracts one member at a time with password prompts and a single retry. open tries an
 * update-mode reader first and falls back to a read-only one for split sets and files it may not
 * replace. A file that starts with a local header but has no readable directory is still opened,
 * with no reader, so that listing can report the damage. load_entries must follow open. The kit's
 * progress passes through vo_zip_action_callback into on_progress and notify_progress, and kit
 * errors land in last_failure through record.
 */
#include "engines/vo_zip_archive.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "engines/failure_reasons.h"
#include "engines/zip_failure.h"
#include "kits/zip/archive_reader.h"
#include "kits/zip/format.h"
#include "kits/zip/volumes.h"
#include "kits/zip/zip_error.h"

using vortel::zip::ArchiveReader;
using vortel::zip::ErrorCode;
using vortel::zip::ReadOptions;
using vortel::zip::ZipError;

namespace {

// ZIP numbers the volumes of a split set with 16 bits.
constexpr uint32_t kMaxSplitVolumes = 0xFFFF;

constexpr const char* kDirectoryLost = "the central directory is missing or damaged";

// A file that cannot be opened or is shorter than four bytes gives false; otherwise the first four
// bytes are compared, little-endian, with the local header signature.
bool begins_with_member(const std::string& path) {
  const vortel::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  unsigned char head[4];
  if (!fd.valid() || ::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  // head[3] is widened first because shifting a byte promoted to int left by 24 could reach the
  // sign bit.
  const uint32_t signature = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  return signature == vortel::zip::kLocalHeaderSig;
}

// Only a regular file counts, so a folder or device carrying a volume's name is reported as
// missing.
bool is_readable_file(const std::string& path) {
  const vortel::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first volume before the last (`path`, name.zip) that cannot be read: name.z01, name.z02, ...
std::string first_missing_volume(const std::string& path) {
  // The bound keeps the search finite even when every numbered name exists.
  for (uint32_t disk = 0; disk < kMaxSplitVolumes; ++disk) {
    const std::string name = vortel::zip::split_volume_name(path, disk);
    if (!is_readable_file(name)) return name;
  }
  return vortel::zip::split_volume_name(path, 0);
}

}  // namespace

bool vo_zip_action_callback::on_progress(vortel::zip::Action action, uint64_t done, uint64_t total,
                                         const std::string& name) {
  // Ticks without a name keep the last name seen, so progress still shows the member being worked
  // on.
  if (!name.empty()) current_name = name;
  const int kind = action == vortel::zip::Action::kEncrypt ? 2 : 1;
  return owner->on_progress(kind, done, total, current_name);
}

vo_zip_archive::vo_zip_archive() : action_callback(std::make_unique<vo_zip_action_callback>(this)) {}

vo_zip_archive::~vo_zip_archive() = default;

void vo_zip_archive::record(const ZipError& e) {
  last_failure = zip_failure_of(e);
}

bool vo_zip_archive::on_progress(int kind, uint64_t index, uint64_t max, const std::string& text) {
  return notify_progress(static_cast<uint32_t>(kind), this, index, max, text);
}

bool vo_zip_archive::open(const std::string& path) {
  clear_failure();
  zip.reset();
  unreadable_directory = {};
  archive_path = path;
  // The dot is looked for only in the last component: for "/a.b/archive", rfind alone would give
  // the extension "b/archive".
  const std::string extension = last_path_component(path).find('.') == std::string::npos
                                    ? std::string()
                                    : path.substr(path.rfind('.') + 1);
  is_jar = strcasecmp(extension.c_str(), "jar") == 0;
  try {
    // Update mode succeeding means a single-file archive that may be replaced, hence split is
    // false.
    zip = std::make_unique<ArchiveReader>(path, ReadOptions{ReadOptions::Mode::kUpdate, is_jar});
    split = false;
    return true;
  } catch (const ZipError& e) {
    record(e);
  } catch (const std::exception&) {
    // Any non-kit exception from the constructor is reported as out of memory, and no read-only
    // attempt follows.
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(ENOMEM));
    return false;  // no second attempt
  }
  // Split sets, and archives we may read but not replace, open read-only.
  try {
    zip = std::make_unique<ArchiveReader>(path, ReadOptions{ReadOptions::Mode::kRead, is_jar});
    split = true;
    // Drops the failure that the update-mode attempt recorded.
    clear_failure();
    return true;
  } catch (const ZipError& e) {
    record(e);
    if (e.code() == ErrorCode::kMissingVolume) notify_part_missing(this, first_missing_volume(path));
    // A file that begins with a member is a ZIP archive whose directory is lost (cut short, for
    // one): the listing reports the damage, as no other engine would take it.
    if (e.code() == ErrorCode::kNotAnArchive && begins_with_member(path)) {
      // open succeeds with zip left empty; load_entries then lists nothing and reports this
      // failure.
      unreadable_directory = {vo_failure_kind::damaged,
                              vortel::reason::with_detail(vortel::reason::kDamaged, kDirectoryLost)};
      split = true;
      clear_failure();
      return true;
    }
    return false;
  } catch (const std::exception&) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(ENOMEM));
    return false;
  }
}

bool vo_zip_archive::close() {
  entries.clear();
  zip.reset();
  unreadable_directory = {};
  return true;
}

void vo_zip_archive::load_entries() {
  clear_failure();
  entries.clear();
  vo_entry_list_builder list;
  // zip is null after the lost-directory case, so the list stays empty.
  if (zip) {
    const uint64_t count = zip->size();
    list.reserve(count);
    zip->members().for_each([&](const vortel::zip::Member& m) {
      // The directory carries no checksum; a folder with contents is a member whose attributes
      // were damaged, and its file is missing from the list.
      if (m.is_folder && m.uncompressed_size != 0) set_failure(vo_failure_kind::damaged, "damaged");
      std::string path;
      path.reserve(m.name.size() + 1);
      path += '/';
      path += m.name;
      // Progress is sent only when the builder adds the entry, and it uses the stored path, which
      // may have gained a folder slash.
      if (list.add_with_implied_folder_slash(m.index, std::move(path), m.uncompressed_size, m.mtime, m.is_folder,
                                             m.encrypted())) {
        notify_progress(0, this, m.index, count, list.list().back().path);
      }
    });
  }
  entries = list.take();
  sort_entries();
  loaded = true;
  // Set after listing so that the clear_failure at the top cannot erase it, and it replaces any
  // per-member failure.
  if (unreadable_directory.kind != vo_failure_kind::none) last_failure = unreadable_directory;
}

bool vo_zip_archive::extract_to_file(uint64_t index, const std::string& destination) {
  clear_failure();
  // Each pass is one extraction attempt; a wrong password or the bzip2 retry starts another pass.
  for (;;) {
    try {
      extract_once(index, destination);
      clear_failure();
      return true;
    } catch (const ZipError& e) {
      record(e);
      // Overlapping members fail at once, with no prompt or retry.
      if (e.code() == ErrorCode::kOverlappingMembers) return false;
      if (e.code() == ErrorCode::kWrongPassword) {
        password_asked = true;
        // Without a delegate nobody can answer, and asking again would never end.
        if (!has_delegate || delegate == nullptr) return false;
        // A password given before was wrong; the first request finds no failure recorded.
        if (password.empty()) clear_failure();
        delegate->on_archive_handler_password_requested(this);
        // The delegate supplied a password, so the next pass tries it; an empty one means the
        // request was declined.
        if (!password.empty()) continue;
        set_failure(vo_failure_kind::cancelled, vortel::reason::kNoPassword);
        return false;
      }
      // Once a password was asked for, or after the bzip2 pass, the failure is final.
      if (password_asked || compression_method == vortel::zip::kMethodBzip2) return false;
    } catch (const disk_failure& e) {
      set_failure(vo_failure_kind::io, vortel::reason::from_errno(e.error));
      if (password_asked || compression_method == vortel::zip::kMethodBzip2) return false;
    } catch (const std::exception&) {
      set_failure(vo_failure_kind::io, vortel::reason::from_errno(ENOMEM));
      if (password_asked || compression_method == vortel::zip::kMethodBzip2) return false;
    }
    // The first ordinary failure sets bzip2 and loops once more; a second failure then returns at
    // one of the checks above.
    compression_method = vortel::zip::kMethodBzip2;
  }
}

bool vo_zip_archive::is_split_archive() { return split; }
