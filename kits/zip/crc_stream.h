#pragma once
#include <cstdint>
#include <memory>

#include "kits/zip/streams.h"

namespace vortel::zip {

// The last reading layer: counts and checksums what the decoder gives, and fails with
// kCrcMismatch when the member is longer than its recorded size (checked as it grows, so that
// a hostile member cannot fill the disk), shorter, or has another CRC-32.
class CrcCheckStream : public InputStream {
 public:
  CrcCheckStream(std::unique_ptr<InputStream> source, uint64_t expected_size, uint32_t expected_crc, bool check_crc);
  size_t read(uint8_t* data, size_t size) override;

 private:
  std::unique_ptr<InputStream> source_;
  uint64_t expected_size_;
  uint32_t expected_crc_;
  bool check_crc_;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace vortel::zip
