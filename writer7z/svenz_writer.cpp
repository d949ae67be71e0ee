#include "writer7z/svenz_writer.h"

#include <unistd.h>

#include <array>
#include <cerrno>

std::optional<uint64_t> svenz_nt_time(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  constexpr uint64_t kTicksPerSecond = 10000000;
  if (seconds < -kSecondsFrom1601To1970) return std::nullopt;
  const uint64_t since_1601 = static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kSecondsFrom1601To1970);
  const uint64_t sub = nanoseconds / 100;
  if (since_1601 > (UINT64_MAX - sub) / kTicksPerSecond) return std::nullopt;
  return since_1601 * kTicksPerSecond + sub;
}

svenz_entry svenz_entry_from_stat(const struct statx& st, std::string name) {
  svenz_entry entry;
  entry.name = std::move(name);
  entry.is_directory = S_ISDIR(st.stx_mode);
  entry.has_stream = S_ISREG(st.stx_mode);
  const auto take = [](const struct statx_timestamp& ts, uint64_t& value, bool& has) {
    const auto nt = svenz_nt_time(ts.tv_sec, ts.tv_nsec);
    if (nt && *nt != 0) {
      value = *nt;
      has = true;
    }
  };
  if (st.stx_mask & STATX_MTIME) take(st.stx_mtime, entry.last_modified_date, entry.has_last_modified_date);
  if (st.stx_mask & STATX_BTIME) take(st.stx_btime, entry.creation_date, entry.has_creation_date);
  if (st.stx_mask & STATX_ATIME) take(st.stx_atime, entry.access_date, entry.has_access_date);
  return entry;
}

std::unique_ptr<svenz_writer> svenz_writer::create(const std::string& path, svenz_status& error) {
  std::unique_ptr<svenz_writer> writer(new svenz_writer(path));
  if (!writer->file_.is_open()) {
    error = svenz_error::io(errno, path);
    return nullptr;
  }
  // The signature header is written last, when everything it describes is in place.
  if (::lseek(writer->file_.fd(), 32, SEEK_SET) != 32) {
    error = svenz_error::io(errno, {});
    return nullptr;
  }
  svenz_lzma_options defaults = svenz_lzma_options::defaults();
  writer->content_methods_ = {svenz_method_config::lzma2(defaults)};
  return writer;
}

void svenz_writer::set_content_methods(std::vector<svenz_method_config> methods) {
  if (!methods.empty()) content_methods_ = std::move(methods);
}

svenz_status svenz_writer::push_entry(svenz_entry entry, int fd, uint64_t size, const svenz_chunk_progress& progress) {
  if (fd < 0 || entry.is_directory) {
    entry.has_stream = false;
    entries_.push_back(std::move(entry));
    return std::nullopt;
  }

  const std::string context = "Encode entry:" + entry.name;
  std::array<uint8_t, 4096> buffer{};
  const auto read_chunk = [&](ssize_t& n) -> svenz_status {
    do {
      n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return svenz_error::io(errno, context);
    return std::nullopt;
  };
  ssize_t n = 0;
  if (auto err = read_chunk(n)) return err;
  // An empty file is an entry without a stream, as 7z archives mark it; a folder of its own for
  // no data would make some readers (libarchive) lose their place in the following streams.
  if (n == 0) {
    entry.has_stream = false;
    entries_.push_back(std::move(entry));
    return std::nullopt;
  }

  svenz_folder folder;
  if (auto err = svenz_folder_methods(content_methods_, size, folder.coders)) return err;

  svenz_file_sink sink(file_.fd());
  svenz_coder_chain chain;
  if (auto err = chain.build(folder.coders, sink)) return err;
  svenz_measuring_writer& data = chain.data();

  uint64_t done = 0;
  while (n > 0) {
    if (auto err = data.write(buffer.data(), static_cast<size_t>(n))) {
      err->message = context;
      return err;
    }
    done += static_cast<uint64_t>(n);
    if (progress && !progress(done, size, entry.name)) {
      return svenz_error::io(EINTR, "Callback requested early termination for " + entry.name);
    }
    if (auto err = read_chunk(n)) return err;
  }
  if (auto err = data.finish()) {
    err->message = context;
    return err;
  }

  folder.unpack_sizes = chain.unpack_sizes();
  folder.crc = data.crc();
  entry.has_stream = true;
  pack_info_.sizes.push_back(chain.packed().count());
  pack_info_.crcs.push_back(chain.packed().crc());
  position_ += chain.packed().count();
  folders_.push_back(std::move(folder));
  entries_.push_back(std::move(entry));
  return std::nullopt;
}

bool svenz_writer::commit() { return file_.commit(0666, true); }
