/*
 * Wipes secrets with OpenSSL's cleanse, which is not dropped as a dead store, and fills buffers
 * from OpenSSL's generator in pieces that fit its int length.
 */
#include "common/secure.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

namespace vortel {

void secure_wipe(void* data, size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void secure_wipe(std::string& secret) {
  // Growing to the capacity first brings the bytes past size() into range, so text left over from
  // a longer secret is wiped as well.
  secret.resize(secret.capacity());
  secure_wipe(secret.data(), secret.size());
  secret.clear();
}

bool random_bytes(void* data, size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

}  // namespace vortel
