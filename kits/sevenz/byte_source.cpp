/*
 * Byte sources that 7z folder decoding reads from. PackedSource serves a bounded range of the
 * input, BufferedReader refills its buffer from another source, and read_fully loops over short
 * reads until the size is met or the source ends.
 */
#include "kits/sevenz/byte_source.h"

#include <algorithm>

#include "kits/sevenz/status.h"
#include "kits/sevenz/volume_input.h"

namespace vortel::sevenz {

size_t PackedSource::read(uint8_t* data, size_t size) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
  if (want == 0) return 0;
  const size_t got = input_.read_at(offset_, data, want);
  // A zero read before the range is used up means the input is shorter than the header said.
  if (got == 0) throw Error(ErrorKind::Truncated, "the archive ends inside packed data");
  offset_ += got;
  left_ -= got;
  return got;
}

void PackedSource::finish() {
  if (left_ != 0) throw Error(ErrorKind::Corrupt, "data after the end of the payload data");
}

bool BufferedReader::refill() {
  end_ = source_->read(buffer_.data(), buffer_.size());
  pos_ = 0;
  return end_ > 0;
}

size_t read_fully(ByteSource& source, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const size_t n = source.read(data + done, size - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace vortel::sevenz
