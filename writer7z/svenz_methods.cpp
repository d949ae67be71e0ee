/*
 * Turns LZMA settings and coder configs into what liblzma and the 7z header need, and builds the
 * encoder stages that compress a folder. A level picks a row of settings, svenz_folder_methods
 * narrows each coder to one folder's data, and svenz_coder_properties writes the property bytes
 * for exactly those configs. svenz_make_encoder builds one stage per coder, and svenz_coder_chain
 * stacks them from the sink upward with a measuring link above each one. Data enters the top link
 * and each stage writes its output into the link below; an LZMA stage's finish flushes and then
 * finishes what is below it.
 */
#include "writer7z/svenz_methods.h"

#include <lzma.h>

#include <algorithm>

namespace {

// LZMA2's property byte p stands for the dictionary (2 | (p & 1)) << (p / 2 + 11).
uint64_t lzma2_dict_of(unsigned p) { return uint64_t{2u | (p & 1u)} << (p / 2 + 11); }

constexpr unsigned kLzma2MaxDictByte = 40;  // 0x28 stands for 4 GiB - 1

// Returns the smallest p whose dictionary holds dict_size, stopping at 40. For 8 MiB, p=21 gives
// 3<<21 = 6 MiB, which is too small, and p=22 gives 2<<22 = 8 MiB, so the byte is 22.
uint8_t lzma2_dict_byte(uint32_t dict_size) {
  unsigned p = 0;
  while (p < kLzma2MaxDictByte && lzma2_dict_of(p) < dict_size) ++p;
  return static_cast<uint8_t>(p);
}

// liblzma's form of `options`; false when its preset cannot be read.
bool to_liblzma(const svenz_lzma_options& options, lzma_options_lzma& opt) {
  // Starting from preset 6 gives every field not set below liblzma's own value; a nonzero return
  // means the preset failed.
  if (lzma_lzma_preset(&opt, 6) != 0) return false;
  opt.dict_size = options.dict_size;
  opt.lc = options.lc;
  opt.lp = options.lp;
  opt.pb = options.pb;
  opt.nice_len = options.nice_len;
  opt.depth = options.depth;
  opt.mode = options.mode == svenz_lzma_options::fast ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
  opt.mf = options.match_finder == svenz_lzma_options::hc4 ? LZMA_MF_HC4 : LZMA_MF_BT4;
  opt.ext_flags = 0;  // LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM: no end marker
  return true;
}

}  // namespace

void svenz_lzma_options::for_level(uint32_t level) {
  struct Row {
    uint32_t dict;
    mode_kind mode;
    finder_kind finder;
    uint32_t nice, depth;
  };
  static constexpr Row rows[10] = {
      {256u << 10, fast, hc4, 128, 4}, {1u << 20, fast, hc4, 128, 8},   {2u << 20, fast, hc4, 273, 24},
      {4u << 20, fast, hc4, 273, 48},  {4u << 20, normal, bt4, 16, 0},  {8u << 20, normal, bt4, 32, 0},
      {8u << 20, normal, bt4, 64, 0},  {16u << 20, normal, bt4, 64, 0}, {32u << 20, normal, bt4, 64, 0},
      {64u << 20, normal, bt4, 64, 0},
  };
  if (level > 9) return;
  const Row& row = rows[level];
  dict_size = row.dict;
  // These three are the same for every level; only the row decides the rest.
  lc = 3, lp = 0, pb = 2;
  nice_len = row.nice;
  depth = row.depth;
  mode = row.mode;
  match_finder = row.finder;
}

uint32_t svenz_dict_size_for(uint64_t size) {
  unsigned p = 0;
  while (p < kLzma2MaxDictByte && lzma2_dict_of(p) < size) ++p;
  // If p reaches the cap, no smaller byte holds size, so the largest value is returned. For size
  // 5000, p=0 gives 4096 (too small) and p=1 gives 3<<11 = 6144, which is returned.
  return p == kLzma2MaxDictByte ? UINT32_MAX : static_cast<uint32_t>(lzma2_dict_of(p));
}

uint64_t svenz_lzma2_encoder_memory(const svenz_lzma_options& options) {
  lzma_options_lzma opt{};
  if (!to_liblzma(options, opt)) return UINT64_MAX;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters);
}

const char* svenz_method_config::name() const {
  switch (method) {
    case svenz_method::lzma2: return "LZMA2";
    case svenz_method::lzma: return "LZMA";
    case svenz_method::aes256sha256: return "AES256SHA256";
  }
  return "";
}

svenz_bytes svenz_method_config::id() const {
  switch (method) {
    case svenz_method::lzma2: return {0x21};
    case svenz_method::lzma: return {0x03, 0x01, 0x01};
    case svenz_method::aes256sha256: return {0x06, 0xF1, 0x07, 0x01};
  }
  return {};
}

svenz_bytes svenz_coder_properties(const svenz_method_config& config) {
  if (config.method == svenz_method::aes256sha256) {
    return svenz_aes_properties(std::get<svenz_aes_params>(config.options));
  }
  const auto& lzma = std::get<svenz_lzma_options>(config.options);
  if (config.method == svenz_method::lzma2) return {lzma2_dict_byte(lzma.dict_size)};
  // The first byte packs lc, lp and pb; with 3, 0 and 2 it is (2*5+0)*9+3 = 93. Four little-endian
  // bytes of dict_size follow.
  svenz_bytes props{static_cast<uint8_t>((lzma.pb * 5 + lzma.lp) * 9 + lzma.lc)};
  for (int i = 0; i < 4; ++i) props.push_back(static_cast<uint8_t>(lzma.dict_size >> (8 * i)));
  return props;
}

svenz_status svenz_folder_methods(const std::vector<svenz_method_config>& content, uint64_t data_size,
                                  std::vector<svenz_method_config>& folder) {
  folder.clear();
  folder.reserve(content.size());
  for (const svenz_method_config& config : content) {
    svenz_method_config own = config;
    if (auto* lzma = std::get_if<svenz_lzma_options>(&own.options)) {
      // This only ever shrinks the dictionary, and it applies to raw LZMA as well. A data_size of
      // 0 yields 4096.
      lzma->dict_size = std::min(lzma->dict_size, svenz_dict_size_for(data_size));
    } else if (auto* aes = std::get_if<svenz_aes_params>(&own.options)) {
      // The new IV is derived from the archive's params into the copy; on error the function
      // returns at once and leaves folder holding only the coders already pushed.
      if (auto err = svenz_aes_renew_iv(std::get<svenz_aes_params>(config.options), *aes)) return err;
    }
    folder.push_back(std::move(own));
  }
  return std::nullopt;
}

namespace {

// LZMA2 or raw LZMA through liblzma. Raw LZMA writes no end marker: its length is in the header.
class svenz_lzma_encoder : public svenz_output {
 public:
  // out_ is a fixed 64 KiB buffer; used_ marks how much of it holds output not yet passed to
  // next_.
  explicit svenz_lzma_encoder(svenz_output& next) : next_(next), out_(64 * 1024) {}
  ~svenz_lzma_encoder() override { lzma_end(&strm_); }

  bool init(svenz_method method, const svenz_lzma_options& options) {
    lzma_options_lzma opt{};
    if (!to_liblzma(options, opt)) return false;
    lzma_filter filters[2] = {
        {method == svenz_method::lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1EXT, &opt},
        {LZMA_VLI_UNKNOWN, nullptr},
    };
    return lzma_raw_encoder(&strm_, filters) == LZMA_OK;
  }

  svenz_status write(const uint8_t* data, size_t size) override {
    if (finished_) return svenz_error::io(EIO, "write after the end of the LZMA stream");
    strm_.next_in = data;
    strm_.avail_in = size;
    // Each code() call sends output on once the buffer fills, so liblzma always has room and the
    // loop ends when all input has been taken.
    while (strm_.avail_in > 0) {
      if (auto err = code(LZMA_RUN)) return err;
    }
    return std::nullopt;
  }

  svenz_status finish() override {
    if (!finished_) {
      finished_ = true;
      strm_.next_in = nullptr;
      strm_.avail_in = 0;
      // LZMA_FINISH may need several calls before it returns LZMA_STREAM_END; drain() then passes
      // on the partly filled buffer.
      while (!ended_) {
        if (auto err = code(LZMA_FINISH)) return err;
      }
      if (auto err = drain()) return err;
    }
    return next_.finish();
  }

 private:
  svenz_status code(lzma_action action) {
    strm_.next_out = out_.data() + used_;
    strm_.avail_out = out_.size() - used_;
    const lzma_ret ret = lzma_code(&strm_, action);
    used_ = out_.size() - strm_.avail_out;
    if (ret == LZMA_STREAM_END) {
      ended_ = true;
    } else if (ret != LZMA_OK) {
      return svenz_error::io(ret == LZMA_MEM_ERROR ? ENOMEM : EIO, "LZMA encoder failed");
    }
    // Output goes to next_ only in full 64 KiB pieces, apart from the last one at finish.
    if (used_ == out_.size()) return drain();
    return std::nullopt;
  }

  svenz_status drain() {
    const size_t n = used_;
    used_ = 0;
    return next_.write(out_.data(), n);
  }

  svenz_output& next_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  svenz_bytes out_;
  size_t used_ = 0;
  bool finished_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<svenz_output> svenz_make_encoder(const svenz_method_config& config, svenz_output& next,
                                                 svenz_status& error) {
  if (config.method == svenz_method::aes256sha256) {
    return svenz_make_aes_encoder(std::get<svenz_aes_params>(config.options), next, error);
  }
  auto stage = std::make_unique<svenz_lzma_encoder>(next);
  if (!stage->init(config.method, std::get<svenz_lzma_options>(config.options))) {
    // Every init failure is reported as ENOMEM, whatever liblzma's reason was.
    error = svenz_error::io(ENOMEM, std::string("cannot set up the ") + config.name() + " encoder");
    return nullptr;
  }
  return stage;
}

svenz_status svenz_coder_chain::build(const std::vector<svenz_method_config>& coders, svenz_output& sink) {
  // The flag is true only here and for the topmost link, the two whose CRCs the header comment
  // names.
  packed_ = std::make_unique<svenz_measuring_writer>(sink, true);
  svenz_output* below = packed_.get();
  for (size_t i = 0; i < coders.size(); ++i) {
    svenz_status err;
    auto stage = svenz_make_encoder(coders[i], *below, err);
    // When a stage cannot be built, the stages and links made before it stay in the chain.
    if (!stage) return err;
    const bool data_side = i + 1 == coders.size();
    inputs_.push_back(std::make_unique<svenz_measuring_writer>(*stage, data_side));
    stages_.push_back(std::move(stage));
    below = inputs_.back().get();
  }
  return std::nullopt;
}

std::vector<uint64_t> svenz_coder_chain::unpack_sizes() const {
  std::vector<uint64_t> sizes;
  // Entry i is the count that went into coder i, so the list is in the folder's coder order.
  for (const auto& input : inputs_) sizes.push_back(input->count());
  return sizes;
}
