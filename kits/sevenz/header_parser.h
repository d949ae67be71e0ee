#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kits/sevenz/archive_model.h"

namespace vortel::sevenz {

// Property ids of the header records.
enum PropertyId : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

struct ParsedHeader {
  StreamsInfo streams;
  std::vector<Item> items;
};

// Bounds-checked reading of header bytes; every failure throws a Corrupt error.
class HeaderCursor {
 public:
  explicit HeaderCursor(std::string_view data) : data_(data) {}
  uint8_t byte();
  uint64_t number();  // the header's variable-length number
  uint32_t u32();
  uint64_t u64();
  std::string_view bytes(uint64_t count);
  size_t remaining() const { return data_.size() - pos_; }
  // A count of records that each take at least one byte of what is left.
  uint64_t count_bounded_by_remaining();

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Parses streams info (pack info, coders info, substreams info) up to and including its kEnd.
StreamsInfo parse_streams_info(HeaderCursor& cursor);

// Parses a plain header, starting after its kHeader byte.
ParsedHeader parse_header(HeaderCursor& cursor);

// Fills pack_offsets and the folders' first pack stream; checks that every packed stream lies
// inside an input of `input_size` bytes.
void resolve_pack_layout(StreamsInfo& streams, uint64_t input_size);

}  // namespace vortel::sevenz
