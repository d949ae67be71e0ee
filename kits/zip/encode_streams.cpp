/*
 * Builds the writing layers for a new member. make_encoder picks a compressor by method, and each
 * compressor pushes its output to a sink; the encryption streams below it write their header first
 * and, for AES, the authentication code on finish(). Compressors feed their library in chunks and
 * write every block it produces straight to the sink, and finish() drains what the library still
 * holds. Deflate's working memory comes from a per-thread cache of freed zlib blocks, reused only
 * at an exact size.
 */
#include "kits/zip/encode_streams.h"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/secure.h"
#include "kits/zip/format.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {
namespace {

// zlib asks for the same few blocks for every stream that it sets up. The blocks of a finished
// stream are kept for the next one on the same thread, so that a rebuild adding many small
// files does not take fresh memory from the system for each (and fault it in, and clear its
// hash table there).
class ZlibBlocks {
 public:
  // Runs when the thread ends and frees the blocks still kept for it.
  ~ZlibBlocks() {
    for (Header* block : kept_) std::free(block);
  }
  // zlib's allocation hook. The first kept block of exactly items*size bytes is reused; otherwise
  // a new block is allocated with a Header in front. zlib gets the address just past the header.
  static voidpf take(voidpf, uInt items, uInt size) {
    const size_t bytes = static_cast<size_t>(items) * size;
    auto& kept = cache().kept_;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if ((*it)->bytes != bytes) continue;
      Header* block = *it;
      kept.erase(it);
      return block + 1;
    }
    auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
    // Returning Z_NULL reports the failure to zlib, so deflateInit2 does not return Z_OK and the
    // constructor fails.
    if (block == nullptr) return Z_NULL;
    block->bytes = bytes;
    return block + 1;
  }
  static void give(voidpf, voidpf address) {
    // Steps back over the Header to find the block's start, so the address must have come from
    // take().
    Header* block = static_cast<Header*>(address) - 1;
    auto& kept = cache().kept_;
    // Beyond kMostKept, blocks go back to the system, which bounds what an idle thread holds.
    if (kept.size() < kMostKept) {
      kept.push_back(block);
    } else {
      std::free(block);
    }
  }

 private:
  // Aligned to max_align_t, so the memory after the header is aligned for anything zlib keeps
  // there.
  struct alignas(std::max_align_t) Header {
    size_t bytes;
  };
  static constexpr size_t kMostKept = 8;  // a deflate stream takes five
  static ZlibBlocks& cache() {
    // Each thread has its own list, so take and give need no locking.
    thread_local ZlibBlocks blocks;
    return blocks;
  }
  std::vector<Header*> kept_;
};

class StoreStream : public FinishingStream {
 public:
  explicit StoreStream(OutputStream& sink) : sink_(sink) {}
  void write(const uint8_t* data, size_t size) override { sink_.write(data, size); }
  void finish() override {}

 private:
  OutputStream& sink_;
};

class DeflateStream : public FinishingStream {
 public:
  // The output buffer is left uninitialised: zeroing it would cost as much as compressing a
  // small file, once per member.
  DeflateStream(OutputStream& sink, int level) : sink_(sink), out_(new uint8_t[kBlockSize]) {
    z_.zalloc = ZlibBlocks::take;
    z_.zfree = ZlibBlocks::give;
    // Negative window bits write raw deflate without zlib's header and checksum; 8 is zlib's usual
    // memory level.
    if (deflateInit2(&z_, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      fail(ErrorCode::kInvalidArgument, "deflate set-up failed");
    }
  }
  ~DeflateStream() override { deflateEnd(&z_); }
  void write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const unsigned n = size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);
      z_.next_in = const_cast<uint8_t*>(data);
      z_.avail_in = n;
      run(Z_NO_FLUSH);
      data += n;
      size -= n;
    }
  }
  void finish() override { run(Z_FINISH); }

 private:
  void run(int flush) {
    int rc;
    // Each round gives deflate the whole output block and writes what it filled. The loop repeats
    // while the block came back full, since deflate may hold more output, and under Z_FINISH until
    // deflate reports the stream ended.
    do {
      z_.next_out = out_.get();
      z_.avail_out = static_cast<unsigned>(kBlockSize);
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) fail(ErrorCode::kInvalidArgument, "deflate failed");
      sink_.write(out_.get(), kBlockSize - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  OutputStream& sink_;
  std::unique_ptr<uint8_t[]> out_;
  z_stream z_{};
};

class Bzip2EncodeStream : public FinishingStream {
 public:
  Bzip2EncodeStream(OutputStream& sink, int level) : sink_(sink), out_(kBlockSize) {
    // Any level outside 1 to 9, including the default -1, becomes 9; a verbosity and work factor
    // of 0 take bzip2's defaults.
    if (BZ2_bzCompressInit(&bz_, level < 1 || level > 9 ? 9 : level, 0, 0) != BZ_OK) {
      fail(ErrorCode::kInvalidArgument, "bzip2 set-up failed");
    }
  }
  ~Bzip2EncodeStream() override { BZ2_bzCompressEnd(&bz_); }
  void write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const unsigned n = size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);
      bz_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
      // run(BZ_RUN) is repeated until bzip2 has taken all of this chunk.
      bz_.avail_in = n;
      while (bz_.avail_in > 0) run(BZ_RUN);
      data += n;
      size -= n;
    }
  }
  void finish() override {
    // BZ_FINISH is repeated until bzip2 returns BZ_STREAM_END, writing each block of output as it
    // comes.
    while (run(BZ_FINISH) != BZ_STREAM_END) {
    }
  }

 private:
  int run(int action) {
    bz_.next_out = reinterpret_cast<char*>(out_.data());
    bz_.avail_out = static_cast<unsigned>(out_.size());
    const int rc = BZ2_bzCompress(&bz_, action);
    // bzip2 reports errors as negative codes.
    if (rc < 0) fail(ErrorCode::kInvalidArgument, "bzip2 failed");
    sink_.write(out_.data(), out_.size() - bz_.avail_out);
    return rc;
  }
  OutputStream& sink_;
  std::vector<uint8_t> out_;
  bz_stream bz_{};
};

class ZstdEncodeStream : public FinishingStream {
 public:
  ZstdEncodeStream(OutputStream& sink, int level) : sink_(sink), out_(ZSTD_CStreamOutSize()), z_(ZSTD_createCCtx()) {
    // Any negative level, the -1 default among them, becomes 3.
    if (z_ == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(z_, ZSTD_c_compressionLevel, level < 0 ? 3 : level))) {
      fail(ErrorCode::kInvalidArgument, "zstd set-up failed");
    }
  }
  ~ZstdEncodeStream() override { ZSTD_freeCCtx(z_); }
  void write(const uint8_t* data, size_t size) override {
    // run is repeated until zstd has consumed the whole input.
    ZSTD_inBuffer in{data, size, 0};
    while (in.pos < in.size) run(in, ZSTD_e_continue);
  }
  void finish() override {
    ZSTD_inBuffer in{nullptr, 0, 0};
    // With ZSTD_e_end, zstd returns how many bytes it still has to flush, and 0 once the frame is
    // closed.
    while (run(in, ZSTD_e_end) != 0) {
    }
  }

 private:
  size_t run(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
    // out_ holds ZSTD_CStreamOutSize() bytes, the output size zstd suggests for one call.
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    const size_t rc = ZSTD_compressStream2(z_, &out, &in, mode);
    if (ZSTD_isError(rc)) fail(ErrorCode::kInvalidArgument, "zstd failed");
    sink_.write(out_.data(), out.pos);
    return rc;
  }
  OutputStream& sink_;
  std::vector<uint8_t> out_;
  ZSTD_CCtx* z_;
};

}  // namespace

// Lists the same four methods that make_encoder builds.
bool can_encode(uint16_t method) {
  return method == kMethodStored || method == kMethodDeflate || method == kMethodBzip2 || method == kMethodZstd;
}

std::unique_ptr<FinishingStream> make_encoder(uint16_t method, int level, OutputStream& sink) {
  switch (method) {
    case kMethodStored: return std::make_unique<StoreStream>(sink);
    case kMethodDeflate: return std::make_unique<DeflateStream>(sink, level);
    case kMethodBzip2: return std::make_unique<Bzip2EncodeStream>(sink, level);
    case kMethodZstd: return std::make_unique<ZstdEncodeStream>(sink, level);
    default: fail(ErrorCode::kUnsupportedMethod, "method " + std::to_string(method));
  }
}

TraditionalEncryptStream::TraditionalEncryptStream(OutputStream& sink, std::string_view password, uint8_t check_byte)
    : sink_(sink), cipher_(password), buffer_(new uint8_t[kBlockSize]) {
  uint8_t header[kTraditionalHeaderSize];
  // All header bytes but the last are random. The last holds check_byte, which
  // TraditionalDecryptStream compares after decrypting.
  if (!vortel::random_bytes(header, sizeof header - 1)) fail(ErrorCode::kIo, "no random bytes");
  header[sizeof header - 1] = check_byte;
  // The header is encrypted with the same cipher as the data, so the cipher state has moved past
  // it before the first data byte.
  cipher_.encrypt(header, sizeof header);
  sink_.write(header, sizeof header);
}

void TraditionalEncryptStream::write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t n = std::min(size, kBlockSize);
    // Data is copied into the block buffer because the input is const and the cipher works in
    // place; large writes go through in kBlockSize pieces.
    std::memcpy(buffer_.get(), data, n);
    cipher_.encrypt(buffer_.get(), n);
    sink_.write(buffer_.get(), n);
    data += n;
    size -= n;
  }
}

AesEncryptStream::AesEncryptStream(OutputStream& sink, std::string_view password, uint8_t strength)
    : sink_(sink), buffer_(new uint8_t[kBlockSize]) {
  std::string salt(aes_salt_size(strength), '\0');
  // A fresh salt is drawn for each member; the reader takes the first salt_size bytes back as the
  // salt.
  if (!vortel::random_bytes(salt.data(), salt.size())) fail(ErrorCode::kIo, "no random bytes");
  cipher_ = std::make_unique<AesCipher>(password, salt, strength);
  // The salt and then the verifier are written unencrypted, in the order AesDecryptStream reads
  // them back.
  sink_.write(reinterpret_cast<const uint8_t*>(salt.data()), salt.size());
  sink_.write(cipher_->verifier().data(), kAesVerifierSize);
}

void AesEncryptStream::write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t n = std::min(size, kBlockSize);
    std::memcpy(buffer_.get(), data, n);
    cipher_->encrypt(buffer_.get(), n);
    sink_.write(buffer_.get(), n);
    data += n;
    size -= n;
  }
}

void AesEncryptStream::finish() {
  // The code is written after the last data, which is where AesDecryptStream reads it; anything
  // written after finish() would land behind it.
  const auto code = cipher_->auth_code();
  sink_.write(code.data(), code.size());
}

}  // namespace vortel::zip
