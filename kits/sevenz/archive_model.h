#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vortel::sevenz {

// One coder of a folder. Every supported coder has exactly one unpacked (output) stream;
// `in_streams` counts its packed-side inputs.
struct Coder {
  std::string method_id;  // raw id bytes
  uint32_t in_streams = 1;
  std::string properties;
};

// Connects a coder's input (`in_index`, numbered across the folder's coders) to the output of
// the coder `out_index`.
struct BindPair {
  uint32_t in_index = 0;
  uint32_t out_index = 0;
};

// A block of data decoded as one unit by a graph of coders.
struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> bind_pairs;
  std::vector<uint32_t> packed_in_indices;  // folder inputs read from packed streams, in order
  std::vector<uint64_t> unpack_sizes;       // per coder output
  bool has_crc = false;
  uint32_t crc = 0;

  uint32_t first_pack_stream = 0;  // index into StreamsInfo::pack_sizes
  uint32_t main_coder = 0;         // the coder whose output is the folder's output
  uint64_t unpack_size() const { return unpack_sizes[main_coder]; }
  bool is_encrypted() const;
};

struct SubStream {
  uint64_t size = 0;
  bool has_crc = false;
  uint32_t crc = 0;
};

struct StreamsInfo {
  uint64_t pack_pos = 0;  // relative to the end of the signature header
  std::vector<uint64_t> pack_sizes;
  std::vector<uint64_t> pack_offsets;  // absolute offsets in the input, derived
  std::vector<Folder> folders;
  std::vector<uint32_t> substream_counts;  // per folder
  std::vector<SubStream> substreams;       // all folders' substreams, in order
};

// One item of the archive as the kit lists it.
struct Item {
  std::string path;  // UTF-8, as stored (no trailing "/" for folders)
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  uint32_t mtime_nsec = 0;  // and nanoseconds (in steps of 100)
  bool has_mtime = false;
  bool is_folder = false;
  bool is_anti = false;   // a deletion marker of an update archive; holds no data
  bool has_stream = false;
  uint32_t attributes = 0;
  bool has_attributes = false;
  bool has_crc = false;
  uint32_t crc = 0;
  uint32_t folder = 0;           // with has_stream: the folder holding the data
  uint64_t substream_index = 0;  // with has_stream: its place among the folder's substreams

  // Unix mode from the high 16 bits of the attributes, when the archive carries one.
  bool has_unix_mode() const { return has_attributes && (attributes & 0x8000) != 0; }
  uint32_t unix_mode() const { return attributes >> 16; }
};

}  // namespace vortel::sevenz
