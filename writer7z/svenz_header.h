#pragma once
#include <cstdint>
#include <vector>

#include "writer7z/svenz_writer.h"

// The 7z number encoding: 1 to 9 bytes, the first byte's leading one bits counting the bytes
// that follow.
void svenz_write_number(svenz_bytes& out, uint64_t value);
// A bit vector, the first bit in the most significant bit of the first byte.
void svenz_write_bits(svenz_bytes& out, const std::vector<bool>& bits);

void svenz_write_pack_info(const svenz_pack_info& pack, svenz_bytes& out);
void svenz_write_unpack_info(const std::vector<svenz_folder>& folders, svenz_bytes& out);
void svenz_write_substreams_info(const std::vector<svenz_folder>& folders, svenz_bytes& out);

// The archive header before it is compressed.
svenz_bytes svenz_raw_header(const std::vector<svenz_entry>& entries, const svenz_pack_info& pack,
                             const std::vector<svenz_folder>& folders);
