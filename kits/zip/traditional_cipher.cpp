/*
 * Implements the PKWARE cipher: the password stirs three keys, each output byte comes from the
 * third key, and every plaintext byte stirs them again.
 */
#include "kits/zip/traditional_cipher.h"

#include <zlib.h>

#include "common/secure.h"

namespace vortel::zip {
namespace {

const z_crc_t* crc_table() {
  static const z_crc_t* table = get_crc_table();
  return table;
}

inline uint32_t crc_byte(uint32_t crc, uint8_t b) { return crc_table()[(crc ^ b) & 0xff] ^ (crc >> 8); }

}  // namespace

TraditionalCipher::TraditionalCipher(std::string_view password) : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) update(static_cast<uint8_t>(c));
}

// Wipes the keys, which are derived from the password.
TraditionalCipher::~TraditionalCipher() { vortel::secure_wipe(keys_.data(), sizeof keys_); }

uint8_t TraditionalCipher::keystream_byte() const {
  const uint32_t t = (keys_[2] | 2) & 0xffff;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void TraditionalCipher::update(uint8_t plain) {
  keys_[0] = crc_byte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
  keys_[2] = crc_byte(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

void TraditionalCipher::decrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    data[i] ^= keystream_byte();
    // The keys advance with the recovered plaintext, so decryption must run byte by byte in stream
    // order.
    update(data[i]);
  }
}

void TraditionalCipher::encrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t plain = data[i];
    data[i] ^= keystream_byte();
    // The keys are stirred with the byte from before encryption, matching what decrypt sees.
    update(plain);
  }
}

}  // namespace vortel::zip
