#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The traditional PKWARE stream cipher: three keys stirred by every plaintext byte.
namespace vortel::zip {

inline constexpr size_t kTraditionalHeaderSize = 12;

class TraditionalCipher {
 public:
  explicit TraditionalCipher(std::string_view password);
  ~TraditionalCipher();
  TraditionalCipher(const TraditionalCipher&) = delete;
  TraditionalCipher& operator=(const TraditionalCipher&) = delete;

  void decrypt(uint8_t* data, size_t size);
  void encrypt(uint8_t* data, size_t size);

 private:
  uint8_t keystream_byte() const;
  void update(uint8_t plain);
  std::array<uint32_t, 3> keys_;
};

}  // namespace vortel::zip
