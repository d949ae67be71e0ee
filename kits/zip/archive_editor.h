#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kits/zip/archive_reader.h"
#include "kits/zip/archive_writer.h"

// Changing an existing archive: the changes are collected, then commit() writes the whole new
// archive beside the original and renames it over the original only when all went well.
namespace vortel::zip {

class ArchiveEditor {
 public:
  explicit ArchiveEditor(const ArchiveReader& source);
  ~ArchiveEditor();

  void remove(uint64_t index);
  void rename(uint64_t index, const std::string& new_name);
  // New data for the member from a disk file; it keeps its place and name.
  void replace(uint64_t index, const std::string& disk_path, const NewMemberOptions& options);
  void add(const std::string& disk_path, const std::string& member_name, const NewMemberOptions& options);
  // Every member with data is encrypted anew; members encrypted already are decrypted with
  // `old_password` first.
  void encrypt_all(const std::string& old_password, const EncryptionSettings& encryption);
  void set_comment(const std::string& comment) { comment_ = comment; }

  // Throws ZipError; the original is then unchanged. Keeps the original's file mode.
  void commit(ProgressSink* progress);

 private:
  struct Change {
    bool removed = false;
    std::string new_name;
    std::optional<std::pair<std::string, NewMemberOptions>> replacement;
  };
  struct Addition {
    std::string disk_path;
    std::string member_name;
    NewMemberOptions options;
  };
  Change& change(uint64_t index);

  const ArchiveReader& source_;
  std::map<uint64_t, Change> changes_;
  std::vector<Addition> additions_;
  std::optional<std::pair<std::string, EncryptionSettings>> encryption_;
  std::string comment_;
};

}  // namespace vortel::zip
