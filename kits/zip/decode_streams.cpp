/*
 * Wraps a member's compressed bytes in a decoder chosen by its compression method. Stored data
 * passes through as it is, and deflate, bzip2 and zstd each have a class that pulls input through
 * a BufferedSource and hands it to the library. Each decoder's read loops until it has produced at
 * least one byte, so a return of 0 means the compressed stream is over. Input that runs out first,
 * or a library error, throws kBadData.
 */
#include "kits/zip/decode_streams.h"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "kits/zip/format.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {
namespace {

// Large blocks for speed; no more than the whole input, since a buffer is made per member.
size_t buffer_size(uint64_t input_size) {
  // The buffer is at least 1 byte, so an empty member still gets a buffer and a read that can
  // report the end. Example: 300 compressed bytes give a 300-byte buffer, and anything above
  // kBlockSize gets kBlockSize.
  return static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(input_size, kBlockSize)));
}

// Shared input buffering of the decoders: refills from the source when the codec has used
// everything.
class BufferedSource {
 public:
  BufferedSource(std::unique_ptr<InputStream> source, uint64_t input_size)
      : source_(std::move(source)), buffer_(buffer_size(input_size)) {}
  // Refills when empty; false at the end of the source.
  bool fill() {
    // Bytes not yet consumed stay where they are, and the buffer is only overwritten once the
    // codec has used all of them.
    if (pos_ < end_) return true;
    end_ = source_->read(buffer_.data(), buffer_.size());
    pos_ = 0;
    return end_ > 0;
  }
  uint8_t* data() { return buffer_.data() + pos_; }
  size_t available() const { return end_ - pos_; }
  void consume(size_t n) { pos_ += n; }

 private:
  std::unique_ptr<InputStream> source_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// zlib and bzip2 count bytes in unsigned, so a larger request or buffer is offered to them in
// parts of at most UINT_MAX.
inline unsigned clamp_uint(size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n); }

class InflateStream : public InputStream {
 public:
  InflateStream(std::unique_ptr<InputStream> source, uint64_t input_size) : in_(std::move(source), input_size) {
    // Negative window bits select raw deflate, with no zlib header or trailer, which is the form
    // ZIP stores.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) fail(ErrorCode::kBadData, "inflate set-up failed");
  }
  ~InflateStream() override { inflateEnd(&z_); }

  size_t read(uint8_t* data, size_t size) override {
    if (done_ || size == 0) return 0;
    z_.next_out = data;
    z_.avail_out = clamp_uint(size);
    // The loop runs until this call has produced some output, so rounds that only consume input go
    // straight on to the next refill.
    while (z_.avail_out == clamp_uint(size)) {
      if (!in_.fill()) fail(ErrorCode::kBadData, "deflate data ends early");
      z_.next_in = in_.data();
      z_.avail_in = clamp_uint(in_.available());
      const unsigned before = z_.avail_in;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      in_.consume(before - z_.avail_in);
      // Z_BUF_ERROR with no input consumed means inflate could not progress even though input was
      // there; it is taken as damaged data rather than looped on.
      if (rc == Z_BUF_ERROR && before == z_.avail_in) fail(ErrorCode::kBadData, "deflate data damaged");
      // Later reads return 0 from the check at the top without calling inflate again.
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) fail(ErrorCode::kBadData, "deflate data damaged");
    }
    return size - (z_.avail_out);
  }

 private:
  BufferedSource in_;
  z_stream z_{};
  bool done_ = false;
};

class Bzip2DecodeStream : public InputStream {
 public:
  Bzip2DecodeStream(std::unique_ptr<InputStream> source, uint64_t input_size) : in_(std::move(source), input_size) {
    // Verbosity 0, and the normal rather than the small-memory decoder.
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) fail(ErrorCode::kBadData, "bzip2 set-up failed");
  }
  ~Bzip2DecodeStream() override { BZ2_bzDecompressEnd(&bz_); }

  size_t read(uint8_t* data, size_t size) override {
    if (done_ || size == 0) return 0;
    const unsigned want = clamp_uint(size);
    bz_.next_out = reinterpret_cast<char*>(data);
    bz_.avail_out = want;
    while (bz_.avail_out == want) {
      if (!in_.fill()) fail(ErrorCode::kBadData, "bzip2 data ends early");
      bz_.next_in = reinterpret_cast<char*>(in_.data());
      bz_.avail_in = clamp_uint(in_.available());
      const unsigned before = bz_.avail_in;
      const int rc = BZ2_bzDecompress(&bz_);
      in_.consume(before - bz_.avail_in);
      // A round that returns BZ_OK but consumes no input and writes no output has stalled, so it
      // is taken as damaged data.
      if (rc == BZ_OK && before == bz_.avail_in && bz_.avail_out == want) fail(ErrorCode::kBadData, "bzip2 data damaged");
      if (rc == BZ_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != BZ_OK) fail(ErrorCode::kBadData, "bzip2 data damaged");
    }
    return want - bz_.avail_out;
  }

 private:
  BufferedSource in_;
  bz_stream bz_{};
  bool done_ = false;
};

class ZstdDecodeStream : public InputStream {
 public:
  ZstdDecodeStream(std::unique_ptr<InputStream> source, uint64_t input_size)
      : in_(std::move(source), input_size), z_(ZSTD_createDStream()) {
    // A hostile frame must not make us allocate a huge window: 128 MiB is the most that a
    // normal compressor uses.
    if (z_ == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(z_, ZSTD_d_windowLogMax, 27))) {
      fail(ErrorCode::kBadData, "zstd set-up failed");
    }
  }
  ~ZstdDecodeStream() override { ZSTD_freeDStream(z_); }

  size_t read(uint8_t* data, size_t size) override {
    if (size == 0) return 0;
    ZSTD_outBuffer out{data, size, 0};
    // zstd decodes concatenated frames in turn. Running out of input is accepted as the end only
    // when the last call returned 0, meaning a frame was fully decoded and flushed.
    while (out.pos == 0) {
      if (!in_.fill()) {
        if (frame_done_) return 0;
        fail(ErrorCode::kBadData, "zstd data ends early");
      }
      ZSTD_inBuffer in{in_.data(), in_.available(), 0};
      const size_t rc = ZSTD_decompressStream(z_, &out, &in);
      // in.pos is how much zstd took; the rest stays buffered for the next round.
      in_.consume(in.pos);
      if (ZSTD_isError(rc)) fail(ErrorCode::kBadData, "zstd data damaged");
      frame_done_ = rc == 0;
    }
    return out.pos;
  }

 private:
  BufferedSource in_;
  ZSTD_DStream* z_;
  bool frame_done_ = false;
};

}  // namespace

// Lists the same four methods that make_decoder builds, so a member can be refused before any
// stream is opened.
bool can_decode(uint16_t method) {
  return method == kMethodStored || method == kMethodDeflate || method == kMethodBzip2 || method == kMethodZstd;
}

std::unique_ptr<InputStream> make_decoder(uint16_t method, std::unique_ptr<InputStream> source, uint64_t input_size) {
  switch (method) {
    // Stored data needs no layer, so the source itself is returned.
    case kMethodStored: return source;
    case kMethodDeflate: return std::make_unique<InflateStream>(std::move(source), input_size);
    case kMethodBzip2: return std::make_unique<Bzip2DecodeStream>(std::move(source), input_size);
    case kMethodZstd: return std::make_unique<ZstdDecodeStream>(std::move(source), input_size);
    default: fail(ErrorCode::kUnsupportedMethod, "method " + std::to_string(method));
  }
}

}  // namespace vortel::zip
