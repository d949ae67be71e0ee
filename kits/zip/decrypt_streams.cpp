/*
 * Undoes a member's encryption between the stored bytes and the decoder. The traditional layer
 * checks a one-byte password check and decrypts in place. The AES layer checks the verifier,
 * limits reads to the data and then checks the authentication code that follows it.
 * AuthenticatedEndStream sits above the decoder and makes that check run before the end of the
 * member, or a data error, is reported.
 */
#include "kits/zip/decrypt_streams.h"

#include <algorithm>
#include <array>
#include <string>

#include "kits/zip/zip_error.h"

namespace vortel::zip {

TraditionalDecryptStream::TraditionalDecryptStream(std::unique_ptr<InputStream> source, std::string_view password,
                                                   uint8_t check_byte)
    : source_(std::move(source)), cipher_(password) {
  std::array<uint8_t, kTraditionalHeaderSize> header{};
  if (read_fully(*source_, header.data(), header.size()) != header.size()) fail(ErrorCode::kTruncated);
  // The header goes through the cipher first, so the cipher state has moved past it before the
  // first data byte.
  cipher_.decrypt(header.data(), header.size());
  if (header.back() != check_byte) fail(ErrorCode::kWrongPassword);
}

size_t TraditionalDecryptStream::read(uint8_t* data, size_t size) {
  const size_t n = source_->read(data, size);
  cipher_.decrypt(data, n);
  return n;
}

AesDecryptStream::AesDecryptStream(std::unique_ptr<InputStream> source, uint64_t length, std::string_view password,
                                   uint8_t strength)
    : source_(std::move(source)) {
  const size_t salt_size = aes_salt_size(strength);
  const size_t overhead = salt_size + kAesVerifierSize + kAesAuthCodeSize;
  // Checked before anything is read, so that length - overhead below cannot wrap. Example: if the
  // salt were 16 bytes, with a 2-byte verifier and a 10-byte code, a length of 100 would leave 72
  // data bytes.
  if (length < overhead) fail(ErrorCode::kBadData, "encrypted member too short");
  std::string head(salt_size + kAesVerifierSize, '\0');
  if (read_fully(*source_, reinterpret_cast<uint8_t*>(head.data()), head.size()) != head.size()) {
    fail(ErrorCode::kTruncated);
  }
  // head holds the salt in its first salt_size bytes and the verifier right after it.
  cipher_ = std::make_unique<AesCipher>(password, std::string_view(head).substr(0, salt_size), strength);
  const auto& v = cipher_->verifier();
  if (static_cast<uint8_t>(head[salt_size]) != v[0] || static_cast<uint8_t>(head[salt_size + 1]) != v[1]) {
    fail(ErrorCode::kWrongPassword);
  }
  data_left_ = length - overhead;
}

size_t AesDecryptStream::read(uint8_t* data, size_t size) {
  // Capping at data_left_ keeps the authentication code that follows the data from being decrypted
  // and handed out as data.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, data_left_));
  if (want == 0) {
    // The code is read and compared once; later calls just return 0.
    if (!verified_) {
      std::array<uint8_t, kAesAuthCodeSize> stored{};
      if (read_fully(*source_, stored.data(), stored.size()) != stored.size()) fail(ErrorCode::kTruncated);
      if (stored != cipher_->auth_code()) fail(ErrorCode::kAuthenticationFailed);
      verified_ = true;
    }
    return 0;
  }
  const size_t n = source_->read(data, want);
  if (n == 0) fail(ErrorCode::kTruncated);
  cipher_->decrypt(data, n);
  data_left_ -= n;
  return n;
}

void AesDecryptStream::finish() {
  std::array<uint8_t, 4096> rest{};
  while (read(rest.data(), rest.size()) > 0) {
  }
}

size_t AuthenticatedEndStream::read(uint8_t* data, size_t size) {
  size_t n = 0;
  try {
    n = decoded_->read(data, size);
  } catch (const ZipError& e) {
    // Only errors that altered data could cause are checked against the code. If finish() finds
    // the code wrong, its kAuthenticationFailed replaces the original error; otherwise the
    // original is rethrown.
    if (e.code() != ErrorCode::kBadData && e.code() != ErrorCode::kCrcMismatch && e.code() != ErrorCode::kTruncated) {
      throw;
    }
    encrypted_.finish();
    throw;
  }
  // The end of the contents is passed up only after the rest of the data has been read and the
  // code checked.
  if (n == 0 && size > 0) encrypted_.finish();
  return n;
}

}  // namespace vortel::zip
