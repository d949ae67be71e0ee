/*
 * Presents an ordered list of opened files as one address space. add_file appends each regular
 * file with its start at the running total, so volumes_ stays sorted by start. read_at finds the
 * volume holding an offset by binary search, then reads volume after volume with pread until the
 * request is met or the volumes run out.
 */
#include "kits/sevenz/volume_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "kits/sevenz/status.h"

namespace vortel::sevenz {

VolumeInput::~VolumeInput() = default;

bool VolumeInput::add_file(const std::string& path) {
  vortel::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  volumes_.push_back({std::move(fd), total_, static_cast<uint64_t>(st.st_size)});
  total_ += static_cast<uint64_t>(st.st_size);
  return true;
}

size_t VolumeInput::read_at(uint64_t offset, void* data, size_t size) const {
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  // The volume holding `offset`: the last one that starts at or before it.
  auto it = std::upper_bound(volumes_.begin(), volumes_.end(), offset,
                             [](uint64_t off, const Volume& v) { return off < v.start; });
  // The first volume starts at 0, so this happens only when no volume was added; the read then
  // returns 0 bytes.
  if (it == volumes_.begin()) return 0;
  --it;
  while (done < size && it != volumes_.end()) {
    const uint64_t pos = offset + done;
    // With volumes of 100 and 50 bytes, reading 20 at 90 takes 10 bytes from the first volume and
    // then 10 from the second at its offset 0.
    if (pos >= it->start + it->size) {
      ++it;
      continue;
    }
    const uint64_t in_volume = pos - it->start;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, it->size - in_volume));
    const ssize_t n = ::pread(it->fd.get(), out + done, want, static_cast<off_t>(in_volume));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(ErrorKind::Io, "cannot read the archive");
    }
    // A zero result inside a volume's recorded size means the file shrank after add_file measured
    // it.
    if (n == 0) throw Error(ErrorKind::Truncated, "the archive file became shorter while it was read");
    done += static_cast<size_t>(n);
  }
  bytes_read_ += done;
  return done;
}

}  // namespace vortel::sevenz
