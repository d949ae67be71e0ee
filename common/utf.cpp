/*
 * Converts between UTF-8, UTF-16 and UTF-16LE bytes around one strict decoder: overlong forms,
 * surrogates, values above U+10FFFF, truncated sequences and stray bytes each decode to U+FFFD
 * while consuming a single byte, so decoding always moves on. The plain conversions keep that
 * replacement character. The file-name pair instead turns each such byte into U+DC80..U+DCFF and
 * back, so valid sequences re-encode to the same bytes and the others come back as themselves.
 */
#include "common/utf.h"

namespace vortel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos]; advances pos. Returns kReplacement for malformed input.
char32_t decode_utf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length;
  char32_t cp;
  char32_t minimum;
  // Lead bytes of the forms 110xxxxx, 1110xxxx and 11110xxx start 2, 3 and 4 byte sequences; a
  // stray continuation byte (0x80..0xBF) or 0xF8..0xFF falls to the else branch.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // Only one byte is consumed, so the rest is decoded again: "\xE2\x82" at the end gives two
  // U+FFFD.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(pos + i);
    // Advancing by one lets the byte that broke the sequence start the next decode: "\xC3A" gives
    // U+FFFD then 'A'.
    if ((c & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum rejects overlong forms (C0 AF would give 0x2F, below 0x80), and ED A0 80 is
  // refused as the surrogate U+D800.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  // Values from 0x110000 up and surrogates are written as EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9: cp >> 6 is 3, giving C3, and cp & 0x3F is 0x29, giving A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // ASCII needs no decoding, so the decoder runs only for bytes from 0x80 up.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    if (decode_utf8(text, pos) == kReplacement) {
      // A literal U+FFFD (EF BF BD) is valid; anything else that decodes to it is not.
      if (pos - start != 3 || text.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

namespace {

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // U+1F600: v is 0xF600, giving the pair D83D DE00.
    const char32_t v = cp - 0x10000;
    out += static_cast<char16_t>(0xD800 + (v >> 10));
    out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Each sequence of 1 to 3 bytes yields one unit and each 4-byte one yields two, so the byte
  // count is an upper bound.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = decode_utf8(text, pos);
    append_utf16(out, cp);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Only a high surrogate directly followed by a low one is combined; any other surrogate unit
    // is passed alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);  // lone surrogates become U+FFFD there
    }
  }
  return out;
}

std::u16string file_name_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    const char32_t cp = decode_utf8(bytes, pos);
    // Only a malformed byte advances by one to U+FFFD; a written U+FFFD takes three.
    if (cp == kReplacement && pos - start == 1) {
      // A malformed byte 0xFF becomes U+DCFF.
      out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[start]));
    } else {
      append_utf16(out, cp);
    }
  }
  return out;
}

std::string utf16_to_file_name(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Tested before the pair rule, so a lone U+DC80..U+DCFF becomes its byte again: U+DCFF gives
    // 0xFF.
    if (is_escaped_byte(unit)) {
      out += static_cast<char>(unit - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string utf8_to_utf16le_bytes(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  std::string out;
  out.reserve(wide.size() * 2);
  for (char16_t unit : wide) {
    // Low byte first: "A" becomes 41 00.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

std::string utf16le_bytes_to_utf8(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  // The loop needs both bytes of a unit, so an odd trailing byte is dropped: three bytes give one
  // unit.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return utf16_to_utf8(wide);
}

}  // namespace vortel
