#include "writer7z/svenz_stream.h"

#include <unistd.h>

#include <cerrno>

#include "common/crc32.h"

svenz_status svenz_file_sink::write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return svenz_error::io(errno, "write to the archive");
    }
    if (n == 0) return svenz_error::io(EIO, "failed to write whole buffer");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return std::nullopt;
}

svenz_status svenz_measuring_writer::write(const uint8_t* data, size_t size) {
  if (size == 0) return std::nullopt;
  if (auto err = next_.write(data, size)) return err;
  count_ += size;
  if (with_crc_) crc_ = vortel::crc32_update(crc_, data, size);
  return std::nullopt;
}
