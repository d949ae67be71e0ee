#pragma once
#include <cstddef>
#include <cstdint>

// The two stream faces that the kit's layers are built from: each layer reads from the one below
// it (file, volumes, decryption, decompression, CRC check) or writes to the one below it.
namespace vortel::zip {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Up to `size` bytes; 0 only at the end of the stream. Throws ZipError on failure.
  virtual size_t read(uint8_t* data, size_t size) = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes everything or throws ZipError.
  virtual void write(const uint8_t* data, size_t size) = 0;
};

// Fills `data` completely unless the stream ends first; returns the number of bytes read.
size_t read_fully(InputStream& in, uint8_t* data, size_t size);

// The block size in which the kit moves member data: large enough that system calls and codec
// set-up are a small part of the work.
inline constexpr size_t kBlockSize = 256 * 1024;

}  // namespace vortel::zip
