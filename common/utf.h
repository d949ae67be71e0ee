#pragma once
#include <string>
#include <string_view>

namespace vortel {

bool is_valid_utf8(std::string_view text);

// Invalid sequences and lone surrogates become U+FFFD: archive names are hostile input.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// File names are bytes; these two carry them through UTF-16 text and back without loss. Each
// byte that is not part of valid UTF-8 stands as a lone surrogate U+DC80..U+DCFF, which valid
// UTF-8 never decodes to; every other name reads as its plain UTF-16 form.
std::u16string file_name_to_utf16(std::string_view bytes);
std::string utf16_to_file_name(std::u16string_view text);
// Whether a UTF-16 code unit stands for such a byte.
constexpr bool is_escaped_byte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// UTF-16LE byte forms, as 7z headers and 7z key derivation use them.
std::string utf8_to_utf16le_bytes(std::string_view text);
std::string utf16le_bytes_to_utf8(std::string_view bytes);

// Appends the UTF-8 form of one code point (U+FFFD for values that are not scalar values).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vortel
