#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

class vo_archive_handler;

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

  // Implied parent folders for engines whose folder members end in "/" (ZIP, 7z): appends
  // the member, preceded by an implied "parent/" entry when the list has no such folder yet.
  // A top-level file whose path a folder entry already has is left out. `raw_path` is "/" and
  // the member name as stored, before the path rule.
  static void append_with_implied_folder_slash(std::vector<vo_archive_entry>& list, uint64_t index,
                                               const std::string& raw_path, uint64_t size,
                                               int64_t mtime, bool is_folder, bool is_encrypted);
  // The same for engines whose folder names carry no trailing "/" (RAR); returns true when an
  // implied folder was added.
  static bool add_implied_folder_plain(std::vector<vo_archive_entry>& list, const std::string& raw_path);

  bool notify_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                       const std::string& text);
  void notify_part_missing(vo_archive_handler* engine, const std::string& text);

  std::vector<vo_archive_entry> entries;
  bool loaded = false;
  bool password_asked = false;
  std::string password;
  int last_error = 0;
  bool has_delegate = false;
  vo_archive_handler_delegate* delegate = nullptr;

 private:
  const vo_archive_entry* entry_at(uint64_t position) const;
};

bool entry_before(const vo_archive_entry& a, const vo_archive_entry& b);

// An entry's path below a destination folder. The path rule can leave a path without its
// leading "/" ("/../x" becomes "-/x"), so the two are always joined with one "/".
std::string entry_relative_path(const std::string& entry_path);
std::string entry_destination(const std::string& folder, const std::string& entry_path);

std::string parent_path(const std::string& text);
std::string last_path_component(const std::string& text);
bool ends_with(const std::string& text, const std::string& suffix);
