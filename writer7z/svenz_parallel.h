#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer7z/svenz_writer.h"

// One file or folder from disk and its name in the archive.
struct svenz_source {
  std::string local_path;
  std::string archive_path;
  uint64_t size = 0;  // when queued; only decides which files start early (the size at open counts)
};

struct svenz_parallel_options {
  unsigned threads = 1;  // 1 compresses each file as one LZMA2 stream, as a single encoder would
  uint64_t memory_cap = UINT64_MAX;  // what the encoders running at once may need together
};

// (done, total, entry name); false stops the write.
using svenz_progress = std::function<bool(uint64_t, uint64_t, const std::string&)>;

// Adds every source to `writer`, in order, compressing files on `options.threads` workers; the
// largest files start first, so that none of them is left compressing alone at the end. The
// progress function is called on this thread, in order: after every chunk of up to 4096 bytes
// read from a file (bytes read so far, size at open) and after every entry is in the archive
// (entries done counting from 1, number of sources). False on any failure or stop; the writer
// must then not be finished. `error`, when given, learns why it failed, where that is known.
bool svenz_add_sources(svenz_writer& writer, const std::vector<svenz_source>& sources,
                       const svenz_parallel_options& options, const svenz_progress& progress,
                       svenz_status* error = nullptr);
