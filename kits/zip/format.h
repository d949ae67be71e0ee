/*
 * Holds the ZIP record signatures, fixed sizes, flag bits and method and extra-field ids, plus the
 * byte-order helpers shared by parsers and writers. LeReader walks a borrowed range and throws
 * kTruncated instead of reading past it. LeWriter appends to a caller's string, and load_u32 reads
 * four bytes with no bounds check.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kits/zip/zip_error.h"

// Record signatures, sizes and field values of the ZIP format, and little-endian access to them.
namespace vortel::zip {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint32_t kDataDescriptorSig = 0x08074b50;
// Shares its value with kDataDescriptorSig, so the value alone cannot tell the two apart.
inline constexpr uint32_t kSplitSig = 0x08074b50;         // first bytes of the first volume of a split set
inline constexpr uint32_t kSingleSegmentSig = 0x30304b50;  // a split write that fit in one volume

inline constexpr size_t kLocalHeaderSize = 30;
// The fixed part of a central record is 4 signature bytes, then six 2-byte, three 4-byte, five
// 2-byte and two 4-byte fields: 46 in all.
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
// The comment length is a 2-byte field, so the end record and its comment fit in the last 22 +
// 65535 bytes.
inline constexpr size_t kMaxCommentSize = 0xFFFF;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodZstd = 93;
inline constexpr uint16_t kMethodAes = 99;

inline constexpr uint16_t kExtraZip64 = 0x0001;
inline constexpr uint16_t kExtraNtfs = 0x000a;
inline constexpr uint16_t kExtraTimestamp = 0x5455;
inline constexpr uint16_t kExtraUnicodePath = 0x7075;
inline constexpr uint16_t kExtraAes = 0x9901;

inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint32_t kDosDirectoryAttr = 0x10;

// Reads little-endian fields from a byte range; any read past the end throws kTruncated, so a
// parser never reads outside what it was given.
class LeReader {
 public:
  LeReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit LeReader(std::string_view bytes) : LeReader(bytes.data(), bytes.size()) {}

  uint8_t u8() { return take(1)[0]; }
  uint16_t u16() {
    const uint8_t* p = take(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t u32() {
    const uint8_t* p = take(4);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  uint64_t u64() {
    // This is read into its own variable because two u32() calls in one expression have no fixed
    // order, and the low half must come first.
    const uint64_t low = u32();
    return low | (static_cast<uint64_t>(u32()) << 32);
  }
  std::string_view bytes(size_t n) { return {reinterpret_cast<const char*>(take(n)), n}; }
  void skip(size_t n) { take(n); }
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* take(size_t n) {
    // Written as size_ - pos_ rather than pos_ + n, so a huge n cannot wrap around; pos_ never
    // passes size_.
    if (n > size_ - pos_) fail(ErrorCode::kTruncated, "record shorter than its fields");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Appends little-endian fields to a byte string.
class LeWriter {
 public:
  explicit LeWriter(std::string& out) : out_(out) {}
  LeWriter& u8(uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  // The low byte goes first: 0x1234 becomes 0x34, 0x12.
  LeWriter& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
  LeWriter& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  LeWriter& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
  LeWriter& bytes(std::string_view b) {
    out_.append(b);
    return *this;
  }

 private:
  // Held by reference, so the string must outlive the writer.
  std::string& out_;
};

// The caller must make sure four bytes are readable at p.
inline uint32_t load_u32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace vortel::zip
