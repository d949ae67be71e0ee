#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/vo_archive_handler.h"
#include "kits/zip/progress.h"

namespace vortel::zip {
class ArchiveReader;
class ZipError;
}

// How the ZIP kit's progress reaches the engine.
class vo_zip_archive_internal_callback {
 public:
  virtual ~vo_zip_archive_internal_callback() = default;
  virtual bool on_progress(int kind, uint64_t index, uint64_t max, const std::string& text) = 0;
};

// Turns the kit's progress into the engine's kinds: 2 for encrypting, 1 for everything else.
class vo_zip_action_callback : public vortel::zip::ProgressSink {
 public:
  explicit vo_zip_action_callback(vo_zip_archive_internal_callback* owner) : owner(owner) {}
  bool on_progress(vortel::zip::Action action, uint64_t done, uint64_t total, const std::string& name) override;

  vo_zip_archive_internal_callback* owner;
  std::string current_name;
};

// One member to remove: its archive index and its listed path (with the leading "/").
struct vo_zip_remove_item {
  uint64_t index;
  std::string name;
};

// One disk item to add under `member_name` (the entry path, with its leading "/"): a regular file,
// or a folder that becomes a folder entry. `replaces` names a member that goes out in the same
// change.
struct vo_zip_add_item {
  std::string disk_path;
  std::string member_name;
  std::optional<vo_zip_remove_item> replaces;
};

// The engine for ZIP archives.
class vo_zip_archive : public vo_archive_handler, public vo_zip_archive_internal_callback {
 public:
  vo_zip_archive();
  ~vo_zip_archive() override;

  bool open(const std::string& path) override;
  bool close() override;
  void load_entries() override;
  bool extract_to_file(uint64_t index, const std::string& destination) override;
  bool is_split_archive() override;
  bool on_progress(int kind, uint64_t index, uint64_t max, const std::string& text) override;

  // Editing; each change is written beside the archive and replaces it only when complete.
  // False leaves the archive as it was.
  bool remove_entries(const std::vector<vo_zip_remove_item>& items);
  // Every item in one change, with per-member progress: all of them go in, or after a failure
  // or a cancel none does. Replaced members are found as remove_entries finds them.
  bool add_files(const std::vector<vo_zip_add_item>& items);
  bool add_file(const std::string& disk_path, const std::string& member_name);
  // Removes `old_member` and adds the disk file in one change.
  bool replace_file(const vo_zip_remove_item& old_member, const std::string& disk_path,
                    const std::string& member_name);
  bool encrypt_all(const std::string& new_password, bool aes256);
  // Reads the archive at the path it was opened from again, as it is now (after another program
  // replaced it, say); the entries are empty until the next load_entries. Until then every
  // change refuses an archive that differs from the one read.
  bool reread();

 private:
  // Thrown when writing to the disk fails, with errno, so that the reason given is the system's.
  struct disk_failure {
    int error;
  };
  void extract_once(uint64_t index, const std::string& destination);
  // Records why the kit failed, in last_failure.
  void record(const vortel::zip::ZipError& e);
  template <typename Change>
  bool edit(Change&& change);
  void reopen();
  // The member an item names; the member count when none does. `taken` members are passed over
  // in the search by name.
  uint64_t find_member(const vo_zip_remove_item& item, const std::unordered_set<uint64_t>& taken) const;

  std::unique_ptr<vortel::zip::ArchiveReader> zip;
  std::unique_ptr<vo_zip_action_callback> action_callback;
  bool split = true;
  // Why an archive that opened has no directory to list (its end record is missing, say).
  vo_failure unreadable_directory;
  // Where the archive is, and whether it is a Java archive (whose local headers are often
  // written differently from its central directory).
  std::string archive_path;
  bool is_jar = false;
  // The method for members added later; the failed-extraction retry switches it to bzip2.
  uint16_t compression_method = 8;
  // How members added later are encrypted: 255 none, 0 traditional, 1, 2, 3 AES-128/192/256.
  uint8_t encryption_method = 255;
};
