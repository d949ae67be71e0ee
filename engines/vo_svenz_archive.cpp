/*
 * Opens 7z archives or .001 volume sets through the sevenz kit, lists their items and extracts one
 * item at a time to a file. open feeds the first file and any later volumes into one VolumeInput,
 * then builds the decoder with a password query bound to this engine, and repeats the decoder's
 * open after each wrong password. load_entries turns decoder items into the sorted entry list,
 * keeping the decoder's item index as each entry's index. extract_to_file writes an item through
 * an atomic file and maps the kit's status to a failure with failure_of. The password and the
 * password_asked and password_prompted flags are shared by open, the password callback and
 * extraction.
 */
#include "engines/vo_svenz_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/safe_fs.h"
#include "common/secure.h"
#include "engines/failure_reasons.h"
#include "common/unique_fd.h"

namespace sz = vortel::sevenz;

namespace {

bool file_exists(const std::string& path) {
  return vortel::fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)).valid();
}

// For example, base "x.7z." and number 2 give "x.7z.002"; numbers stay at or below
// kLastVolumeNumber, so three digits and the terminator fit the buffer.
std::string volume_name(const std::string& base, int number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return base + digits;
}

constexpr int kLastVolumeNumber = 999;

// The kit's words after the given prefix, when they start with it.
std::string after(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// `write_error` is errno of a failed write of the extracted data, 0 when none failed.
vo_failure failure_of(const sz::Status& status, int write_error) {
  namespace reason = vortel::reason;
  // A wrong password keeps its own kind so callers can ask again, but a password that was never
  // given counts as cancelled; None, Truncated, Corrupt and CrcMismatch all fall through to the
  // damaged result at the end.
  switch (status.kind) {
    case sz::ErrorKind::WrongPassword: return {vo_failure_kind::wrong_password, reason::kWrongPassword};
    case sz::ErrorKind::NeedPassword: return {vo_failure_kind::cancelled, reason::kNoPassword};
    case sz::ErrorKind::Cancelled: return {vo_failure_kind::cancelled, reason::kCancelled};
    case sz::ErrorKind::Unsupported:
      return {vo_failure_kind::unsupported_method,
              reason::with_detail(reason::kUnsupportedMethod, after(status.message, "unsupported method: "))};
    case sz::ErrorKind::TooLarge:
      return {vo_failure_kind::unsafe, reason::with_detail(reason::kTooLarge, status.message)};
    case sz::ErrorKind::Io:
      // An errno from writing the output takes precedence over the kit's message, so a full disk
      // is reported as such rather than as a generic EIO.
      if (write_error != 0) return {vo_failure_kind::io, reason::from_errno(write_error)};
      return {vo_failure_kind::io, reason::with_detail(reason::from_errno(EIO), status.message)};
    case sz::ErrorKind::NotArchive: return {vo_failure_kind::damaged, reason::kNotAnArchive};
    case sz::ErrorKind::None:
    case sz::ErrorKind::Truncated:
    case sz::ErrorKind::Corrupt:
    case sz::ErrorKind::CrcMismatch: break;
  }
  return {vo_failure_kind::damaged, reason::with_detail(reason::kDamaged, status.message)};
}

// An item without a name is named after the archive: its file name without ".7z" (any case) or
// else without its last extension, with "~" added where there is none to take away; a volume
// set's ".001" goes first.
std::string name_for_nameless_item(const std::string& archive_path, bool volume_set) {
  std::string name = last_path_component(archive_path);
  // open sets volume_set only when the path ends with ".001", so four characters can always be
  // dropped: "b.7z.001" becomes "b.7z", then "b".
  if (volume_set) name.resize(name.size() - 4);
  const std::string seven_z = ".7z";
  // The size test is strict, so a file named exactly ".7z" is not emptied; it reaches rfind, finds
  // its dot at 0 and becomes ".7z~".
  if (name.size() > seven_z.size() &&
      strcasecmp(name.c_str() + name.size() - seven_z.size(), seven_z.c_str()) == 0) {
    return name.substr(0, name.size() - seven_z.size());
  }
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) return name.substr(0, dot);
  return name + "~";
}

}  // namespace

// A volume set is .001, .002, ... without gaps: joining the parts around a missing one would
// give a corrupt stream, so a gap is reported as a missing part.
bool vo_svenz_archive::add_volumes(const std::string& first) {
  // first ends with "001", so the base keeps the dot before it: "x.7z.001" gives "x.7z.".
  const std::string base = first.substr(0, first.size() - 3);
  int number = 2;
  for (; number <= kLastVolumeNumber; ++number) {
    const std::string name = volume_name(base, number);
    if (!file_exists(name)) break;
    if (!streams->add_file(name)) return false;
  }
  // number is now the first volume that is absent. If it is 2 (a lone .001), or if any later
  // number exists, the set has a gap. For example, .001, .002 and .004 stop the first loop at 3,
  // and 4 is then found.
  bool gap = number == 2;
  for (int later = number + 1; !gap && later <= kLastVolumeNumber; ++later) gap = file_exists(volume_name(base, later));
  if (gap) {
    notify_part_missing(this, first);
    return false;
  }
  return true;
}

bool vo_svenz_archive::open(const std::string& path) {
  // Dropping any previous decoder, streams and entries first means a reopen never mixes two
  // archives.
  close();
  clear_failure();
  streams = std::make_shared<sz::VolumeInput>();
  const bool volume_set = ends_with(path, ".001");
  nameless_item_name = name_for_nameless_item(path, volume_set);
  if (!streams->add_file(path)) {
    set_failure(vo_failure_kind::io, vortel::reason::from_errno(errno));
    close();
    return false;
  }
  if (volume_set && !add_volumes(path)) {
    set_failure(vo_failure_kind::damaged, vortel::reason::kMissingPart);
    close();
    return false;
  }
  decoder = std::make_unique<sz::Archive>(streams, [this] { return password_callback(); });
  // A password kept from before is handed over up front, so a known password needs no prompt.
  if (!password.empty()) decoder->set_password(password);
  for (;;) {
    const sz::Status status = decoder->open();
    if (status.ok()) {
      clear_failure();
      return true;
    }
    // Recorded before retrying, so that password_callback sees wrong_password and keeps this
    // failure while the delegate is asked.
    last_failure = failure_of(status, 0);
    if (status.kind == sz::ErrorKind::WrongPassword) {
      // Ask again until the user gives the right password or cancels.
      vortel::secure_wipe(password);
      decoder->set_password("");
      continue;
    }
    // A truncated volume set most likely lacks a later part, so the delegate hears of it as well
    // as getting the failure.
    if (volume_set && status.kind == sz::ErrorKind::Truncated) notify_part_missing(this, path);
    close();
    return false;
  }
}

bool vo_svenz_archive::close() {
  entries.clear();
  password_prompted = false;
  decoder.reset();
  streams.reset();
  return true;
}

std::string vo_svenz_archive::password_callback() {
  // The delegate is asked only while no password is held; a held password is returned as is, which
  // is why open and extract_to_file wipe a wrong one before retrying.
  if (password.empty()) {
    // A wrong password was recorded just before asking again; any other failure is stale.
    if (last_failure.kind != vo_failure_kind::wrong_password) clear_failure();
    password_prompted = true;
    password_asked = true;
    if (has_delegate && delegate != nullptr) delegate->on_archive_handler_password_requested(this);
  }
  return password;
}

void vo_svenz_archive::ask_password() {
  vortel::secure_wipe(password);
  password_asked = true;
  password_prompted = true;
  if (has_delegate && delegate != nullptr) delegate->on_archive_handler_password_requested(this);
  decoder->set_password(password);
}

const std::string& vo_svenz_archive::listed_name(const sz::Item& item) const {
  return item.path.empty() && !item.is_folder ? nameless_item_name : item.path;
}

bool vo_svenz_archive::decoder_progress(const std::string& item_path, double fraction) {
  // item_size is set by write_item just before extraction; for example, size 1000 at fraction 0.25
  // reports 250 done.
  const auto done = static_cast<uint64_t>(static_cast<double>(item_size) * fraction);
  return notify_progress(1, this, done, item_size, item_path);
}

void vo_svenz_archive::load_entries() {
  clear_failure();
  vo_entry_list_builder list;
  if (decoder) {
    const size_t count = decoder->item_count();
    for (size_t i = 0; i < count; ++i) {
      const sz::Item& item = decoder->item(i);
      if (item.is_anti) continue;
      // Folder members end in "/" in the list, as the implied-folder rule expects.
      const std::string& name = listed_name(item);
      // For example, folder "docs" is listed as "/docs/" and a file as "/docs/a.txt"; the entry
      // keeps i, the decoder's own index, for extract_to_file.
      const std::string path = "/" + name + (item.is_folder ? "/" : "");
      if (list.add_with_implied_folder_slash(i, path, item.size, item.has_mtime ? item.mtime : 0, item.is_folder,
                                             false)) {
        notify_progress(0, this, i, count, path);
      }
    }
  }
  entries = list.take();
  sort_entries();
  loaded = true;
}

bool vo_svenz_archive::write_item(uint64_t index, const std::string& destination, sz::Status& status,
                                  int& write_error) {
  const sz::Item& item = decoder->item(index);
  // Data, times and mode all go to this file first; every failure returns before commit, so
  // nothing reaches the destination name until commit.
  vortel::fs::AtomicFile out(destination, true, item.size);
  if (!out.is_open()) {
    write_error = errno;
    status = {sz::ErrorKind::Io, "cannot create the file"};
    return false;
  }
  item_size = item.size;
  status = decoder->extract(
      index,
      [&](const uint8_t* data, size_t size) {
        if (out.write_all(data, size)) return true;
        write_error = errno;
        return false;
      },
      [&](uint64_t done, uint64_t total) {
        // A total of 0 is treated as complete, which avoids dividing by zero.
        return decoder_progress(listed_name(item), total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
      });
  if (!status.ok()) return false;
  if (item.has_mtime) {
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {item.mtime, item.mtime_nsec}};
    ::futimens(out.fd(), times);
  }
  // Permissions travel only in archives made on Unix; a link stored as a file gets the default.
  const bool unix_file = item.has_unix_mode() && S_ISREG(item.unix_mode());
  // Masking with 0777 drops the setuid, setgid and sticky bits from the stored mode.
  if (!out.commit(unix_file ? item.unix_mode() & 0777 : 0666)) {
    write_error = errno;
    status = {sz::ErrorKind::Io, "cannot write the file"};
    return false;
  }
  return true;
}

bool vo_svenz_archive::extract_to_file(uint64_t index, const std::string& destination) {
  clear_failure();
  if (!decoder || index >= decoder->item_count()) {
    set_failure(vo_failure_kind::damaged, vortel::reason::kNoSuchMember);
    return false;
  }
  const sz::Item& item = decoder->item(index);
  if (item.is_folder || item.is_anti) {
    set_failure(vo_failure_kind::damaged, vortel::reason::kNoSuchMember);
    return false;
  }
  // If a password was asked for earlier and has since been wiped, the user is asked before the
  // first attempt instead of after a certain failure.
  if (password_asked && password.empty()) ask_password();
  for (;;) {
    sz::Status status;
    int write_error = 0;
    if (write_item(index, destination, status, write_error)) {
      clear_failure();
      return true;
    }
    last_failure = failure_of(status, write_error);
    // A retry follows only when a non-empty password was refused; an empty answer from the
    // delegate turns the failure into cancelled with no password.
    if (status.kind == sz::ErrorKind::WrongPassword && !password.empty()) {
      // Ask again and retry this item while the user answers with a password.
      ask_password();
      if (!password.empty()) continue;
      set_failure(vo_failure_kind::cancelled, vortel::reason::kNoPassword);
    }
    // After any password failure, the password is wiped and password_asked is set, so the next
    // extraction asks first.
    if (status.kind == sz::ErrorKind::WrongPassword || status.kind == sz::ErrorKind::NeedPassword) {
      vortel::secure_wipe(password);
      decoder->set_password("");
      password_asked = true;
    }
    return false;
  }
}
