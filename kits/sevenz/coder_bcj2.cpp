// BCJ2: x86 code split into four streams. The main stream holds the code with the targets of
// CALL (E8), JMP (E9) and Jcc (0F 8x) taken out; the call and jump streams hold the absolute
// targets (big-endian); a range-coded bit per branch opcode says whether it was converted.
#include <algorithm>
#include <array>

#include "kits/sevenz/coders.h"
#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

constexpr size_t kMainBufferSize = 1 << 20;
constexpr size_t kSideBufferSize = 64 << 10;
constexpr uint32_t kTopValue = 1u << 24;
constexpr unsigned kProbBits = 11;
constexpr unsigned kMoveBits = 5;

class Bcj2Decoder : public ByteSource {
 public:
  explicit Bcj2Decoder(std::vector<SourcePtr> inputs, uint64_t out_size)
      : main_(std::move(inputs[0]), kMainBufferSize),
        call_(std::move(inputs[1]), kSideBufferSize),
        jump_(std::move(inputs[2]), kSideBufferSize),
        range_(std::move(inputs[3]), kSideBufferSize),
        left_(out_size) {
    probs_.fill(1u << (kProbBits - 1));
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | range_byte();
  }

  size_t read(uint8_t* data, size_t size) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
    size_t done = 0;
    while (done < want) {
      if (pending_count_ > 0) {
        data[done++] = pending_[4 - pending_count_--];
        continue;
      }
      uint8_t b = 0;
      if (!main_.next(b)) throw Error(ErrorKind::Corrupt, "BCJ2 data ends early");
      data[done++] = b;
      ++position_;
      const bool is_branch = (b & 0xFE) == 0xE8 || (previous_ == 0x0F && (b & 0xF0) == 0x80);
      if (!is_branch) {
        previous_ = b;
        continue;
      }
      uint16_t& prob = b == 0xE8 ? probs_[previous_] : probs_[b == 0xE9 ? 256 : 257];
      if (!decode_bit(prob)) {
        previous_ = b;
        continue;
      }
      BufferedReader& side = b == 0xE8 ? call_ : jump_;
      uint32_t target = 0;
      for (int i = 0; i < 4; ++i) {
        uint8_t t = 0;
        if (!side.next(t)) throw Error(ErrorKind::Corrupt, "BCJ2 branch stream ends early");
        target = (target << 8) | t;
      }
      const uint32_t relative = target - static_cast<uint32_t>(position_ + 4);
      for (int i = 0; i < 4; ++i) pending_[i] = static_cast<uint8_t>(relative >> (8 * i));
      pending_count_ = 4;
      position_ += 4;
      previous_ = static_cast<uint8_t>(relative >> 24);
    }
    left_ -= done;
    return done;
  }

 private:
  // The range coder's stream is flushed by its writer; reading past its end yields zeros,
  // and a wrong result is caught by the checksum.
  uint32_t range_byte() {
    uint8_t b = 0;
    range_.next(b);
    return b;
  }

  bool decode_bit(uint16_t& prob) {
    const uint32_t bound = (range_size_ >> kProbBits) * prob;
    bool bit;
    if (code_ < bound) {
      range_size_ = bound;
      prob = static_cast<uint16_t>(prob + (((1u << kProbBits) - prob) >> kMoveBits));
      bit = false;
    } else {
      range_size_ -= bound;
      code_ -= bound;
      prob = static_cast<uint16_t>(prob - (prob >> kMoveBits));
      bit = true;
    }
    if (range_size_ < kTopValue) {
      range_size_ <<= 8;
      code_ = (code_ << 8) | range_byte();
    }
    return bit;
  }

  BufferedReader main_;
  BufferedReader call_;
  BufferedReader jump_;
  BufferedReader range_;
  uint64_t left_;
  uint64_t position_ = 0;
  uint8_t previous_ = 0;
  uint32_t code_ = 0;
  uint32_t range_size_ = 0xFFFFFFFF;
  std::array<uint16_t, 258> probs_{};
  uint8_t pending_[4] = {};
  int pending_count_ = 0;
};

}  // namespace

SourcePtr make_bcj2_decoder(std::vector<SourcePtr> inputs, uint64_t out_size) {
  if (inputs.size() != 4) throw Error(ErrorKind::Corrupt, "BCJ2 needs four input streams");
  return std::make_unique<Bcj2Decoder>(std::move(inputs), out_size);
}

}  // namespace vortel::sevenz
