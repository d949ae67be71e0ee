/*
 * Two chain links: the file sink writes straight to the descriptor, while the measuring writer
 * passes bytes on and counts and checksums only what the next link accepted.
 */
#include "writer7z/svenz_stream.h"

#include <cerrno>

#include "common/crc32.h"
#include "common/safe_fs.h"

svenz_status svenz_file_sink::write(const uint8_t* data, size_t size) {
  if (!vortel::fs::write_all(fd_, data, size)) return svenz_error::io(errno, "write to the archive");
  return std::nullopt;
}

svenz_status svenz_measuring_writer::write(const uint8_t* data, size_t size) {
  if (size == 0) return std::nullopt;
  if (auto err = next_.write(data, size)) return err;
  count_ += size;
  if (with_crc_) crc_ = vortel::crc32_update(crc_, data, size);
  return std::nullopt;
}
