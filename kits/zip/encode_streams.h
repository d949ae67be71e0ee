#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "kits/zip/aes_cipher.h"
#include "kits/zip/streams.h"
#include "kits/zip/traditional_cipher.h"

// Writing layers: compression and encryption of a new member's data, each passing its output
// to the layer below.
namespace vortel::zip {

class FinishingStream : public OutputStream {
 public:
  // Writes what the layer still holds; the layer below is finished by its owner.
  virtual void finish() = 0;
};

// Level -1 is the codec's default. kUnsupportedMethod for methods we do not write.
std::unique_ptr<FinishingStream> make_encoder(uint16_t method, int level, OutputStream& sink);
bool can_encode(uint16_t method);

// Writes the 12-byte header (random bytes and `check_byte`) first.
class TraditionalEncryptStream : public FinishingStream {
 public:
  TraditionalEncryptStream(OutputStream& sink, std::string_view password, uint8_t check_byte);
  void write(const uint8_t* data, size_t size) override;
  void finish() override {}
  static constexpr size_t kOverhead = kTraditionalHeaderSize;

 private:
  OutputStream& sink_;
  TraditionalCipher cipher_;
  std::unique_ptr<uint8_t[]> buffer_;
};

// Writes a random salt and the password verifier first and the authentication code at the end.
class AesEncryptStream : public FinishingStream {
 public:
  AesEncryptStream(OutputStream& sink, std::string_view password, uint8_t strength);
  void write(const uint8_t* data, size_t size) override;
  void finish() override;
  static size_t overhead(uint8_t strength) { return aes_salt_size(strength) + kAesVerifierSize + kAesAuthCodeSize; }

 private:
  OutputStream& sink_;
  std::unique_ptr<AesCipher> cipher_;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace vortel::zip
