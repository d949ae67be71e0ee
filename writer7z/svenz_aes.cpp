/*
 * Derives the archive's AES-256 key from the password with a random salt and IV, redraws IVs for
 * further streams that share the same key and salt, encodes the coder's property bytes, and
 * provides a CBC encryption stage that forwards its ciphertext to the next output. The key is held
 * through a shared pointer, so copies of the parameters share one key, which is wiped when the
 * last copy lets go.
 */
#include "writer7z/svenz_aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "common/secure.h"
#include "common/sevenz_aes_key.h"

svenz_aes_key::~svenz_aes_key() { vortel::secure_wipe(bytes.data(), bytes.size()); }

svenz_status svenz_aes_options(std::string_view password_utf8, svenz_aes_params& params) {
  if (password_utf8.empty()) return svenz_error{svenz_error_kind::PasswordRequired, 0, {}};
  params.cycles_power = kSvenzAesCyclesPower;
  if (!vortel::random_bytes(params.salt.data(), params.salt.size()) ||
      !vortel::random_bytes(params.iv.data(), params.iv.size())) {
    return svenz_error::other("random generator failed");
  }
  // The key is copied out of the derived buffer and that buffer is wiped, whether or not
  // derivation succeeded. params.key is set only on success, but the salt and IV have already been
  // overwritten by then.
  auto key = std::make_shared<svenz_aes_key>();
  vortel::SevenZipAesKey derived{};
  const bool ok = vortel::derive_sevenz_aes_key(
      password_utf8, std::string_view(reinterpret_cast<const char*>(params.salt.data()), params.salt.size()),
      params.cycles_power, derived);
  std::copy(derived.begin(), derived.end(), key->bytes.begin());
  vortel::secure_wipe(derived.data(), derived.size());
  if (!ok) return svenz_error::other("AES key derivation failed");
  params.key = std::move(key);
  return std::nullopt;
}

svenz_status svenz_aes_renew_iv(const svenz_aes_params& params, svenz_aes_params& renewed) {
  // The copy shares the key pointer and the salt; only the IV is redrawn.
  renewed = params;
  if (!vortel::random_bytes(renewed.iv.data(), renewed.iv.size())) {
    return svenz_error::other("random generator failed");
  }
  return std::nullopt;
}

svenz_bytes svenz_aes_properties(const svenz_aes_params& params) {
  svenz_bytes props;
  props.reserve(2 + params.salt.size() + params.iv.size());
  // 0x80: a salt follows, 0x40: an IV follows; then (salt length - 1, IV length - 1) as nibbles.
  props.push_back(static_cast<uint8_t>(0xC0 | params.cycles_power));
  // With a 16-byte salt and IV, this is 0xFF, and the record totals 2 + 16 + 16 = 34 bytes.
  props.push_back(static_cast<uint8_t>(((params.salt.size() - 1) << 4) | (params.iv.size() - 1)));
  props.insert(props.end(), params.salt.begin(), params.salt.end());
  props.insert(props.end(), params.iv.begin(), params.iv.end());
  return props;
}

namespace {

class svenz_aes_encoder : public svenz_output {
 public:
  // EVP_EncryptUpdate may emit up to one block more than its input, so the buffer holds a piece
  // plus 16 bytes.
  explicit svenz_aes_encoder(svenz_output& next) : next_(next), out_(kPiece + 16) {}
  ~svenz_aes_encoder() override { EVP_CIPHER_CTX_free(ctx_); }

  bool init(const svenz_aes_params& params) {
    ctx_ = EVP_CIPHER_CTX_new();
    // Padding is off, and EVP_EncryptFinal is never called; finish completes the last block with
    // zeros instead.
    return ctx_ != nullptr && params.key &&
           EVP_EncryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, params.key->bytes.data(), params.iv.data()) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
  }

  svenz_status write(const uint8_t* data, size_t size) override {
    if (finished_) return svenz_error::io(EIO, "write after the end of the AES stream");
    // The cipher keeps the partial last block itself; whole blocks go straight through.
    while (size > 0) {
      const size_t piece = std::min(size, kPiece);
      int produced = 0;
      if (EVP_EncryptUpdate(ctx_, out_.data(), &produced, data, static_cast<int>(piece)) != 1) {
        return svenz_error::other("AES encryption failed");
      }
      // Tracks the bytes of the partial block held inside the cipher. Writes of 20 and then 30
      // bytes leave 4 and then 2.
      pending_ = (pending_ + piece) % 16;
      // produced may be 0 while less than a block has gathered; the next stage is still called.
      if (auto err = next_.write(out_.data(), static_cast<size_t>(produced))) return err;
      data += piece;
      size -= piece;
    }
    return std::nullopt;
  }

  svenz_status finish() override {
    if (!finished_) {
      finished_ = true;
      if (pending_ != 0) {
        const uint8_t zeros[16] = {};
        int produced = 0;
        // With pending_ 2, this adds 14 zero bytes, which yields the final 16-byte block.
        if (EVP_EncryptUpdate(ctx_, out_.data(), &produced, zeros, static_cast<int>(16 - pending_)) != 1) {
          return svenz_error::other("AES encryption failed");
        }
        pending_ = 0;
        if (auto err = next_.write(out_.data(), static_cast<size_t>(produced))) return err;
      }
    }
    // A repeated finish adds no further padding but calls next_.finish again.
    return next_.finish();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  svenz_output& next_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  svenz_bytes out_;
  size_t pending_ = 0;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<svenz_output> svenz_make_aes_encoder(const svenz_aes_params& params, svenz_output& next,
                                                     svenz_status& error) {
  if (!params.key) {
    error = svenz_error{svenz_error_kind::PasswordRequired, 0, {}};
    return nullptr;
  }
  // The stage keeps a reference to next, which must outlive it.
  auto stage = std::make_unique<svenz_aes_encoder>(next);
  if (!stage->init(params)) {
    error = svenz_error::other("AES initialisation failed");
    return nullptr;
  }
  return stage;
}
