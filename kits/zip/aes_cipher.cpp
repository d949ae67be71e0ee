/*
 * Implements password-based AES in counter mode with HMAC authentication. The constructor derives
 * the cipher key, the HMAC key and a two-byte verifier from the password with PBKDF2. refill
 * encrypts a batch of counter blocks in ECB mode to make keystream, and apply_keystream XORs that
 * keystream into the data. decrypt feeds the HMAC before the XOR and encrypt after it, so the MAC
 * covers the encrypted bytes in both directions; auth_code finishes the MAC.
 */
#include "kits/zip/aes_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <vector>

#include "common/secure.h"
#include "kits/zip/zip_error.h"

namespace vortel::zip {
namespace {

constexpr int kPbkdf2Rounds = 1000;
constexpr size_t kKeystreamBlocks = 4096;  // 64 KiB of keystream per refill

}  // namespace

size_t aes_key_size(uint8_t strength) {
  switch (strength) {
    case 1: return 16;
    case 2: return 24;
    case 3: return 32;
    default: fail(ErrorCode::kUnsupportedEncryption, "unknown AES strength");
  }
}

struct AesCipher::Impl {
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* mac_ctx = nullptr;
  std::array<uint8_t, 16> counter{};
  std::vector<uint8_t> counters = std::vector<uint8_t>(kKeystreamBlocks * 16);
  std::vector<uint8_t> keystream = std::vector<uint8_t>(kKeystreamBlocks * 16);
  size_t used = 0;  // bytes of `keystream` already applied

  ~Impl() {
    EVP_CIPHER_CTX_free(cipher);
    EVP_MAC_CTX_free(mac_ctx);
    EVP_MAC_free(mac);
    vortel::secure_wipe(keystream.data(), keystream.size());
  }
};

AesCipher::AesCipher(std::string_view password, std::string_view salt, uint8_t strength) : impl_(new Impl) {
  const size_t key_size = aes_key_size(strength);
  if (salt.size() != aes_salt_size(strength)) fail(ErrorCode::kUnsupportedEncryption, "AES salt size");
  // The PBKDF2 output is split in order: AES key, then HMAC key of the same size, then the
  // verifier. For strength 3 that is 32 + 32 + 2 = 66 bytes.
  std::vector<uint8_t> derived(2 * key_size + kAesVerifierSize);
  const bool derived_ok =
      PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             kPbkdf2Rounds, static_cast<int>(derived.size()), derived.data()) == 1;
  const EVP_CIPHER* type = key_size == 16 ? EVP_aes_128_ecb() : key_size == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  impl_->cipher = EVP_CIPHER_CTX_new();
  impl_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  impl_->mac_ctx = impl_->mac ? EVP_MAC_CTX_new(impl_->mac) : nullptr;
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  const bool ok = derived_ok && impl_->cipher && impl_->mac_ctx &&
                  EVP_EncryptInit_ex(impl_->cipher, type, nullptr, derived.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(impl_->cipher, 0) == 1 &&
                  EVP_MAC_init(impl_->mac_ctx, derived.data() + key_size, key_size, params) == 1;
  // The verifier is taken before the wipe, and the throw comes only after it, so the derived key
  // bytes are cleared on the failing path too.
  verifier_ = {derived[2 * key_size], derived[2 * key_size + 1]};
  vortel::secure_wipe(derived.data(), derived.size());
  if (!ok) fail(ErrorCode::kUnsupportedEncryption, "AES set-up failed");
  // Marking the keystream as used up makes the first apply_keystream call refill, so the first
  // block is encrypted from counter 1.
  impl_->used = impl_->keystream.size();
}

AesCipher::~AesCipher() = default;

void AesCipher::refill() {
  Impl& s = *impl_;
  for (size_t b = 0; b < kKeystreamBlocks; ++b) {
    // Little-endian counter, starting at 1.
    for (uint8_t& byte : s.counter) {
      // The increment carries upward only when a byte wraps to 0. For example, FF 00 … becomes 00
      // 01 ….
      if (++byte != 0) break;
    }
    std::copy(s.counter.begin(), s.counter.end(), s.counters.begin() + static_cast<long>(b * 16));
  }
  int out_len = 0;
  // Without padding, ECB turns each 16-byte counter block into exactly one keystream block of the
  // same size.
  if (EVP_EncryptUpdate(s.cipher, s.keystream.data(), &out_len, s.counters.data(),
                        static_cast<int>(s.counters.size())) != 1) {
    fail(ErrorCode::kUnsupportedEncryption, "AES failed");
  }
  s.used = 0;
}

void AesCipher::apply_keystream(uint8_t* data, size_t size) {
  Impl& s = *impl_;
  while (size > 0) {
    if (s.used == s.keystream.size()) refill();
    // Data may end in the middle of a block. The rest of the keystream stays for the next call, so
    // several calls give the same result as one call over all the data.
    const size_t n = std::min(size, s.keystream.size() - s.used);
    const uint8_t* k = s.keystream.data() + s.used;
    for (size_t i = 0; i < n; ++i) data[i] ^= k[i];
    data += n;
    size -= n;
    s.used += n;
  }
}

void AesCipher::decrypt(uint8_t* data, size_t size) {
  if (EVP_MAC_update(impl_->mac_ctx, data, size) != 1) fail(ErrorCode::kUnsupportedEncryption, "HMAC failed");
  apply_keystream(data, size);
}

void AesCipher::encrypt(uint8_t* data, size_t size) {
  apply_keystream(data, size);
  if (EVP_MAC_update(impl_->mac_ctx, data, size) != 1) fail(ErrorCode::kUnsupportedEncryption, "HMAC failed");
}

std::array<uint8_t, kAesAuthCodeSize> AesCipher::auth_code() {
  std::array<uint8_t, 20> full{};
  size_t len = 0;
  // HMAC-SHA1 yields 20 bytes; only the first kAesAuthCodeSize are returned.
  if (EVP_MAC_final(impl_->mac_ctx, full.data(), &len, full.size()) != 1 || len != full.size()) {
    fail(ErrorCode::kUnsupportedEncryption, "HMAC failed");
  }
  std::array<uint8_t, kAesAuthCodeSize> code{};
  std::copy(full.begin(), full.begin() + kAesAuthCodeSize, code.begin());
  return code;
}

}  // namespace vortel::zip
