// Deflate through zlib and BZip2 through libbz2.
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>

#include "kits/sevenz/coders.h"
#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

// Compressed input is pulled in 256 KiB reads.
constexpr size_t kInputBufferSize = 256 << 10;

// Inflates a raw Deflate stream and returns at most out_size bytes in total.
class DeflateDecoder : public ByteSource {
 public:
  DeflateDecoder(SourcePtr input, uint64_t out_size) : input_(std::move(input)), left_(out_size), buffer_(kInputBufferSize) {
    // Negative window bits select raw Deflate, with no zlib header or checksum trailer.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw Error(ErrorKind::TooLarge, "cannot start the Deflate decoder");
  }
  ~DeflateDecoder() override { inflateEnd(&stream_); }

  size_t read(uint8_t* data, size_t size) override {
    // Capping the request at 1 GiB keeps it within the uInt that avail_out holds.
    const size_t want = static_cast<size_t>(std::min<uint64_t>({size, left_, 1u << 30}));
    if (want == 0) return 0;
    stream_.next_out = data;
    stream_.avail_out = static_cast<uInt>(want);
    // Z_BUF_ERROR only means that no progress was possible with the current buffers, so the loop
    // goes on and refills the input; the loop ends when the output is full, the stream has ended
    // or the input runs out.
    while (stream_.avail_out > 0 && !ended_) {
      if (stream_.avail_in == 0) {
        const size_t n = input_->read(buffer_.data(), buffer_.size());
        if (n == 0) break;
        stream_.next_in = buffer_.data();
        stream_.avail_in = static_cast<uInt>(n);
      }
      const int ret = inflate(&stream_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) ended_ = true;
      else if (ret != Z_OK && ret != Z_BUF_ERROR) throw Error(ErrorKind::Corrupt, "Deflate data is damaged");
    }
    const size_t produced = want - stream_.avail_out;
    // Output is still owed (want is nonzero), so producing nothing means that the input or the
    // stream ended before the declared size.
    if (produced == 0) throw Error(ErrorKind::Corrupt, "Deflate data ends early");
    left_ -= produced;
    return produced;
  }

 private:
  SourcePtr input_;
  uint64_t left_;
  bool ended_ = false;
  std::vector<uint8_t> buffer_;
  z_stream stream_{};
};

// Decompresses BZip2 and returns at most out_size bytes, going on across streams that are
// concatenated.
class Bzip2Decoder : public ByteSource {
 public:
  Bzip2Decoder(SourcePtr input, uint64_t out_size) : input_(std::move(input)), left_(out_size), buffer_(kInputBufferSize) {
    start();
  }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }

  size_t read(uint8_t* data, size_t size) override {
    // The same 1 GiB cap keeps the request within the unsigned avail_out.
    const size_t want = static_cast<size_t>(std::min<uint64_t>({size, left_, 1u << 30}));
    if (want == 0) return 0;
    stream_.next_out = reinterpret_cast<char*>(data);
    stream_.avail_out = static_cast<unsigned>(want);
    bool input_done = false;
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0) {
        const size_t n = input_->read(buffer_.data(), buffer_.size());
        if (n == 0) {
          input_done = true;
          break;
        }
        stream_.next_in = reinterpret_cast<char*>(buffer_.data());
        stream_.avail_in = static_cast<unsigned>(n);
      }
      const int ret = BZ2_bzDecompress(&stream_);
      if (ret == BZ_STREAM_END) {
        // Several streams may follow one another; the next starts with a fresh decoder.
        char* next_in = stream_.next_in;
        const unsigned avail_in = stream_.avail_in;
        char* next_out = stream_.next_out;
        const unsigned avail_out = stream_.avail_out;
        BZ2_bzDecompressEnd(&stream_);
        start();
        stream_.next_in = next_in;
        stream_.avail_in = avail_in;
        stream_.next_out = next_out;
        stream_.avail_out = avail_out;
      } else if (ret != BZ_OK) {
        throw Error(ErrorKind::Corrupt, "BZip2 data is damaged");
      }
    }
    const size_t produced = want - stream_.avail_out;
    // The loop stops only when the output is full or the input is exhausted, so producing nothing
    // always comes with an exhausted input.
    if (produced == 0 && input_done) throw Error(ErrorKind::Corrupt, "BZip2 data ends early");
    left_ -= produced;
    return produced;
  }

 private:
  void start() {
    // Clearing the struct leaves the allocator callbacks null for BZ2_bzDecompressInit to fill
    // with its defaults; the zero arguments turn off small mode and verbose output.
    stream_ = bz_stream{};
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw Error(ErrorKind::TooLarge, "cannot start the BZip2 decoder");
  }

  SourcePtr input_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
  bz_stream stream_{};
};

}  // namespace

SourcePtr make_deflate_decoder(SourcePtr input, uint64_t out_size) {
  return std::make_unique<DeflateDecoder>(std::move(input), out_size);
}

SourcePtr make_bzip2_decoder(SourcePtr input, uint64_t out_size) {
  return std::make_unique<Bzip2Decoder>(std::move(input), out_size);
}

}  // namespace vortel::sevenz
