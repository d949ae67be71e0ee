/*
 * Passes a member's decoded bytes through unchanged while counting them and, when asked, running a
 * CRC-32 over them; the size is checked on every read and the size and CRC again when the source
 * ends.
 */
#include "kits/zip/crc_stream.h"

#include "common/crc32.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {

CrcCheckStream::CrcCheckStream(std::unique_ptr<InputStream> source, uint64_t expected_size, uint32_t expected_crc,
                               bool check_crc)
    : source_(std::move(source)), expected_size_(expected_size), expected_crc_(expected_crc), check_crc_(check_crc) {}

size_t CrcCheckStream::read(uint8_t* data, size_t size) {
  const size_t n = source_->read(data, size);
  if (n == 0) {
    if (size_ != expected_size_) fail(ErrorCode::kCrcMismatch, "member shorter than its recorded size");
    if (check_crc_ && crc_ != expected_crc_) fail(ErrorCode::kCrcMismatch);
    return 0;
  }
  // Comparing against the room left rather than adding n keeps the sum from wrapping; size_ never
  // exceeds expected_size_, so the subtraction cannot go below zero. Example: with 100 recorded
  // and 90 read, a further 20 bytes fail here.
  if (n > expected_size_ - size_) fail(ErrorCode::kCrcMismatch, "member longer than its recorded size");
  size_ += n;
  if (check_crc_) crc_ = vortel::crc32_update(crc_, data, n);
  return n;
}

}  // namespace vortel::zip
