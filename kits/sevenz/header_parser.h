#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/sevenz_property_ids.h"
#include "kits/sevenz/archive_model.h"

namespace vortel::sevenz {

using PropertyId = sevenz_format::PropertyId;
using enum sevenz_format::PropertyId;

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
