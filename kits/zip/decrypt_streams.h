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
  // Reads whatever data is left unread and checks the code (kAuthenticationFailed).
  void finish();

 private:
  std::unique_ptr<InputStream> source_;
  std::unique_ptr<AesCipher> cipher_;
  uint64_t data_left_ = 0;
  bool verified_ = false;
};

// Above the decompression and the size and CRC checks of an AES member: a decoder stops reading
// at the end of its own stream, so the data after that point (altered bytes, for one) would never
// reach the authentication code. When the contents end, the rest of the data is read and the code
// checked before the end is passed on. Altered data that the layers below notice first (a
// decoder's error, a size or CRC that does not match) is reported as what it is, a failed
// authentication, where the code says so: AE-2 members carry no CRC at all.
class AuthenticatedEndStream : public InputStream {
 public:
  AuthenticatedEndStream(std::unique_ptr<InputStream> decoded, AesDecryptStream& encrypted)
      : decoded_(std::move(decoded)), encrypted_(encrypted) {}
  size_t read(uint8_t* data, size_t size) override;

 private:
  std::unique_ptr<InputStream> decoded_;
  AesDecryptStream& encrypted_;  // owned below `decoded_`
};

}  // namespace vortel::zip
