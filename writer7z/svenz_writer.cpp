/*
 * Builds a 7z archive in an atomic temporary file, and create skips the 32-byte signature header.
 * Each file's data goes through write_encoded, which opens a folder on first use, and then
 * end_encoded, which closes it and appends the pack size and CRC, the folder and the entry in
 * matching order. push_entry adds entries without data.
 */
#include "writer7z/svenz_writer.h"

#include <unistd.h>

#include <cerrno>

std::optional<uint64_t> svenz_nt_time(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  constexpr uint64_t kTicksPerSecond = 10000000;
  // From -11644473600 on, casting a negative value and adding the offset wraps back to the true
  // count; for example, -11644473600 gives 0.
  if (seconds < -kSecondsFrom1601To1970) return std::nullopt;
  const uint64_t since_1601 = static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kSecondsFrom1601To1970);
  const uint64_t sub = nanoseconds / 100;
  // Rejects a tick count that, with the sub-second part added, would pass UINT64_MAX. For example,
  // 0 seconds and 1500 ns give 11644473600 * 10^7 + 15.
  if (since_1601 > (UINT64_MAX - sub) / kTicksPerSecond) return std::nullopt;
  return since_1601 * kTicksPerSecond + sub;
}

svenz_entry svenz_entry_from_stat(const struct statx& st, std::string name) {
  svenz_entry entry;
  entry.name = std::move(name);
  entry.is_directory = S_ISDIR(st.stx_mode);
  entry.has_stream = S_ISREG(st.stx_mode);
  constexpr uint32_t kDirectory = 0x10, kArchive = 0x20, kUnixExtension = 0x8000;
  // The Unix mode goes in the high 16 bits; for example, a 0755 directory gives 0x41ED0000 |
  // 0x8000 | 0x10 = 0x41ED8010.
  entry.attributes = (entry.is_directory ? kDirectory : kArchive) | kUnixExtension |
                     (static_cast<uint32_t>(st.stx_mode & 0xFFFF) << 16);
  const auto take = [](const struct statx_timestamp& ts, uint64_t& value, bool& has) {
    const auto nt = svenz_nt_time(ts.tv_sec, ts.tv_nsec);
    // A time that fails to convert, or one exactly at 1601 (which converts to 0), leaves the date
    // unset.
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
  // An empty list is ignored and the previous methods stay.
  if (!methods.empty()) content_methods_ = std::move(methods);
}

void svenz_writer::push_entry(svenz_entry entry) {
  // Forced false, because an entry with data must come through end_encoded, which adds its folder.
  entry.has_stream = false;
  entries_.push_back(std::move(entry));
}

svenz_status svenz_writer::folder_methods(uint64_t size, std::vector<svenz_method_config>& coders) const {
  return svenz_folder_methods(content_methods_, size, coders);
}

svenz_status svenz_writer::write_encoded(const std::vector<svenz_method_config>& coders, const uint8_t* data,
                                         size_t size) {
  if (!open_) {
    auto folder = std::make_unique<open_folder>(file_.fd());
    folder->coders = coders;
    // The last coder is the LZMA2 stage the caller already ran, so the chain holds only the
    // others.
    const std::vector<svenz_method_config> outer(coders.begin(), coders.end() - 1);
    if (auto err = folder->chain.build(outer, folder->sink)) return err;
    open_ = std::move(folder);
  }
  return open_->chain.data().write(data, size);
}

svenz_status svenz_writer::end_encoded(svenz_entry entry, uint64_t data_size, uint32_t data_crc) {
  // Taking ownership closes the folder on every path, so a failed finish leaves no stream open for
  // a later write_encoded.
  const std::unique_ptr<open_folder> open = std::move(open_);
  if (!open) return svenz_error::other("no pack stream was written for " + entry.name);
  if (auto err = open->chain.data().finish()) return err;
  svenz_folder folder;
  folder.coders = open->coders;
  // The bytes that entered each chain coder, followed by the caller's data size for the LZMA2
  // stage, matching the coder order.
  folder.unpack_sizes = open->chain.unpack_sizes();
  folder.unpack_sizes.push_back(data_size);
  folder.crc = data_crc;
  entry.has_stream = true;
  pack_info_.sizes.push_back(open->chain.packed().count());
  pack_info_.crcs.push_back(open->chain.packed().crc());
  position_ += open->chain.packed().count();
  folders_.push_back(std::move(folder));
  entries_.push_back(std::move(entry));
  return std::nullopt;
}

bool svenz_writer::commit() { return file_.commit(0666, true); }
