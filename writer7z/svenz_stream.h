#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "writer7z/svenz_error.h"

using svenz_bytes = std::vector<uint8_t>;

// One link of a coder chain. write() takes every byte or fails; finish() writes out whatever
// the link still holds and then finishes the link below it, so the end travels down the chain.
class svenz_output {
 public:
  virtual ~svenz_output() = default;
  virtual svenz_status write(const uint8_t* data, size_t size) = 0;
  virtual svenz_status finish() = 0;
};

// The archive file: appends at the descriptor's position, retrying short and interrupted writes.
class svenz_file_sink : public svenz_output {
 public:
  explicit svenz_file_sink(int fd) : fd_(fd) {}
  svenz_status write(const uint8_t* data, size_t size) override;
  svenz_status finish() override { return std::nullopt; }

 private:
  int fd_;
};

// Collects everything in memory (the encoded header).
class svenz_memory_sink : public svenz_output {
 public:
  svenz_status write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return std::nullopt;
  }
  svenz_status finish() override { return std::nullopt; }

  svenz_bytes bytes;
};

// Counts the bytes that pass into the next link and, when asked, takes their CRC-32: on the file
// side of a chain that gives the pack stream's size and CRC, on the data side the entry's.
class svenz_measuring_writer : public svenz_output {
 public:
  svenz_measuring_writer(svenz_output& next, bool with_crc) : next_(next), with_crc_(with_crc) {}
  svenz_status write(const uint8_t* data, size_t size) override;
  svenz_status finish() override { return next_.finish(); }

  uint64_t count() const { return count_; }
  uint32_t crc() const { return crc_; }

 private:
  svenz_output& next_;
  bool with_crc_;
  uint64_t count_ = 0;
  uint32_t crc_ = 0;
};
