#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "writer7z/svenz_stream.h"

// Hashing rounds of the key derivation as a power of two: the usual strength of 7z archives.
constexpr uint8_t kSvenzAesCyclesPower = 19;

// A derived AES-256 key, wiped when the last holder lets go of it.
struct svenz_aes_key {
  std::array<uint8_t, 32> bytes{};
  svenz_aes_key() = default;
  svenz_aes_key(const svenz_aes_key&) = delete;
  svenz_aes_key& operator=(const svenz_aes_key&) = delete;
  ~svenz_aes_key();
};

// The AES256SHA256 coder's parameters. The key is derived once per archive from the password
// and the salt; every folder and the header get a copy with an IV of their own, so that equal
// plaintexts never show as equal ciphertexts.
struct svenz_aes_params {
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 16> iv{};
  uint8_t cycles_power = kSvenzAesCyclesPower;
  std::shared_ptr<const svenz_aes_key> key;
};

// Draws the salt and a first IV and derives the key. An empty password gives PasswordRequired;
// a failing random generator or hash gives Other.
svenz_status svenz_aes_options(std::string_view password_utf8, svenz_aes_params& params);

// The same key and salt with a freshly drawn IV.
svenz_status svenz_aes_renew_iv(const svenz_aes_params& params, svenz_aes_params& renewed);

// The 34 property bytes of the coder record: flags and power, sizes, salt, IV.
svenz_bytes svenz_aes_properties(const svenz_aes_params& params);

// AES-256-CBC over `next`; the last partial block is completed with zero bytes at finish (the
// reader knows the real length from the folder's unpack sizes).
std::unique_ptr<svenz_output> svenz_make_aes_encoder(const svenz_aes_params& params, svenz_output& next,
                                                     svenz_status& error);
