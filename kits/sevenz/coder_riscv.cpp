// The RISC-V branch converter, which 7zz applies to RISC-V executables. liblzma has it only from
// version 5.6 on, so it is decoded here: JAL targets and AUIPC pairs were turned from relative
// into absolute addresses, and are turned back.
#include <algorithm>
#include <cstring>

#include "kits/sevenz/coders.h"
#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

constexpr size_t kBufferSize = 1 << 16;
// An instruction pair is 8 bytes: fewer at the end of a buffer wait for more input.
constexpr size_t kLookahead = 8;

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24; }
void put_le32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Converts `data[0, size)` back, `position` being the stream offset of data[0]; returns how many
// bytes are final. The rest (less than an instruction pair) needs the bytes that follow.
size_t riscv_decode(uint8_t* data, size_t size, uint32_t position) {
  if (size < kLookahead) return 0;
  const size_t last = size - kLookahead;
  size_t i = 0;
  for (; i <= last; i += 2) {
    uint32_t inst = data[i];
    if (inst == 0xEF) {  // JAL with rd = x1 or x5
      const uint32_t b1 = data[i + 1];
      if ((b1 & 0x0D) != 0) continue;
      const uint32_t b2 = data[i + 2];
      const uint32_t b3 = data[i + 3];
      uint32_t addr = ((b1 & 0xF0) << 13) | (b2 << 9) | (b3 << 1);
      addr -= position + static_cast<uint32_t>(i);
      data[i + 1] = static_cast<uint8_t>((b1 & 0x0F) | ((addr >> 8) & 0xF0));
      data[i + 2] = static_cast<uint8_t>(((addr >> 16) & 0x0F) | ((addr >> 7) & 0x10) | ((addr << 4) & 0xE0));
      data[i + 3] = static_cast<uint8_t>(((addr >> 4) & 0x7F) | ((addr >> 13) & 0x80));
      i += 4 - 2;
    } else if ((inst & 0x7F) == 0x17) {  // AUIPC
      inst = le32(data + i);
      uint32_t inst2;
      if ((inst & 0xE80) != 0) {
        // rd is neither x0 nor x2: a pair only when the next instruction uses rd.
        inst2 = le32(data + i + 4);
        if ((((inst << 8) ^ (inst2 - 3)) & 0xF8003) != 0) {
          i += 6 - 2;
          continue;
        }
        const uint32_t addr = (inst & 0xFFFFF000) + (inst2 >> 20);
        inst = 0x17 | (2 << 7) | (inst2 << 12);
        inst2 = addr;
      } else {
        // rd is x0 or x2: the encoder's marker for a converted pair, the address stored big-endian.
        const uint32_t inst2_rs1 = inst >> 27;
        if (((inst - 0x3117) << 18) >= (inst2_rs1 & 0x1D)) {
          i += 4 - 2;
          continue;
        }
        uint32_t addr = be32(data + i + 4);
        addr -= position + static_cast<uint32_t>(i);
        inst2 = (inst >> 12) | (addr << 20);
        inst = 0x17 | (inst2_rs1 << 7) | ((addr + 0x800) & 0xFFFFF000);
      }
      put_le32(data + i, inst);
      put_le32(data + i + 4, inst2);
      i += 8 - 2;
    }
  }
  return i;
}

class RiscvDecoder : public ByteSource {
 public:
  RiscvDecoder(SourcePtr input, uint32_t start, uint64_t out_size)
      : input_(std::move(input)), position_(start), left_(out_size), buffer_(kBufferSize) {}

  size_t read(uint8_t* data, size_t size) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
    if (want == 0) return 0;
    while (begin_ == final_) {
      if (!refill()) throw Error(ErrorKind::Corrupt, "filtered data ends early");
    }
    const size_t n = std::min(want, final_ - begin_);
    std::memcpy(data, buffer_.data() + begin_, n);
    begin_ += n;
    left_ -= n;
    return n;
  }

 private:
  // Keeps the bytes not yet final, reads more behind them and converts; false at the end.
  bool refill() {
    if (input_done_) return false;
    std::memmove(buffer_.data(), buffer_.data() + final_, end_ - final_);
    end_ -= final_;
    begin_ = final_ = 0;
    const size_t n = input_->read(buffer_.data() + end_, buffer_.size() - end_);
    if (n == 0) {
      // The last few bytes hold no complete instruction pair and stay as they are.
      input_done_ = true;
      final_ = end_;
      return end_ > 0;
    }
    end_ += n;
    final_ = riscv_decode(buffer_.data(), end_, position_);
    position_ += static_cast<uint32_t>(final_);
    return true;
  }

  SourcePtr input_;
  uint32_t position_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // next byte to hand out
  size_t final_ = 0;  // end of the converted bytes
  size_t end_ = 0;    // end of the bytes read
  bool input_done_ = false;
};

}  // namespace

SourcePtr make_riscv_decoder(SourcePtr input, const std::string& properties, uint64_t out_size) {
  uint32_t start = 0;
  if (properties.size() == 4) {
    start = le32(reinterpret_cast<const uint8_t*>(properties.data()));
  } else if (!properties.empty()) {
    throw Error(ErrorKind::Corrupt, "bad RISCV properties");
  }
  return std::make_unique<RiscvDecoder>(std::move(input), start, out_size);
}

}  // namespace vortel::sevenz
