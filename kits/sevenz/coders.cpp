/*
 * Maps a coder's method id to the decoder that undoes it and builds that decoder over the coder's
 * input sources. make_decoder looks the id up in a fixed table, checks how many inputs the method
 * takes, and passes the inputs and properties to a per-method factory. Ids missing from the table,
 * and those the table names but does not decode, end in an Unsupported error that names the
 * method. method_name reads the same table for messages and falls back to the id in hex.
 */
#include "kits/sevenz/coders.h"

#include <lzma.h>

#include <algorithm>

#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

// Selects the factory make_decoder calls. Unknown covers both ids missing from the table and table
// rows that are named but not decoded.
enum class Method { Copy, Lzma, Lzma2, Filter, Riscv, Bcj2, Deflate, Bzip2, Aes, Ppmd, Unknown };

// One table row. `id` is compared byte for byte with the coder's method id. The table's sv
// literals keep embedded zero bytes, so the Copy id is one byte long.
struct MethodInfo {
  std::string_view id;
  Method method;
  // liblzma's filter id. It is read only for Method::Filter rows and is 0 elsewhere.
  uint64_t filter_id;
  const char* name;
};

using namespace std::string_view_literals;

// Branch converters and Delta have a short and a long id.
const MethodInfo kMethods[] = {
    {"\x00"sv, Method::Copy, 0, "Copy"},
    {"\x21"sv, Method::Lzma2, 0, "LZMA2"},
    {"\x03\x01\x01"sv, Method::Lzma, 0, "LZMA"},
    {"\x03"sv, Method::Filter, LZMA_FILTER_DELTA, "Delta"},
    {"\x04"sv, Method::Filter, LZMA_FILTER_X86, "BCJ"},
    {"\x03\x03\x01\x03"sv, Method::Filter, LZMA_FILTER_X86, "BCJ"},
    {"\x05"sv, Method::Filter, LZMA_FILTER_POWERPC, "PPC"},
    {"\x03\x03\x02\x05"sv, Method::Filter, LZMA_FILTER_POWERPC, "PPC"},
    {"\x06"sv, Method::Filter, LZMA_FILTER_IA64, "IA64"},
    {"\x03\x03\x04\x01"sv, Method::Filter, LZMA_FILTER_IA64, "IA64"},
    {"\x07"sv, Method::Filter, LZMA_FILTER_ARM, "ARM"},
    {"\x03\x03\x05\x01"sv, Method::Filter, LZMA_FILTER_ARM, "ARM"},
    {"\x08"sv, Method::Filter, LZMA_FILTER_ARMTHUMB, "ARMT"},
    {"\x03\x03\x07\x01"sv, Method::Filter, LZMA_FILTER_ARMTHUMB, "ARMT"},
    {"\x09"sv, Method::Filter, LZMA_FILTER_SPARC, "SPARC"},
    {"\x03\x03\x08\x05"sv, Method::Filter, LZMA_FILTER_SPARC, "SPARC"},
    {"\x0A"sv, Method::Filter, LZMA_FILTER_ARM64, "ARM64"},
    {"\x0B"sv, Method::Riscv, 0, "RISCV"},
    {"\x03\x03\x01\x1B"sv, Method::Bcj2, 0, "BCJ2"},
    {"\x04\x01\x08"sv, Method::Deflate, 0, "Deflate"},
    {"\x04\x02\x02"sv, Method::Bzip2, 0, "BZip2"},
    {"\x06\xF1\x07\x01"sv, Method::Aes, 0, "7zAES"},
    {"\x03\x04\x01"sv, Method::Ppmd, 0, "PPMD"},
    // Known but not decoded: named in the error.
    {"\x04\x01\x09"sv, Method::Unknown, 0, "Deflate64"},
    {"\x02\x03\x02"sv, Method::Unknown, 0, "Swap2"},
    {"\x02\x03\x04"sv, Method::Unknown, 0, "Swap4"},
};

// Linear scan that needs an exact match of length and bytes, so a short id never matches a longer
// one that starts with the same byte. Returns nullptr when the id is absent.
const MethodInfo* find_method(const std::string& id) {
  for (const MethodInfo& m : kMethods) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Copies its input, which must hold at least `out_size` bytes.
class CopyDecoder : public ByteSource {
 public:
  CopyDecoder(SourcePtr input, uint64_t out_size) : input_(std::move(input)), left_(out_size) {}
  // Hands out at most `left_` bytes in total and returns 0 once they are used up. A short read
  // from the input is passed on as it is, but an input that ends before `out_size` bytes is
  // corrupt.
  size_t read(uint8_t* data, size_t size) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
    if (want == 0) return 0;
    const size_t n = input_->read(data, want);
    if (n == 0) throw Error(ErrorKind::Corrupt, "stored data ends early");
    left_ -= n;
    return n;
  }
  // Unless the input says it may pad, one more byte is tried, because the stored stream must end
  // exactly after `out_size` bytes.
  void finish() override {
    if (input_->may_pad()) return;
    uint8_t more = 0;
    if (input_->read(&more, 1) != 0) throw Error(ErrorKind::Corrupt, "data after the end of the payload data");
    input_->finish();
  }

 private:
  SourcePtr input_;
  uint64_t left_;
};

// Writes two uppercase hex digits per byte, high nibble first: bytes 0x06 0xF1 give "06F1".
std::string hex_id(const std::string& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : id) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string method_name(const std::string& method_id) {
  const MethodInfo* m = find_method(method_id);
  return m ? m->name : "method " + hex_id(method_id);
}

// Bcj2 takes four inputs and every other decoded method takes one. The count is checked before
// dispatch, so the factories can use inputs[0] directly. Unknown skips the check and falls through
// the switch to the Unsupported error.
SourcePtr make_decoder(const Coder& coder, std::vector<SourcePtr> inputs, uint64_t out_size, const KeyProvider& keys) {
  const MethodInfo* m = find_method(coder.method_id);
  const Method method = m ? m->method : Method::Unknown;
  const size_t expected_inputs = method == Method::Bcj2 ? 4 : 1;
  if (method != Method::Unknown && inputs.size() != expected_inputs) {
    throw Error(ErrorKind::Corrupt, "wrong number of inputs for " + method_name(coder.method_id));
  }
  switch (method) {
    case Method::Copy: return std::make_unique<CopyDecoder>(std::move(inputs[0]), out_size);
    case Method::Lzma: return make_lzma_decoder(std::move(inputs[0]), coder.properties, out_size);
    case Method::Lzma2: return make_lzma2_decoder(std::move(inputs[0]), coder.properties, out_size);
    case Method::Filter: return make_filter_decoder(std::move(inputs[0]), m->filter_id, coder.properties, out_size);
    case Method::Riscv: return make_riscv_decoder(std::move(inputs[0]), coder.properties, out_size);
    case Method::Bcj2: return make_bcj2_decoder(std::move(inputs), out_size);
    case Method::Deflate: return make_deflate_decoder(std::move(inputs[0]), out_size);
    case Method::Bzip2: return make_bzip2_decoder(std::move(inputs[0]), out_size);
    case Method::Aes: return make_aes_decoder(std::move(inputs[0]), coder.properties, out_size, keys);
    case Method::Ppmd: return make_ppmd_decoder(std::move(inputs[0]), coder.properties, out_size);
    case Method::Unknown: break;
  }
  throw Error(ErrorKind::Unsupported, "unsupported method: " + method_name(coder.method_id));
}

}  // namespace vortel::sevenz
