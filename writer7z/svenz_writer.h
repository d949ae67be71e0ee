#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/safe_fs.h"
#include "writer7z/svenz_methods.h"

// One archive entry.
struct svenz_entry {
  std::string name;  // UTF-8
  uint64_t creation_date = 0, last_modified_date = 0, access_date = 0;  // NT times
  // Windows attributes (directory or archive bit) with the Unix mode in the high half, as 7zz
  // writes them: without the directory bit, 7zz lists a folder without attributes.
  uint32_t attributes = 0;
  bool has_stream = false;
  bool is_directory = false;
  bool has_creation_date = false;
  bool has_last_modified_date = false;
  bool has_access_date = false;
};

// The pack streams, back to back from the end of the signature header.
struct svenz_pack_info {
  uint64_t pack_pos = 0;
  std::vector<uint64_t> sizes;
  std::vector<uint32_t> crcs;
};

// One coder chain over one pack stream, holding one entry's data.
struct svenz_folder {
  std::vector<svenz_method_config> coders;  // element 0 sits next to the pack stream
  std::vector<uint64_t> unpack_sizes;       // bytes that went into each coder, in coder order
  uint32_t crc = 0;                         // of the unpacked data
};

// 100-nanosecond intervals since 1601-01-01 UTC; none before 1601 or beyond 64 bits.
std::optional<uint64_t> svenz_nt_time(int64_t seconds, uint32_t nanoseconds);

// An entry named `name` with the times of the opened file described by `st`.
svenz_entry svenz_entry_from_stat(const struct statx& st, std::string name);

// One 7z archive being written. It is built in a temporary sibling of the target and only
// replaces the target when commit() succeeds; dropped earlier, it leaves the target as it was.
class svenz_writer {
 public:
  static std::unique_ptr<svenz_writer> create(const std::string& path, svenz_status& error);

  // The coder list for every file's data; element 0 sits next to the archive file.
  void set_content_methods(std::vector<svenz_method_config> methods);

  // Adds an entry without data: a directory or an empty file.
  void push_entry(svenz_entry entry);

  // The coder list of a file of `size` bytes (svenz_folder_methods over the content list); its
  // last coder is the LZMA2 stage that the caller runs itself.
  svenz_status folder_methods(uint64_t size, std::vector<svenz_method_config>& coders) const;

  // Adds a file whose data the caller has LZMA2-encoded with the last coder of `coders`: the
  // encoded bytes go through the other coders into one pack stream, in as many calls as needed,
  // then end_encoded records the entry with the data's size and CRC. On failure nothing is
  // recorded and the writer must not be finished.
  svenz_status write_encoded(const std::vector<svenz_method_config>& coders, const uint8_t* data, size_t size);
  svenz_status end_encoded(svenz_entry entry, uint64_t data_size, uint32_t data_crc);

  // Writes the header and the signature header (the header compressed, and encrypted when the
  // content is).
  svenz_status finish();
  // Syncs the finished archive and renames it over the target.
  bool commit();

 private:
  explicit svenz_writer(std::string path) : file_(vortel::fs::final_link_target(path)) {}
  svenz_status write_header(svenz_bytes& record);

  // The pack stream being written by write_encoded.
  struct open_folder {
    explicit open_folder(int fd) : sink(fd) {}
    svenz_file_sink sink;
    svenz_coder_chain chain;
    std::vector<svenz_method_config> coders;
  };
  std::unique_ptr<open_folder> open_;

  std::vector<svenz_entry> entries_;
  svenz_pack_info pack_info_;
  std::vector<svenz_folder> folders_;
  std::vector<svenz_method_config> content_methods_;
  vortel::fs::AtomicFile file_;
  uint64_t position_ = 32;  // end of what has been written; the signature header comes last
};
