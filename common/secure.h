#pragma once
#include <cstddef>
#include <string>

namespace vortel {

// Overwrites memory that held a secret so that it does not linger after use.
void secure_wipe(void* data, size_t size);
void secure_wipe(std::string& secret);  // wipes the whole capacity, then clears

// Fills the buffer from OpenSSL's strong generator; false when the generator fails
// (callers must then fail: never fall back to a fixed value).
bool random_bytes(void* data, size_t size);

}  // namespace vortel
