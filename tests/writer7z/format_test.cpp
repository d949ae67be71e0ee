// Byte-level checks of the writer's encodings, coder properties and stages.
#include <gtest/gtest.h>
#include <lzma.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "writer7z/svenz.h"
#include "writer7z/svenz_header.h"

namespace {

// Each int is truncated to its low 8 bits.
svenz_bytes bytes(std::initializer_list<int> values) {
  svenz_bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

svenz_bytes encode_number(uint64_t value) {
  svenz_bytes out;
  svenz_write_number(out, value);
  return out;
}

// The cases trace the variable-length number: the leading one bits of the first byte count the
// extra bytes, which follow little-endian, and the remaining first-byte bits hold the top of the
// value; 300 is 0x12C, so one extra byte, first byte 0x80 | 0x01, then 0x2C. From 2^56 on, the
// first byte is 0xFF and all eight bytes follow.
TEST(SvenzEncoding, Numbers) {
  const struct {
    uint64_t value;
    svenz_bytes encoded;
  } cases[] = {
      {0, bytes({0x00})},
      {0x7F, bytes({0x7F})},
      {0x80, bytes({0x80, 0x80})},
      {300, bytes({0x81, 0x2C})},
      {0x3FFF, bytes({0xBF, 0xFF})},
      {0x4000, bytes({0xC0, 0x00, 0x40})},
      {0x1FFFFF, bytes({0xDF, 0xFF, 0xFF})},
      {0x200000, bytes({0xE0, 0x00, 0x00, 0x20})},
      {uint64_t{1} << 28, bytes({0xF0, 0x00, 0x00, 0x00, 0x10})},
      {(uint64_t{1} << 35) - 1, bytes({0xF7, 0xFF, 0xFF, 0xFF, 0xFF})},
      {uint64_t{1} << 35, bytes({0xF8, 0x00, 0x00, 0x00, 0x00, 0x08})},
      {uint64_t{1} << 42, bytes({0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04})},
      {uint64_t{1} << 49, bytes({0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
      {(uint64_t{1} << 56) - 1, bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {uint64_t{1} << 56, bytes({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01})},
      {UINT64_MAX, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_number(c.value), c.encoded) << c.value;
}

// Bits are packed first bit into the top of each byte and padded with zeros to a whole byte, so
// nine bits take two bytes and no bits take none.
TEST(SvenzEncoding, BitVectors) {
  const struct {
    std::vector<bool> bits;
    svenz_bytes encoded;
  } cases[] = {
      {{}, {}},
      {{true}, bytes({0x80})},
      {{false, true, false}, bytes({0x40})},
      {{true, false, false, false, false, false, false, true, true}, bytes({0x81, 0x80})},
  };
  for (const auto& c : cases) {
    svenz_bytes out;
    svenz_write_bits(out, c.bits);
    EXPECT_EQ(out, c.encoded);
  }
}

TEST(SvenzCoders, PropertyBytesPerLevel) {
  const uint8_t expected[10] = {0x0C, 0x10, 0x12, 0x14, 0x14, 0x16, 0x16, 0x18, 0x1A, 0x1C};
  // Level 10 is included to check it leaves the defaults as they were.
  for (uint32_t level = 0; level <= 10; ++level) {
    svenz_lzma_options options = svenz_lzma_options::defaults();
    options.for_level(level);
    const uint8_t want = level <= 9 ? expected[level] : 0x16;  // level 10 changes nothing
    EXPECT_EQ(svenz_coder_properties(svenz_method_config::lzma2(options)), bytes({want})) << level;
  }
  // The raw LZMA coder carries five property bytes where LZMA2 carries one.
  EXPECT_EQ(svenz_coder_properties(svenz_method_config::lzma(svenz_lzma_options::defaults())),
            bytes({0x5D, 0x00, 0x00, 0x80, 0x00}));
}

TEST(SvenzCoders, SmallDataGetsASmallDictionary) {
  // Sizes up to 4096 get 4096, one byte more rounds up to 6144, and sizes beyond 32 bits clamp to
  // UINT32_MAX.
  EXPECT_EQ(svenz_dict_size_for(0), 4096u);
  EXPECT_EQ(svenz_dict_size_for(4096), 4096u);
  EXPECT_EQ(svenz_dict_size_for(4097), 6144u);
  EXPECT_EQ(svenz_dict_size_for(100000), 131072u);
  EXPECT_EQ(svenz_dict_size_for(uint64_t{5} << 30), UINT32_MAX);

  svenz_lzma_options level9 = svenz_lzma_options::defaults();
  level9.for_level(9);
  const std::vector<svenz_method_config> content{svenz_method_config::lzma2(level9)};
  const struct {
    uint64_t size;
    uint8_t prop;
  } cases[] = {{0, 0x00}, {5000, 0x01}, {1 << 20, 0x10}, {(64 << 20) + 1, 0x1C}, {uint64_t{1} << 40, 0x1C}};
  for (const auto& c : cases) {
    std::vector<svenz_method_config> folder;
    // svenz_folder_methods returns an error value that is empty on success.
    ASSERT_FALSE(svenz_folder_methods(content, c.size, folder));
    EXPECT_EQ(svenz_coder_properties(folder[0]), bytes({c.prop})) << c.size;
  }
}

// Each byte is followed by a space, so the expected strings end with one.
std::string hex(const svenz_bytes& data) {
  std::string out;
  char buf[4];
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  return out;
}

TEST(SvenzHeader, EmptyArchiveHeader) {
  EXPECT_EQ(hex(svenz_raw_header({}, {}, {})), "01 04 08 0D 00 00 05 00 11 01 00 00 00 ");
}

TEST(SvenzHeader, EntryCountAndEmptyStreams) {
  std::vector<svenz_entry> entries(300);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "f" + std::to_string(i);
    entries[i].has_stream = i != 1;
    entries[i].is_directory = i == 1;
  }
  // The EmptyStream vector holds one bit per entry: 300 bits take 38 bytes (0x26), and entry 1,
  // the folder, is the second bit from the top, 0x40.
  const svenz_bytes raw = svenz_raw_header(entries, {}, {});
  // After the streams info: FilesInfo, 300 as a number, then EmptyStream with bit 1 set.
  const svenz_bytes files_info = bytes({0x05, 0x81, 0x2C, 0x0E, 0x26, 0x40});
  EXPECT_NE(std::search(raw.begin(), raw.end(), files_info.begin(), files_info.end()), raw.end()) << hex(raw);
}

TEST(SvenzHeader, PackInfoLeavesOutZeroCrcs) {
  svenz_pack_info pack;
  pack.sizes = {1, 2, 3};
  pack.crcs = {0x11223344, 0, 0x55667788};
  svenz_bytes out;
  svenz_write_pack_info(pack, out);
  // After 0A, the 00 says not every CRC is present and A0 is the bit vector 1,0,1 padded, so only
  // the two non-zero CRCs follow, little-endian.
  EXPECT_EQ(hex(out), "06 00 03 09 01 02 03 0A 00 A0 44 33 22 11 88 77 66 55 00 ");
}

// The record after the header of an archive without entries and without a password.
TEST(SvenzHeader, EmptyArchiveFile) {
  vortel::test::TempDir dir;
  const std::string path = dir / "empty.7z";
  svenz_context* ctx = svenz_create(path.c_str(), 9, nullptr);
  ASSERT_EQ(svenz_write(ctx, [](uint64_t, uint64_t, const char*, void*) { return true; }, nullptr), 0);
  svenz_free(ctx);
  const std::string file = vortel::test::read_file(path);
  ASSERT_GT(file.size(), 32u);
  EXPECT_EQ(file.substr(0, 8), std::string("7z\xBC\xAF\x27\x1C\x00\x02", 8));
  // Reads eight bytes little-endian: the loop starts at the last byte so it ends up highest.
  const auto u64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(file[at + i]);
    return v;
  };
  // The start header holds the next header's offset at byte 12 and its size at byte 20, the offset
  // counted from the end of the 32-byte start header.
  const uint64_t offset = u64(12), size = u64(20);
  // The header record must end the file exactly, with nothing after it.
  ASSERT_EQ(32 + offset + size, file.size());
  const svenz_bytes record(file.begin() + 32 + offset, file.end());
  const std::string text = hex(record);
  // 17 06 00 01 09 [H] 0A 01 [CRC] 00, then one LZMA coder over the 16-byte raw header.
  EXPECT_EQ(text.substr(0, 15), "17 06 00 01 09 ");
  EXPECT_NE(text.find("00 07 0B 01 00 01 23 03 01 01 05 5D 00 00 80 00 0C 0D 0A 01 "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 18), "00 08 0D 01 00 00 ");
}

// Runs data through one stage, written in the given pieces, and finishes it.
svenz_bytes run_stage(const svenz_method_config& config, const std::string& data, const std::vector<size_t>& pieces) {
  // The pieces are written back to back and must add up to the data's size; write and finish
  // return an error that is empty on success.
  svenz_memory_sink sink;
  svenz_status error;
  auto stage = svenz_make_encoder(config, sink, error);
  EXPECT_TRUE(stage) << (error ? error->text() : "");
  if (!stage) return {};
  size_t at = 0;
  for (size_t piece : pieces) {
    EXPECT_FALSE(stage->write(reinterpret_cast<const uint8_t*>(data.data()) + at, piece));
    at += piece;
  }
  EXPECT_EQ(at, data.size());
  EXPECT_FALSE(stage->finish());
  return sink.bytes;
}

svenz_aes_params fixed_aes_params() {
  svenz_aes_params params;
  auto key = std::make_shared<svenz_aes_key>();
  // A fixed key and IV make the stage's output comparable with OpenSSL's, with no key derivation.
  for (size_t i = 0; i < key->bytes.size(); ++i) key->bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < params.iv.size(); ++i) params.iv[i] = static_cast<uint8_t>(0xA0 + i);
  params.key = key;
  return params;
}

// OpenSSL in one call over the data completed with zero bytes to whole blocks.
svenz_bytes openssl_cbc(const svenz_aes_params& params, std::string data) {
  // Rounds up to whole 16-byte blocks with zeros, e.g. 17 bytes to 32; padding is turned off below
  // so no extra block is added, and the spare 16 bytes give the final call room.
  data.resize((data.size() + 15) / 16 * 16, '\0');
  svenz_bytes out(data.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, params.key->bytes.data(), params.iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

TEST(SvenzAes, BuffersPartialBlocks) {
  const svenz_method_config aes = svenz_method_config::aes256sha256(fixed_aes_params());
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 31 + i / 7);
  const struct {
    size_t length;
    std::vector<size_t> pieces;
    size_t blocks;
  } cases[] = {
      {0, {}, 0},           {15, {15}, 1},       {16, {16}, 1},          {17, {17}, 2},
      {16, {5, 11}, 1},     {5, {5}, 1},         {33, {1, 1, 30, 1}, 3},  {200000, {3, 99997, 100000}, 12500},
  };
  // Pieces such as 5 then 11 split a block across write calls, so the stage must buffer partial
  // blocks and still match one OpenSSL call; 200000 bytes make 200000 / 16 = 12500 blocks, and an
  // empty input makes none.
  for (const auto& c : cases) {
    const std::string input = data.substr(0, c.length);
    const svenz_bytes out = run_stage(aes, input, c.pieces);
    EXPECT_EQ(out.size(), c.blocks * 16) << c.length;
    EXPECT_EQ(out, openssl_cbc(std::get<svenz_aes_params>(aes.options), input)) << c.length;
  }
}

TEST(SvenzAes, KeyDerivedOncePerArchiveWithFreshIvs) {
  // "pä😀" as UTF-16LE: the emoji is a surrogate pair.
  const std::string password = "p\xC3\xA4\xF0\x9F\x98\x80";
  const std::string utf16("p\0\xE4\0\x3D\xD8\x00\xDE", 8);
  svenz_aes_params params;
  ASSERT_FALSE(svenz_aes_options(password, params));
  ASSERT_TRUE(params.key);

  // The key by the plain definition: SHA-256 over 2^19 rounds of salt, password, counter.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  // Runs all 2^19 = 524288 rounds, with the counter as eight little-endian bytes.
  for (uint64_t round = 0; round < (uint64_t{1} << 19); ++round) {
    uint8_t counter[8];
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(round >> (8 * i));
    EVP_DigestUpdate(md, params.salt.data(), params.salt.size());
    EVP_DigestUpdate(md, utf16.data(), utf16.size());
    EVP_DigestUpdate(md, counter, sizeof counter);
  }
  uint8_t expected[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, expected, &length);
  EVP_MD_CTX_free(md);
  EXPECT_TRUE(std::equal(params.key->bytes.begin(), params.key->bytes.end(), expected));

  const svenz_bytes props = svenz_aes_properties(params);
  // 34 bytes: two leading bytes, then the 16-byte salt at offset 2 and the 16-byte IV at offset
  // 18.
  ASSERT_EQ(props.size(), 34u);
  EXPECT_EQ(props[0], 0xD3) << "salt and IV follow, 2^19 rounds";
  EXPECT_EQ(props[1], 0xFF);
  EXPECT_TRUE(std::equal(params.salt.begin(), params.salt.end(), props.begin() + 2));
  EXPECT_TRUE(std::equal(params.iv.begin(), params.iv.end(), props.begin() + 18));

  // Two folders: the same key and salt, different IVs, so equal data encrypts differently.
  const std::vector<svenz_method_config> content{svenz_method_config::aes256sha256(params)};
  std::vector<svenz_method_config> first, second;
  ASSERT_FALSE(svenz_folder_methods(content, 100, first));
  ASSERT_FALSE(svenz_folder_methods(content, 100, second));
  const auto& a = std::get<svenz_aes_params>(first[0].options);
  const auto& b = std::get<svenz_aes_params>(second[0].options);
  // Comparing the shared pointers shows both folders reuse the one derived key rather than
  // deriving it again.
  EXPECT_EQ(a.key, params.key);
  EXPECT_EQ(a.salt, b.salt);
  EXPECT_NE(a.iv, b.iv);
  EXPECT_NE(run_stage(first[0], std::string(32, 'x'), {32}), run_stage(second[0], std::string(32, 'x'), {32}));

  svenz_aes_params none;
  // An empty password is refused with PasswordRequired rather than deriving a key from it.
  const auto error = svenz_aes_options("", none);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, svenz_error_kind::PasswordRequired);
}

TEST(SvenzCoders, LzmaStreams) {
  svenz_lzma_options level9 = svenz_lzma_options::defaults();
  level9.for_level(9);
  // An empty input to LZMA2 still produces one byte.
  EXPECT_EQ(run_stage(svenz_method_config::lzma2(level9), "", {}), bytes({0x00}));

  // The header's raw LZMA has no end marker: a strict decoder that knows the size accepts it.
  std::string data;
  for (int i = 0; i < 50000; ++i) data += "entry " + std::to_string(i % 977) + "\n";
  const svenz_bytes packed =
      run_stage(svenz_method_config::lzma(svenz_lzma_options::defaults()), data, {1, data.size() - 1});
  lzma_options_lzma opt{};
  // The preset supplies the literal and position settings the raw decoder uses, since a raw stream
  // carries none; they must match what the encoder's defaults wrote.
  lzma_lzma_preset(&opt, 6);
  // With ext_flags 0 the decoder is given the exact size and accepts no end marker, so it stops
  // after exactly data.size() bytes.
  opt.ext_flags = 0;
  opt.ext_size_low = static_cast<uint32_t>(data.size());
  opt.ext_size_high = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  ASSERT_EQ(lzma_raw_decoder(&strm, filters), LZMA_OK);
  // The 16 spare bytes let any output beyond the expected size show up in total_out.
  std::string out(data.size() + 16, '\0');
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  strm.next_out = reinterpret_cast<uint8_t*>(out.data());
  strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(strm.total_out, data.size());
  // All packed input consumed means nothing was written after the compressed data.
  EXPECT_EQ(strm.avail_in, 0u);
  lzma_end(&strm);
  out.resize(data.size());
  EXPECT_EQ(out, data);
}

}  // namespace
