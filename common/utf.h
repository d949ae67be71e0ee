#pragma once
#include <string>
#include <string_view>

namespace vortel {

bool is_valid_utf8(std::string_view text);

// Invalid sequences and lone surrogates become U+FFFD: archive names are hostile input.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// UTF-16LE byte forms, as 7z headers and 7z key derivation use them.
std::string utf8_to_utf16le_bytes(std::string_view text);
std::string utf16le_bytes_to_utf8(std::string_view bytes);

// Appends the UTF-8 form of one code point (U+FFFD for values that are not scalar values).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vortel
