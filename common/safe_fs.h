#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/unique_fd.h"

namespace vortel::fs {

// For tests: true makes every helper here take the portable way, as on a kernel without openat2
// or a filesystem without unnamed files, so that both ways stay tested.
void force_portable_fallback(bool on);

// Creates every missing folder of `relative` (a "/"-separated path) below the existing folder
// `root`, one component at a time and never through a symbolic link. Returns false when a
// component is "..", holds a NUL byte, or exists as anything but a real folder, or cannot be
// created.
bool make_dirs_below(const std::string& root, const std::string& relative);

// Opens the folder `relative` below `root`, never through a symbolic link, creating missing
// folders when `create` is set and telling `made` the path (below `root`) of each folder it made,
// parents first. Empty and "." components are passed over; ".." and a component with a NUL byte
// fail. Invalid on failure, with errno's reason.
UniqueFd open_folder_below(const std::string& root, const std::string& relative, bool create,
                           const std::function<void(const std::string&)>& made = {});

// Opens `relative` below `root` with `flags` (O_NOFOLLOW and O_CLOEXEC added), never through a
// symbolic link, the last component included; the same components as above, and an empty path,
// are refused.
UniqueFd open_below(const std::string& root, const std::string& relative, int flags);

// Where the hidden siblings of this process are written down, so that those a killed process
// leaves behind can be found and removed by a later start: told each one's full path before it
// is made, and again once it has gone (renamed into place or removed). Calls come from any
// thread, one at a time.
class HiddenSiblingJournal {
 public:
  virtual void will_create(const std::string& full_path) = 0;
  virtual void gone(const std::string& full_path) = 0;

 protected:
  ~HiddenSiblingJournal() = default;
};

// Makes `journal` the one told from now on (null: none). Clearing waits for a call under way.
void set_hidden_sibling_journal(HiddenSiblingJournal* journal);
// Clears the journal if it is still `journal`.
void clear_hidden_sibling_journal(HiddenSiblingJournal* journal);

// A hidden name beside `path` ("dir/.name.vortel-" and 12 random hex digits), short enough for
// NAME_MAX however long the name is; empty when no random bytes could be had. The name goes to
// the journal, so the caller says hidden_sibling_gone once nothing has that name any more (or
// it was never made).
std::string hidden_sibling(const std::string& path);
void hidden_sibling_gone(const std::string& name);
// Unlinks a hidden sibling and tells the journal.
void remove_hidden_sibling(const std::string& name);
// A name as hidden_sibling's that is not journaled: for a symbolic link, which takes no room if
// a crash leaves it and which the start-up sweep leaves alone.
std::string hidden_link_name(const std::string& path);
// Writes all `size` bytes to `fd`, again after an interruption; false with errno set on a
// failure (EIO when the system wrote nothing without saying why).
bool write_all(int fd, const void* data, size_t size);

// A regular file owned by this process's user: what a sweep may remove as its own.
inline bool is_own_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }
// Whether the last component of `path` has the form of a hidden sibling's name.
bool is_hidden_sibling_name(const std::string& path);
// The path that a hidden sibling was made for; empty when `hidden` is not of that form or its
// name was too long to be kept whole in the hidden one.
std::string hidden_sibling_target(const std::string& hidden);

// Creates a new empty file (mode 0600) under a hidden name beside `path`, exclusively and never
// through a link; `created` receives its name (journaled as hidden_sibling's).
UniqueFd create_hidden_sibling(const std::string& path, std::string& created);

// True when `relative` is a clean relative path: not empty, not absolute, no NUL byte, and no
// component is empty, "." or "..".
bool is_safe_relative_path(const std::string& relative);

// The process's umask, read once (the first call sets it for an instant); the program never
// changes it.
mode_t current_umask();

// The file a path names once a final symbolic link (or a chain of them) is followed, dangling or
// not: where an archive reached through a link is written, so that the link stays. A path that is
// no link is returned as it is.
std::string final_link_target(const std::string& path);

// An output file that only appears under its final name when complete: data goes to a
// temporary file in the same folder, and commit() puts it over the final name by rename.
// Where the filesystem allows, the temporary file has no name (O_TMPFILE) until commit, so a
// crash leaves nothing behind; elsewhere it is a hidden sibling created exclusively, never
// through a link. Destroyed without commit, the temporary file is removed and the final name is
// left as it was. A final name with a NUL byte is refused (is_open() is false).
//
// With `in_place_when_new`, where no unnamed file can be made, a final name that does not exist
// yet is created directly (exclusively, never through a link) and removed again when the file is
// not committed: there is nothing to replace, and extracting many small files then costs no
// rename each. An existing name still goes through the temporary sibling. Where unnamed files
// can be made, a new name is linked to the complete file at commit, so that a killed process
// leaves nothing under it; only a file whose `expected_size` is at most kSmallFile, which one
// write puts down, is still made in place, since an unnamed file costs each of many small files
// more than its write.
class AtomicFile {
 public:
  static constexpr uint64_t kSmallFile = 64 * 1024;
  static constexpr uint64_t kUnknownSize = ~uint64_t{0};
  explicit AtomicFile(std::string final_path, bool in_place_when_new = false, uint64_t expected_size = kUnknownSize);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The hidden sibling's name; empty while the temporary file has no name.
  const std::string& temp_path() const { return temp_path_; }
  const std::string& final_path() const { return final_path_; }

  bool write_all(const void* data, size_t size);
  // Gives the finished file `mode` (less the umask unless keep_exact_mode), optionally syncs
  // it to disk, checks close and renames it over the final name.
  bool commit(mode_t mode = 0666, bool sync = false, bool keep_exact_mode = false);
  void discard();

 private:
  std::string final_path_;
  std::string temp_path_;
  UniqueFd fd_;
  bool in_place_ = false;  // the open file is the final name itself
  bool unnamed_ = false;   // an O_TMPFILE file, given a name only by commit
  bool link_into_place();
};

}  // namespace vortel::fs
