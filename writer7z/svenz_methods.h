#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "writer7z/svenz_aes.h"
#include "writer7z/svenz_stream.h"

// LZMA settings: what a compression level stands for.
struct svenz_lzma_options {
  enum mode_kind : uint8_t { fast = 0, normal = 1 };
  enum finder_kind : uint8_t { hc4 = 0, bt4 = 1 };

  uint32_t dict_size = 8u << 20;
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t nice_len = 64;
  uint32_t depth = 0;  // 0: the match finder's own limit
  mode_kind mode = normal;
  finder_kind match_finder = bt4;

  static svenz_lzma_options defaults() { return {}; }
  // Sets the row of `level` (0-9); a level above 9 leaves the options as they are.
  void for_level(uint32_t level);
};

// The smallest dictionary size that an LZMA2 property byte can express and that holds `size`
// bytes (the series 4 KiB, 6 KiB, 8 KiB, 12 KiB, ... of 2^n and 3 x 2^n).
uint32_t svenz_dict_size_for(uint64_t size);

// What liblzma needs for an LZMA2 encoder with these settings; UINT64_MAX when it cannot say.
uint64_t svenz_lzma2_encoder_memory(const svenz_lzma_options& options);

enum class svenz_method { lzma2, lzma, aes256sha256 };

// One coder of a folder's chain: the method and its settings.
struct svenz_method_config {
  svenz_method method = svenz_method::lzma2;
  std::variant<svenz_lzma_options, svenz_aes_params> options;

  static svenz_method_config lzma2(const svenz_lzma_options& options) { return {svenz_method::lzma2, options}; }
  static svenz_method_config lzma(const svenz_lzma_options& options) { return {svenz_method::lzma, options}; }
  static svenz_method_config aes256sha256(const svenz_aes_params& params) {
    return {svenz_method::aes256sha256, params};
  }

  const char* name() const;
  svenz_bytes id() const;
};

// The property bytes of the coder record.
svenz_bytes svenz_coder_properties(const svenz_method_config& config);

// The coder list of one folder made from the archive's list: the LZMA2 dictionary shrunk to what
// `data_size` bytes can use (a small file must not set up a large dictionary) and a fresh IV for
// AES. The result's property bytes describe exactly the stages that svenz_make_encoder builds.
svenz_status svenz_folder_methods(const std::vector<svenz_method_config>& content, uint64_t data_size,
                                  std::vector<svenz_method_config>& folder);

// A coder stage writing into `next`, or null with `error` set.
std::unique_ptr<svenz_output> svenz_make_encoder(const svenz_method_config& config, svenz_output& next,
                                                 svenz_status& error);

// A chain of coder stages over `sink`, built as a folder's list says: coder 0 writes into the
// sink and data enters through the last coder. Measuring links count what goes into every coder
// (the folder's unpack sizes), the data's CRC on top and the packed CRC next to the sink.
class svenz_coder_chain {
 public:
  svenz_status build(const std::vector<svenz_method_config>& coders, svenz_output& sink);

  // Write here, then finish; without coders that is the measuring link next to the sink.
  svenz_measuring_writer& data() { return inputs_.empty() ? *packed_ : *inputs_.back(); }
  const svenz_measuring_writer& packed() const { return *packed_; }
  std::vector<uint64_t> unpack_sizes() const;

 private:
  std::unique_ptr<svenz_measuring_writer> packed_;
  std::vector<std::unique_ptr<svenz_output>> stages_;
  std::vector<std::unique_ptr<svenz_measuring_writer>> inputs_;
};
