/*
 * Derives the 7z AES-256 key, either in the raw no-hash form or by iterated SHA-256 where each
 * round feeds salt, UTF-16LE password and an 8-byte counter. The rounds are laid out side by side
 * in one buffer, so that one digest update hashes up to 1024 of them and only the counters are
 * rewritten between updates. The password copy is wiped on every exit, and the buffer once hashing
 * ends.
 */
#include "common/sevenz_aes_key.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/secure.h"
#include "common/utf.h"

namespace vortel {

bool derive_sevenz_aes_key(std::string_view password_utf8, std::string_view salt, unsigned power,
                           SevenZipAesKey& key, unsigned max_power) {
  // Zeroing first gives the no-hash form its zero padding and leaves no stale key behind the early
  // false return.
  key.fill(0);
  std::string password = utf8_to_utf16le_bytes(password_utf8);
  if (power == 0x3F) {
    const size_t salt_part = std::min(salt.size(), key.size());
    std::copy_n(salt.data(), salt_part, key.begin());
    const size_t pw_part = std::min(password.size(), key.size() - salt_part);
    std::copy_n(password.data(), pw_part, key.begin() + static_cast<std::ptrdiff_t>(salt_part));
    secure_wipe(password);
    return true;
  }
  // Checked only after the no-hash case, so that form ignores max_power; from 0x3F up, the shift
  // below would be 64 or more and undefined.
  if (power > max_power || power >= 0x3F) {
    secure_wipe(password);
    return false;
  }

  // Hash many rounds per update call: the per-call overhead would otherwise dominate.
  const size_t round_size = salt.size() + password.size() + 8;
  constexpr size_t kRoundsPerBatch = 1024;
  const uint64_t rounds = uint64_t{1} << power;
  // Power 4 gives 16 rounds in one batch of 16; power 19 gives 524288 rounds in 512 batches of
  // 1024, which divide evenly because both are powers of two.
  const size_t batch_rounds = static_cast<size_t>(std::min<uint64_t>(rounds, kRoundsPerBatch));
  std::vector<unsigned char> batch(round_size * batch_rounds);
  for (size_t r = 0; r < batch_rounds; ++r) {
    unsigned char* p = batch.data() + r * round_size;
    std::copy(salt.begin(), salt.end(), p);
    std::copy(password.begin(), password.end(), p + salt.size());
  }
  secure_wipe(password);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  for (uint64_t done = 0; ok && done < rounds; done += batch_rounds) {
    for (size_t r = 0; r < batch_rounds; ++r) {
      uint64_t counter = done + r;
      // The counter fills the last 8 bytes of each round, little-endian: round 258 writes 02 01
      // and six zero bytes.
      unsigned char* c = batch.data() + r * round_size + round_size - 8;
      for (int i = 0; i < 8; ++i, counter >>= 8) c[i] = static_cast<unsigned char>(counter & 0xFF);
    }
    ok = EVP_DigestUpdate(ctx.get(), batch.data(), batch.size()) == 1;
  }
  unsigned int length = 0;
  // A failure in any earlier update carries through ok, and a digest of another length than 32
  // bytes also counts as failure.
  ok = ok && EVP_DigestFinal_ex(ctx.get(), key.data(), &length) == 1 && length == key.size();
  secure_wipe(batch.data(), batch.size());
  if (!ok) key.fill(0);
  return ok;
}

}  // namespace vortel
