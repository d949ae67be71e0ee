#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "kits/zip/aes_cipher.h"
#include "kits/zip/streams.h"
#include "kits/zip/traditional_cipher.h"

// Decryption layers: they read a member's encrypted bytes and give its compressed bytes.
namespace vortel::zip {

// Reads and checks the 12-byte header at construction: kWrongPassword when its last byte is not
// `check_byte`.
class TraditionalDecryptStream : public InputStream {
 public:
  TraditionalDecryptStream(std::unique_ptr<InputStream> source, std::string_view password, uint8_t check_byte);
  size_t read(uint8_t* data, size_t size) override;

 private:
  std::unique_ptr<InputStream> source_;
  TraditionalCipher cipher_;
};

// `source` holds salt, verifier, data and authentication code (`length` bytes in all). The
// verifier is checked at construction (kWrongPassword), the code at the end of the data
// (kAuthenticationFailed).
class AesDecryptStream : public InputStream {
 public:
  AesDecryptStream(std::unique_ptr<InputStream> source, uint64_t length, std::string_view password, uint8_t strength);
  size_t read(uint8_t* data, size_t size) override;

 private:
  std::unique_ptr<InputStream> source_;
  std::unique_ptr<AesCipher> cipher_;
  uint64_t data_left_ = 0;
  bool verified_ = false;
};

}  // namespace vortel::zip
