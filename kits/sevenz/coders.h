#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sevenz_aes_key.h"
#include "kits/sevenz/archive_model.h"
#include "kits/sevenz/byte_source.h"

namespace vortel::sevenz {

// Largest LZMA dictionary accepted: a hostile header must not make us allocate more.
constexpr uint64_t kMaxDictionarySize = 1536ull << 20;

// Gives the AES key for a salt and cycles power; throws NeedPassword when there is no password.
using KeyProvider = std::function<SevenZipAesKey(std::string_view salt, unsigned power)>;

// A decoder for `coder` reading `inputs` (one per coder input, in order) and producing
// `out_size` bytes. Throws Unsupported for a method this kit does not decode.
SourcePtr make_decoder(const Coder& coder, std::vector<SourcePtr> inputs, uint64_t out_size, const KeyProvider& keys);

// The method's readable name, for messages.
std::string method_name(const std::string& method_id);

// Per-method factories, one file each.
SourcePtr make_lzma_decoder(SourcePtr input, const std::string& properties, uint64_t out_size);
SourcePtr make_lzma2_decoder(SourcePtr input, const std::string& properties, uint64_t out_size);
// Branch converters and Delta; `filter_id` is liblzma's id for the filter.
SourcePtr make_filter_decoder(SourcePtr input, uint64_t filter_id, const std::string& properties, uint64_t out_size);
SourcePtr make_riscv_decoder(SourcePtr input, const std::string& properties, uint64_t out_size);
SourcePtr make_deflate_decoder(SourcePtr input, uint64_t out_size);
SourcePtr make_bzip2_decoder(SourcePtr input, uint64_t out_size);
SourcePtr make_aes_decoder(SourcePtr input, const std::string& properties, uint64_t out_size, const KeyProvider& keys);
SourcePtr make_ppmd_decoder(SourcePtr input, const std::string& properties, uint64_t out_size);
SourcePtr make_bcj2_decoder(std::vector<SourcePtr> inputs, uint64_t out_size);

}  // namespace vortel::sevenz
