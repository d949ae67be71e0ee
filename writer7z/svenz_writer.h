#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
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

// Per-chunk progress: (bytes read so far, size measured at open, entry name); false stops.
using svenz_chunk_progress = std::function<bool(uint64_t, uint64_t, const std::string&)>;

// One 7z archive being written. It is built in a temporary sibling of the target and only
// replaces the target when commit() succeeds; dropped earlier, it leaves the target as it was.
class svenz_writer {
 public:
  static std::unique_ptr<svenz_writer> create(const std::string& path, svenz_status& error);

  // The coder list for every file's data; element 0 sits next to the archive file.
  void set_content_methods(std::vector<svenz_method_config> methods);

  // Adds a directory (fd < 0 or entry.is_directory) or a file read from `fd` in 4096-byte
  // chunks. The descriptor stays the caller's. On failure nothing is recorded and the writer
  // must not be finished.
  svenz_status push_entry(svenz_entry entry, int fd, uint64_t size, const svenz_chunk_progress& progress);

  // Writes the header and the signature header (the header compressed, and encrypted when the
  // content is).
  svenz_status finish();
  // Syncs the finished archive and renames it over the target.
  bool commit();

 private:
  explicit svenz_writer(std::string path) : file_(vortel::fs::final_link_target(path)) {}
  svenz_status write_header(svenz_bytes& record);

  std::vector<svenz_entry> entries_;
  svenz_pack_info pack_info_;
  std::vector<svenz_folder> folders_;
  std::vector<svenz_method_config> content_methods_;
  vortel::fs::AtomicFile file_;
  uint64_t position_ = 32;  // end of what has been written; the signature header comes last
};
