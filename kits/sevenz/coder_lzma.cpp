// LZMA, LZMA2, the branch converters and Delta, all through liblzma's raw decoder.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kits/sevenz/coders.h"
#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

constexpr size_t kInputBufferSize = 1 << 20;
// liblzma has no stand-alone branch converter, so filter input is wrapped as LZMA2 chunks
// stored without compression (at most 64 KiB each) behind the filter.
constexpr size_t kStoredChunkMax = 1 << 16;

class LiblzmaDecoder : public ByteSource {
 public:
  // `filters` ends with LZMA_VLI_UNKNOWN; with `framed`, the input is raw bytes to be wrapped
  // as stored LZMA2 chunks.
  LiblzmaDecoder(SourcePtr input, const lzma_filter* filters, uint64_t out_size, bool framed)
      : input_(std::move(input)), left_(out_size), framed_(framed) {
    buffer_.resize(framed ? kStoredChunkMax + 3 : kInputBufferSize);
    const lzma_ret ret = lzma_raw_decoder(&stream_, filters);
    if (ret == LZMA_MEM_ERROR) throw Error(ErrorKind::TooLarge, "not enough memory for the decoder");
    if (ret != LZMA_OK) throw Error(ErrorKind::Unsupported, "unsupported LZMA settings");
  }
  ~LiblzmaDecoder() override { lzma_end(&stream_); }

  size_t read(uint8_t* data, size_t size) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
    if (want == 0) return 0;
    stream_.next_out = data;
    stream_.avail_out = want;
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !input_done_) fill();
      const size_t before_in = stream_.avail_in;
      const size_t before_out = stream_.avail_out;
      const lzma_ret ret = lzma_code(&stream_, LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret == LZMA_MEM_ERROR) throw Error(ErrorKind::TooLarge, "not enough memory for the decoder");
      if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) throw Error(ErrorKind::Corrupt, "compressed data is damaged");
      if (input_done_ && stream_.avail_in == 0 && before_in == 0 && before_out == stream_.avail_out) break;
    }
    const size_t produced = want - stream_.avail_out;
    if (produced == 0) throw Error(ErrorKind::Corrupt, "compressed data ends early");
    left_ -= produced;
    return produced;
  }

  // A stream that goes on decoding past the declared size is longer than declared, and nothing
  // may follow the stream's own end (LZMA2's end byte; LZMA's declared size, with or without an
  // end marker). Decoding on by one byte tells.
  void finish() override {
    if (framed_ || input_->may_pad()) return;
    uint8_t more = 0;
    while (!ended_) {
      stream_.next_out = &more;
      stream_.avail_out = 1;
      if (stream_.avail_in == 0 && !input_done_) fill();
      const size_t before_in = stream_.avail_in;
      const lzma_ret ret = lzma_code(&stream_, LZMA_RUN);
      if (stream_.avail_out == 0) throw Error(ErrorKind::Corrupt, "data after the end of the payload data");
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
      } else if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) {
        throw Error(ErrorKind::Corrupt, "compressed data is damaged");
      } else if (input_done_ && stream_.avail_in == 0 && before_in == 0) {
        return;
      }
    }
    if (stream_.avail_in != 0) throw Error(ErrorKind::Corrupt, "data after the end of the payload data");
    input_->finish();
  }

 private:
  void fill() {
    if (!framed_) {
      const size_t n = input_->read(buffer_.data(), buffer_.size());
      if (n == 0) input_done_ = true;
      stream_.next_in = buffer_.data();
      stream_.avail_in = n;
      return;
    }
    const size_t n = read_fully(*input_, buffer_.data() + 3, kStoredChunkMax);
    if (n == 0) {
      buffer_[0] = 0x00;  // end of the LZMA2 stream
      stream_.next_in = buffer_.data();
      stream_.avail_in = 1;
      input_done_ = true;
      return;
    }
    buffer_[0] = first_chunk_ ? 0x01 : 0x02;  // stored chunk, with a dictionary reset first
    buffer_[1] = static_cast<uint8_t>((n - 1) >> 8);
    buffer_[2] = static_cast<uint8_t>(n - 1);
    first_chunk_ = false;
    stream_.next_in = buffer_.data();
    stream_.avail_in = n + 3;
  }

  SourcePtr input_;
  uint64_t left_;
  bool framed_;
  bool first_chunk_ = true;
  bool input_done_ = false;
  bool ended_ = false;  // the stream's own end was reached
  std::vector<uint8_t> buffer_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// A dictionary larger than the whole output is never used beyond the output's size, so only
// that much is allocated and bounded: a small item written from a stream of unknown size
// carries a dictionary claim larger than the item.
uint32_t effective_dictionary(uint64_t dictionary, uint64_t out_size) {
  const uint64_t used = std::min(dictionary, out_size);
  if (used > kMaxDictionarySize) throw Error(ErrorKind::TooLarge, "the dictionary is larger than 1.5 GiB");
  return static_cast<uint32_t>(std::max<uint64_t>(used, LZMA_DICT_SIZE_MIN));
}

}  // namespace

SourcePtr make_lzma_decoder(SourcePtr input, const std::string& properties, uint64_t out_size) {
  if (properties.size() != 5) throw Error(ErrorKind::Corrupt, "bad LZMA properties");
  const auto* p = reinterpret_cast<const uint8_t*>(properties.data());
  unsigned lclppb = p[0];
  if (lclppb >= 9 * 5 * 5) throw Error(ErrorKind::Corrupt, "bad LZMA properties");
  lzma_options_lzma options{};
  options.pb = lclppb / 45;
  lclppb %= 45;
  options.lp = lclppb / 9;
  options.lc = lclppb % 9;
  if (options.lc + options.lp > LZMA_LCLP_MAX) throw Error(ErrorKind::Unsupported, "unsupported LZMA properties");
  const uint64_t dictionary = uint64_t{p[1]} | uint64_t{p[2]} << 8 | uint64_t{p[3]} << 16 | uint64_t{p[4]} << 24;
  options.dict_size = effective_dictionary(dictionary, out_size);
  // With the size known, liblzma checks that the stream ends there (its range coder finished, or
  // an end marker, which some archivers write), as 7-Zip does: a stream longer than declared is
  // damage.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<uint32_t>(out_size);
  options.ext_size_high = static_cast<uint32_t>(out_size >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return std::make_unique<LiblzmaDecoder>(std::move(input), filters, out_size, false);
}

SourcePtr make_lzma2_decoder(SourcePtr input, const std::string& properties, uint64_t out_size) {
  if (properties.size() != 1 || static_cast<uint8_t>(properties[0]) > 40) {
    throw Error(ErrorKind::Corrupt, "bad LZMA2 properties");
  }
  const unsigned bits = static_cast<uint8_t>(properties[0]);
  const uint64_t dictionary = bits == 40 ? 0xFFFFFFFFull : (uint64_t{2} | (bits & 1)) << (bits / 2 + 11);
  lzma_options_lzma options{};
  options.dict_size = effective_dictionary(dictionary, out_size);
  // lc, lp and pb come from the LZMA2 chunks themselves; these only have to be valid.
  options.lc = LZMA_LC_DEFAULT;
  options.lp = LZMA_LP_DEFAULT;
  options.pb = LZMA_PB_DEFAULT;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return std::make_unique<LiblzmaDecoder>(std::move(input), filters, out_size, false);
}

SourcePtr make_filter_decoder(SourcePtr input, uint64_t filter_id, const std::string& properties, uint64_t out_size) {
  lzma_options_bcj bcj{};
  lzma_options_delta delta{};
  void* options = nullptr;
  if (filter_id == LZMA_FILTER_DELTA) {
    if (properties.size() > 1) throw Error(ErrorKind::Corrupt, "bad Delta properties");
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = properties.empty() ? 1 : static_cast<uint8_t>(properties[0]) + 1u;
    options = &delta;
  } else if (!properties.empty()) {
    if (properties.size() != 4) throw Error(ErrorKind::Corrupt, "bad branch converter properties");
    std::memcpy(&bcj.start_offset, properties.data(), 4);
    options = &bcj;
  }
  lzma_options_lzma stored{};
  stored.dict_size = LZMA_DICT_SIZE_MIN;
  stored.lc = LZMA_LC_DEFAULT;
  stored.lp = LZMA_LP_DEFAULT;
  stored.pb = LZMA_PB_DEFAULT;
  const lzma_filter filters[] = {{filter_id, options}, {LZMA_FILTER_LZMA2, &stored}, {LZMA_VLI_UNKNOWN, nullptr}};
  return std::make_unique<LiblzmaDecoder>(std::move(input), filters, out_size, true);
}

}  // namespace vortel::sevenz
