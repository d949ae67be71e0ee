#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/path_text.h"

// The common face of every archive engine: the entry record, the reporting interface the
// application implements, and the base class with what all engines share.

struct vo_archive_entry {
  static constexpr uint64_t kImpliedIndex = ~uint64_t{0};

  vo_archive_entry(uint64_t index, std::string path, uint64_t size, int64_t mtime, bool is_folder,
                   bool is_encrypted);

  uint64_t index;
  uint64_t size;
  std::string path;  // UTF-8, begins with "/", after apply_path_rule
  int64_t mtime;     // seconds since 1970-01-01 UTC; 0 where unknown
  bool is_folder;
  bool is_encrypted;
};

// Replaces every "/.." and then every "\.." by "-", so that a listed path can never climb out
// of the folder it is shown or extracted in.
std::string apply_path_rule(std::string path);

// The path by which the folder tree and the table know the member at `path` (from "/"): the
// rule applied, and still below the root where the rule took the leading "/" (a member named
// "..name" is listed as "-name").
std::string listed_member_path(const std::string& path);

class vo_archive_handler;

// Why the latest engine operation failed, in words the user can be shown.
enum class vo_failure_kind { none, wrong_password, unsupported_method, damaged, unsafe, io, cancelled };

// The fixed reasons an engine gives with a failure. Words are given to them once, where they are
// shown: in English by vortel::reason::text (the probe, logs), in the user's language by the
// application.
enum class vo_reason {
  none,
  system,  // errno's reason
  wrong_password,
  no_password,
  unsupported_method,
  unsupported_encryption,
  damaged,
  missing_part,
  not_an_archive,
  no_such_member,
  path_outside,
  link_outside,
  special_file,
  linked_file_missing,
  dictionary_too_large,
  too_large,
  cancelled,
  archive_changed,
  other,  // no fixed reason: the detail alone says why (a library's own words)
};

// A reason with what goes with it: errno for vo_reason::system, and a detail that is shown as it
// is (a method's name, a path, the library's words). Made from a reason, from a detail alone, or
// by vortel::reason::from_errno and with_detail.
struct vo_reason_detail {
  vo_reason code = vo_reason::none;
  int error = 0;
  std::string detail;

  vo_reason_detail() = default;
  vo_reason_detail(vo_reason code_) : code(code_) {}
  vo_reason_detail(vo_reason code_, int error_, std::string detail_)
      : code(code_), error(error_), detail(std::move(detail_)) {}
  vo_reason_detail(std::string words) : code(vo_reason::other), detail(std::move(words)) {}
  vo_reason_detail(const char* words) : vo_reason_detail(std::string(words)) {}
};

struct vo_failure {
  vo_failure_kind kind = vo_failure_kind::none;
  vo_reason code = vo_reason::none;
  int error = 0;       // errno, where the reason is the system's
  std::string detail;  // never holds a password

  vo_failure() = default;
  vo_failure(vo_failure_kind kind_, vo_reason_detail why)
      : kind(kind_), code(why.code), error(why.error), detail(std::move(why.detail)) {}
};

class vo_archive_handler_delegate {
 public:
  virtual ~vo_archive_handler_delegate() = default;
  // Before returning, stores the user's answer in engine->password ("" when cancelled).
  virtual void on_archive_handler_password_requested(vo_archive_handler* engine) = 0;
  virtual void on_archive_handler_part_missing(vo_archive_handler* engine, std::string text) = 0;
  // False asks the engine to stop.
  virtual bool on_archive_handler_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index,
                                           uint64_t max, std::string text) = 0;
};

class vo_archive_handler {
 public:
  vo_archive_handler() = default;
  virtual ~vo_archive_handler();
  vo_archive_handler(const vo_archive_handler&) = delete;
  vo_archive_handler& operator=(const vo_archive_handler&) = delete;

  virtual bool open(const std::string& path);
  virtual bool close();
  virtual void load_entries();
  virtual bool extract_to_file(uint64_t index, const std::string& destination);
  virtual bool is_split_archive();

  // Position accessors: by place in the sorted list, not by archive index.
  std::string name_at(uint64_t position) const;
  int64_t mtime_at(uint64_t position) const;
  uint64_t size_at(uint64_t position) const;
  bool is_folder_at(uint64_t position) const;
  uint64_t index_at(uint64_t position) const;
  bool is_encrypted_at(uint64_t position) const;

  void sort_entries();
  static bool find_folder_entry(const std::vector<vo_archive_entry>& list, const std::string& path);

  bool notify_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                       const std::string& text);
  void notify_part_missing(vo_archive_handler* engine, const std::string& text);

  std::vector<vo_archive_entry> entries;
  bool loaded = false;
  bool password_asked = false;
  std::string password;
  // Set by a failing open, extract_to_file or edit. load_entries clears it first and sets it
  // (kind damaged or io) when the listing was cut short: what was listed is kept, but may be
  // incomplete.
  vo_failure last_failure;
  void set_failure(vo_failure_kind kind, vo_reason_detail reason) { last_failure = {kind, std::move(reason)}; }
  void clear_failure() { last_failure = {}; }
  bool has_delegate = false;
  vo_archive_handler_delegate* delegate = nullptr;
  // The folder being extracted into, when the caller knows it: links and hard-link copies are
  // judged against it. Empty: worked out from each destination and the member's listed path.
  std::string extraction_root;

 private:
  const vo_archive_entry* entry_at(uint64_t position) const;
};

bool entry_before(const vo_archive_entry& a, const vo_archive_entry& b);

// Builds an engine's entry list under the implied-folder rules: a file whose folder has no entry
// yet gets one. The rules look only at the immediate parent and compare the member's path before
// the path rule with the listed paths after it. Listed paths are also kept in sets, so each
// member is checked in constant time and listing stays linear in the number of members.
class vo_entry_list_builder {
 public:
  // For engines whose folder members end in "/" (ZIP, 7z): an implied "parent/" entry goes
  // before the member; a top-level file whose path a folder already has is left out. `raw_path`
  // is "/" and the member name as stored. Returns whether the member was added.
  bool add_with_implied_folder_slash(uint64_t index, std::string raw_path, uint64_t size, int64_t mtime,
                                     bool is_folder, bool is_encrypted);
  // For engines whose folder names carry no trailing "/" (RAR): an implied folder without the
  // slash; a folder whose path a folder already has, and any member whose path any entry already
  // has, add no entry of their own. Returns whether the member was added.
  bool add_with_implied_folder_plain(uint64_t index, const std::string& raw_path, uint64_t size, int64_t mtime,
                                     bool is_folder);

  // Room for `count` entries, with a little more for the implied folders.
  void reserve(uint64_t count);
  const std::vector<vo_archive_entry>& list() const { return list_; }
  std::vector<vo_archive_entry> take() { return std::move(list_); }

 private:
  void add(uint64_t index, std::string raw_path, uint64_t size, int64_t mtime, bool is_folder, bool is_encrypted);

  // Looked up by string_view, so that checking a member's folder copies nothing.
  struct path_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using path_set = std::unordered_set<std::string, path_hash, std::equal_to<>>;

  std::vector<vo_archive_entry> list_;
  path_set paths_;  // every listed path; only the plain rules need it
  path_set folders_;
};

// An entry's path below a destination folder. The path rule can leave a path without its
// leading "/" ("/../x" becomes "-/x"), so the two are always joined with one "/".
std::string entry_relative_path(const std::string& entry_path);
std::string entry_destination(const std::string& folder, const std::string& entry_path);
