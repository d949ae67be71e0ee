// 7zAES: AES-256-CBC with a key derived from the password.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "common/secure.h"
#include "kits/sevenz/coders.h"
#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

// Input is read in slices of at most kBufferSize minus the carried bytes, so carry plus new bytes
// never exceeds kBufferSize and the decrypted output always fits plain_ once it is resized to
// kBufferSize; the extra 16 bytes of buffer_ are never filled.
constexpr size_t kBufferSize = 1 << 20;

// Decrypts the input block by block and hands out at most out_size plaintext bytes, so any block
// padding past that size is decrypted but never returned.
class AesDecoder : public ByteSource {
 public:
  AesDecoder(SourcePtr input, const SevenZipAesKey& key, const uint8_t (&iv)[16], uint64_t out_size)
      : input_(std::move(input)), left_(out_size), buffer_(kBufferSize + 16), ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr || EVP_DecryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1) {
      throw Error(ErrorKind::Io, "cannot start AES");
    }
    // With padding off, EVP returns every whole block at once; with it on, it would hold back the
    // last block and later try to strip a padding trailer that 7zAES does not write.
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~AesDecoder() override {
    EVP_CIPHER_CTX_free(ctx_);
    secure_wipe(buffer_.data(), buffer_.size());
  }

  // The last block can run up to 15 bytes past the folder's declared size, so a decoder reading
  // this output must not treat those bytes as data after its end.
  bool may_pad() const override { return true; }

  size_t read(uint8_t* data, size_t size) override {
    while (true) {
      if (pending_pos_ < pending_end_) {
        // left_ bounds the copy: with out_size 20, two blocks (32 bytes) are decrypted and the
        // last 12 are left in plain_ when left_ reaches 0.
        const size_t n = static_cast<size_t>(std::min<uint64_t>({size, pending_end_ - pending_pos_, left_}));
        std::memcpy(data, plain_.data() + pending_pos_, n);
        pending_pos_ += n;
        left_ -= n;
        return n;
      }
      if (left_ == 0) return 0;
      // Decrypt whole blocks; a partial block waits at the front of the buffer.
      const size_t n = input_->read(buffer_.data() + carry_, kBufferSize - carry_);
      // The input ended before out_size plaintext bytes were produced.
      if (n == 0) throw Error(ErrorKind::Corrupt, "encrypted data ends early");
      const size_t total = carry_ + n;
      // Only multiples of 16 go to EVP: with carry 5 and 32 new bytes, total 37 gives whole 32 and
      // carry 5, which moves to the front for the next read.
      const size_t whole = total - total % 16;
      plain_.resize(kBufferSize);
      int out_len = 0;
      // When carry plus new bytes is under 16, nothing is decrypted, out_len stays 0 and the loop
      // reads more input.
      if (whole > 0 && EVP_DecryptUpdate(ctx_, plain_.data(), &out_len, buffer_.data(), static_cast<int>(whole)) != 1) {
        throw Error(ErrorKind::Corrupt, "AES decryption failed");
      }
      carry_ = total - whole;
      std::memmove(buffer_.data(), buffer_.data() + whole, carry_);
      pending_pos_ = 0;
      pending_end_ = static_cast<size_t>(out_len);
    }
  }

 private:
  SourcePtr input_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> plain_;
  size_t carry_ = 0;
  size_t pending_pos_ = 0;
  size_t pending_end_ = 0;
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace

SourcePtr make_aes_decoder(SourcePtr input, const std::string& properties, uint64_t out_size, const KeyProvider& keys) {
  // Byte 0: cycles power in the low 6 bits, and the low bits of the salt and IV sizes;
  // byte 1: the rest of the salt size (high nibble) and IV size (low nibble).
  const auto* p = reinterpret_cast<const uint8_t*>(properties.data());
  if (properties.empty()) throw Error(ErrorKind::Corrupt, "bad AES properties");
  const unsigned power = p[0] & 0x3F;
  size_t salt_size = 0;
  size_t iv_size = 0;
  size_t pos = 1;
  // The top two bits of byte 0 say whether byte 1 follows; without them salt and IV are empty.
  // With bytes 0x93 0x0F: power 19, salt 1 + 0 = 1 byte, IV 0 + 15 = 15 bytes, and the properties
  // must be 2 + 1 + 15 = 18 bytes long.
  if (p[0] & 0xC0) {
    if (properties.size() < 2) throw Error(ErrorKind::Corrupt, "bad AES properties");
    salt_size = ((p[0] >> 7) & 1) + (p[1] >> 4);
    iv_size = ((p[0] >> 6) & 1) + (p[1] & 0x0F);
    pos = 2;
  }
  // The exact length keeps both slices inside the string; each size is at most 16, so the IV copy
  // fits iv.
  if (properties.size() != pos + salt_size + iv_size) throw Error(ErrorKind::Corrupt, "bad AES properties");
  const std::string_view salt(properties.data() + pos, salt_size);
  uint8_t iv[16] = {};
  std::memcpy(iv, properties.data() + pos + salt_size, iv_size);
  // The provider turns the password, salt and cycles power into the key; the constructor hands it
  // to the EVP context before the local copy is wiped.
  SevenZipAesKey key = keys(salt, power);
  auto decoder = std::make_unique<AesDecoder>(std::move(input), key, iv, out_size);
  secure_wipe(key.data(), key.size());
  return decoder;
}

}  // namespace vortel::sevenz
