#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vortel::sevenz {

class VolumeInput;

// A pull stream of bytes, the unit the coders are chained from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes and returns how many; 0 only at the end. Throws Error on failure.
  virtual size_t read(uint8_t* data, size_t size) = 0;
  // Called once every declared byte was read: throws Error (Corrupt) where the stream holds more
  // than its folder declared. Coders whose end cannot be told without decoding on leave it be.
  virtual void finish() {}
  // Whether the bytes given may go on past the end of what was stored (AES pads to whole blocks),
  // so that a reader of them cannot tell data after the end.
  virtual bool may_pad() const { return false; }
};

using SourcePtr = std::unique_ptr<ByteSource>;

// A packed stream: a range of the archive input.
class PackedSource : public ByteSource {
 public:
  PackedSource(const VolumeInput& input, uint64_t offset, uint64_t size) : input_(input), offset_(offset), left_(size) {}
  size_t read(uint8_t* data, size_t size) override;
  void finish() override;

 private:
  const VolumeInput& input_;
  uint64_t offset_;
  uint64_t left_;
};

// Byte-at-a-time reading over a source, for coders that parse their input themselves.
class BufferedReader {
 public:
  BufferedReader(SourcePtr source, size_t buffer_size) : source_(std::move(source)), buffer_(buffer_size) {}
  // False at the end of the source.
  bool next(uint8_t& byte) {
    if (pos_ == end_ && !refill()) return false;
    byte = buffer_[pos_++];
    return true;
  }

 private:
  bool refill();
  SourcePtr source_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Reads from `source` until `size` bytes or its end; returns the count.
size_t read_fully(ByteSource& source, uint8_t* data, size_t size);

}  // namespace vortel::sevenz
