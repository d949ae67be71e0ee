/*
 * Decodes an archive's tar bytes for libarchive. open picks a gzip, bzip2, xz or plain-copy
 * decoder from the file's first bytes, attach makes read_block the reader's source, and each call
 * decodes up to 64 KiB. next_block settles the outcome and raises verified_ at each check that
 * passes. The two blocks handed out before the current one are kept for copy_recent, and drain
 * finishes decoding after the reader stops.
 */
#include "engines/engine_tar_stream.h"

#include <archive.h>
#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vortel::tar {

// The chunk size for reading and for handing out; the input buffer also has to hold the six bytes
// that open inspects.
constexpr size_t kInputSize = 64 * 1024;
constexpr size_t kOutputSize = 64 * 1024;

// One compression's decoding step. `member_end` means a member (gzip) or stream (bzip2, xz) ended
// and its check passed.
class DecodedStream::Decoder {
 public:
  enum class Step { more, member_end, failed };
  virtual ~Decoder() = default;
  // Advances `in` and `out` past what was consumed and produced, and shrinks the sizes to match.
  virtual Step decode(const unsigned char*& in, size_t& in_size, unsigned char*& out, size_t& out_size,
                      bool input_ended) = 0;
  // Gets ready for a further member after `member_end`.
  virtual bool restart() = 0;
  // Zero bytes after the last member are padding, not a member.
  virtual bool allows_zero_padding() const { return false; }
};

namespace {

class PlainCopy : public DecodedStream::Decoder {
 public:
  // Never reports an end; next_block ends a plain file when nothing is left.
  Step decode(const unsigned char*& in, size_t& in_size, unsigned char*& out, size_t& out_size, bool) override {
    const size_t n = std::min(in_size, out_size);
    std::memcpy(out, in, n);
    in += n;
    in_size -= n;
    out += n;
    out_size -= n;
    return Step::more;
  }
  bool restart() override { return true; }
};

class GzipDecoder : public DecodedStream::Decoder {
 public:
  // A window of 15 plus 16 makes zlib decode the gzip wrapper, trailer included.
  GzipDecoder() { ok_ = ::inflateInit2(&z_, 15 + 16) == Z_OK; }
  ~GzipDecoder() override {
    if (ok_) ::inflateEnd(&z_);
  }
  bool ready() const { return ok_; }
  Step decode(const unsigned char*& in, size_t& in_size, unsigned char*& out, size_t& out_size, bool) override {
    z_.next_in = const_cast<unsigned char*>(in);
    // uInt is 32 bits, so a larger buffer is offered in part and the rest waits for the next call.
    z_.avail_in = static_cast<uInt>(std::min<size_t>(in_size, UINT32_MAX));
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min<size_t>(out_size, UINT32_MAX));
    const size_t in_before = z_.avail_in;
    const size_t out_before = z_.avail_out;
    // zlib compares the trailer's CRC-32 and length before it reports the member's end.
    const int result = ::inflate(&z_, Z_NO_FLUSH);
    in += in_before - z_.avail_in;
    in_size -= in_before - z_.avail_in;
    out += out_before - z_.avail_out;
    out_size -= out_before - z_.avail_out;
    if (result == Z_STREAM_END) return Step::member_end;
    if (result == Z_OK || result == Z_BUF_ERROR) return Step::more;
    return Step::failed;
  }
  bool restart() override { return ::inflateReset(&z_) == Z_OK; }
  bool allows_zero_padding() const override { return true; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class Bzip2Decoder : public DecodedStream::Decoder {
 public:
  Bzip2Decoder() { ok_ = ::BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) ::BZ2_bzDecompressEnd(&bz_);
  }
  bool ready() const { return ok_; }
  Step decode(const unsigned char*& in, size_t& in_size, unsigned char*& out, size_t& out_size, bool) override {
    bz_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    bz_.avail_in = static_cast<unsigned>(std::min<size_t>(in_size, UINT32_MAX));
    bz_.next_out = reinterpret_cast<char*>(out);
    bz_.avail_out = static_cast<unsigned>(std::min<size_t>(out_size, UINT32_MAX));
    const size_t in_before = bz_.avail_in;
    const size_t out_before = bz_.avail_out;
    // libbz2 checks each block's CRC as the block ends and the stream's combined CRC at its end.
    const int result = ::BZ2_bzDecompress(&bz_);
    in += in_before - bz_.avail_in;
    in_size -= in_before - bz_.avail_in;
    out += out_before - bz_.avail_out;
    out_size -= out_before - bz_.avail_out;
    if (result == BZ_STREAM_END) return Step::member_end;
    if (result == BZ_OK) return Step::more;
    return Step::failed;
  }
  // libbz2 has no reset, so the stream is released and set up afresh for the next one.
  bool restart() override {
    ::BZ2_bzDecompressEnd(&bz_);
    bz_ = {};
    ok_ = ::BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
    return ok_;
  }
  // Tape blocking and some tools pad the file after the last stream with zero bytes.
  bool allows_zero_padding() const override { return true; }

 private:
  bz_stream bz_{};
  bool ok_ = false;
};

class XzDecoder : public DecodedStream::Decoder {
 public:
  // Concatenated streams and stream padding are handled by liblzma itself; it verifies each
  // block's check (CRC-32, CRC-64 or SHA-256) as the block ends.
  XzDecoder() { ok_ = ::lzma_stream_decoder(&xz_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK; }
  ~XzDecoder() override { ::lzma_end(&xz_); }
  bool ready() const { return ok_; }
  Step decode(const unsigned char*& in, size_t& in_size, unsigned char*& out, size_t& out_size,
              bool input_ended) override {
    xz_.next_in = in;
    xz_.avail_in = in_size;
    xz_.next_out = out;
    xz_.avail_out = out_size;
    // LZMA_FINISH goes only with an ended file and no buffered byte left; with LZMA_CONCATENATED,
    // liblzma reports the end only then.
    const lzma_ret result = ::lzma_code(&xz_, input_ended && in_size == 0 ? LZMA_FINISH : LZMA_RUN);
    in += in_size - xz_.avail_in;
    out += out_size - xz_.avail_out;
    in_size = xz_.avail_in;
    out_size = xz_.avail_out;
    if (result == LZMA_STREAM_END) return Step::member_end;
    // Out of input before the end: the caller tells truncation from a stall.
    if (result == LZMA_OK || result == LZMA_BUF_ERROR) return Step::more;
    return Step::failed;
  }
  // xz's end comes only at the end of the file, so next_block finds itself at the end and never
  // asks for a restart.
  bool restart() override { return false; }

 private:
  lzma_stream xz_ = LZMA_STREAM_INIT;
  bool ok_ = false;
};

template <typename D>
std::unique_ptr<DecodedStream::Decoder> make_ready() {
  auto decoder = std::make_unique<D>();
  if (!decoder->ready()) return nullptr;
  return decoder;
}

la_ssize_t read_callback(archive*, void* self, const void** block) {
  return static_cast<DecodedStream*>(self)->read_block(block);
}

}  // namespace

DecodedStream::DecodedStream() = default;

DecodedStream::~DecodedStream() = default;

bool DecodedStream::open(const std::string& path) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_.valid()) return false;
  in_.resize(kInputSize);
  // A read can return less than asked, so this repeats until the six bytes of xz's signature are
  // in or the file ends.
  while (in_end_ < 6 && !input_ended_) {
    if (!refill_input()) return false;
  }
  const unsigned char* p = in_.data();
  const size_t n = in_end_;
  // A file shorter than a signature, such as one of a single byte, is read as plain tar.
  if (n >= 2 && p[0] == 0x1f && p[1] == 0x8b) {
    decoder_ = make_ready<GzipDecoder>();
  } else if (n >= 3 && std::memcmp(p, "BZh", 3) == 0) {
    decoder_ = make_ready<Bzip2Decoder>();
  } else if (n >= 6 && std::memcmp(p, "\xFD" "7zXZ\0", 6) == 0) {
    decoder_ = make_ready<XzDecoder>();
  } else {
    decoder_ = std::make_unique<PlainCopy>();
    compressed_ = false;
    verified_ = UINT64_MAX;  // no check to fail: every byte is as good as the file
  }
  return decoder_ != nullptr;
}

int DecodedStream::attach(archive* reader) {
  return ::archive_read_open(reader, this, nullptr, read_callback, nullptr);
}

bool DecodedStream::refill_input() {
  // Unread bytes move to the front first: with in_begin_ 60000 and in_end_ 65536, 5536 bytes move
  // and up to 60000 more are read.
  if (in_begin_ > 0) {
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  for (;;) {
    const ssize_t n = ::read(fd_.get(), in_.data() + in_end_, in_.size() - in_end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      fail(Outcome::unreadable);
      return false;
    }
    if (n == 0) input_ended_ = true;
    in_end_ += static_cast<size_t>(n);
    return true;
  }
}

// Consumes zero bytes, refilling as needed; it stops at the first other byte, which is left
// unread, or when a read fails.
bool DecodedStream::only_zeros_remain() {
  for (;;) {
    while (in_begin_ < in_end_) {
      if (in_[in_begin_] != 0) return false;
      ++in_begin_;
    }
    if (input_ended_) return true;
    if (!refill_input()) return false;
  }
}

void DecodedStream::fail(Outcome outcome) {
  if (outcome_ != Outcome::reading) return;
  outcome_ = outcome;
}

bool DecodedStream::next_block() {
  out_.resize(kOutputSize);
  while (outcome_ == Outcome::reading) {
    if (in_begin_ == in_end_ && !input_ended_ && !refill_input()) return false;
    const unsigned char* in = in_.data() + in_begin_;
    size_t in_size = in_end_ - in_begin_;
    unsigned char* out = out_.data();
    size_t out_size = out_.size();
    const Decoder::Step step = decoder_->decode(in, in_size, out, out_size, input_ended_);
    in_begin_ = in_end_ - in_size;
    const size_t made = out_.size() - out_size;
    produced_ += made;
    if (step == Decoder::Step::failed) {
      // What this step decoded is still handed out, so that a listing shows the headers in it;
      // verified() tells readers that these bytes are not vouched for.
      fail(Outcome::damaged);
    } else if (step == Decoder::Step::member_end) {
      // All bytes so far have passed a check: gzip members decoding to 1000 and 500 bytes raise
      // verified_ to 1000, then to 1500.
      verified_ = produced_;
      if (in_begin_ == in_end_ && !input_ended_ && !refill_input()) return false;
      const bool at_end = in_begin_ == in_end_ && input_ended_;
      // For gzip and bzip2, trailing zeros end the file intact; any other byte begins a further
      // member.
      if (at_end || (decoder_->allows_zero_padding() && only_zeros_remain())) {
        outcome_ = Outcome::intact;
      } else if (!decoder_->restart()) {
        fail(Outcome::damaged);
      }
    } else if (made == 0 && in_begin_ == in_end_ && input_ended_) {
      if (verified_ == UINT64_MAX) {
        outcome_ = Outcome::intact;
      } else {
        fail(Outcome::truncated);
      }
    }
    // Bytes go out even from the step that settled the outcome; a step that made none loops again.
    if (made > 0) {
      out_.resize(made);
      out_offset_ = produced_ - made;
      return true;
    }
  }
  return false;
}

// Afterwards recent_ holds the last two blocks handed out, oldest first, and out_ holds the oldest
// storage for next_block to overwrite.
void DecodedStream::keep_recent() {
  // Swapped, not copied: the reader is done with the block it was handed before this call.
  recent_[0].swap(recent_[1]);
  recent_offset_[0] = recent_offset_[1];
  recent_[1].swap(out_);
  recent_offset_[1] = out_offset_;
}

bool DecodedStream::copy_recent(uint64_t offset, size_t size, std::string& out) const {
  out.clear();
  const std::vector<unsigned char>* blocks[] = {&recent_[0], &recent_[1], &out_};
  const uint64_t starts[] = {recent_offset_[0], recent_offset_[1], out_offset_};
  // The kept blocks follow one another in decoded offset: with blocks of 65536 bytes at 0 and at
  // 65536, 1024 bytes from 65000 take 536 from the first and 488 from the second.
  for (size_t i = 0; i < 3 && out.size() < size; ++i) {
    const uint64_t want = offset + out.size();
    const uint64_t start = starts[i];
    const uint64_t end = start + blocks[i]->size();
    // Bytes before the oldest kept block are gone.
    if (want < start) return false;
    if (want >= end) continue;
    const size_t from = static_cast<size_t>(want - start);
    const size_t take = std::min<size_t>(size - out.size(), blocks[i]->size() - from);
    out.append(reinterpret_cast<const char*>(blocks[i]->data()) + from, take);
  }
  return out.size() == size;
}

ssize_t DecodedStream::read_block(const void** block) {
  *block = nullptr;
  // Once the outcome is settled, libarchive sees 0 for an intact end and -1 otherwise.
  if (outcome_ != Outcome::reading) return outcome_ == Outcome::intact ? 0 : -1;
  if (stopped_ || (keep_going && !keep_going())) {
    // The stop is latched while outcome_ stays reading; stopped() tells it apart from damage.
    stopped_ = true;
    return -1;
  }
  // The block the reader got last is kept before out_ is refilled, so its header bytes stay
  // copyable.
  keep_recent();
  if (next_block()) {
    *block = out_.data();
    return static_cast<ssize_t>(out_.size());
  }
  // next_block resized out_ before finding nothing; emptying it keeps copy_recent from old bytes
  // at a stale offset.
  out_.clear();
  return outcome_ == Outcome::intact ? 0 : -1;
}

void DecodedStream::drain() {
  // Blocks are decoded and dropped until the outcome is settled, so the trailing checks still run;
  // keep_going is not asked.
  while (outcome_ == Outcome::reading && next_block()) {
  }
}

}  // namespace vortel::tar
