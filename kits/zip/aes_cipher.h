#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// WinZip-style AES: keys from PBKDF2-HMAC-SHA1 (1000 rounds), AES in counter mode with a
// little-endian counter from 1, HMAC-SHA1 over the encrypted data (first 10 bytes kept).
namespace vortel::zip {

inline constexpr size_t kAesVerifierSize = 2;
inline constexpr size_t kAesAuthCodeSize = 10;

// Strength as the AES extra field stores it: 1, 2, 3 for 128, 192, 256-bit keys.
size_t aes_key_size(uint8_t strength);
inline size_t aes_salt_size(uint8_t strength) { return aes_key_size(strength) / 2; }

class AesCipher {
 public:
  // Throws kUnsupportedEncryption for an unknown strength or a salt of the wrong size.
  AesCipher(std::string_view password, std::string_view salt, uint8_t strength);
  ~AesCipher();
  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;

  const std::array<uint8_t, kAesVerifierSize>& verifier() const { return verifier_; }
  void decrypt(uint8_t* data, size_t size);  // authenticates, then decrypts
  void encrypt(uint8_t* data, size_t size);  // encrypts, then authenticates
  std::array<uint8_t, kAesAuthCodeSize> auth_code();

 private:
  void apply_keystream(uint8_t* data, size_t size);
  void refill();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::array<uint8_t, kAesVerifierSize> verifier_{};
};

}  // namespace vortel::zip
