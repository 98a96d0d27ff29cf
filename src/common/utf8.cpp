/*
 * UTF-8 helpers. is_valid_utf8 walks the bytes one sequence at a time. path_to_utf8 copies the
 * path's u8string and then checks it with is_valid_utf8. append_utf8 encodes one code point in one
 * to four bytes.
 */
#include "common/utf8.h"

#include <cstdint>

namespace sonaquill {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // Lead byte: length and the allowed range of the second byte (which rules out
    // overlong forms, surrogates and values above U+10FFFF).
    std::size_t len;
    // Only the second byte needs a narrowed range. E0 needs A0..BF (lower bytes would be
    // overlong), ED needs 80..9F (higher bytes would be surrogates), F0 needs 90..BF (overlong),
    // and F4 needs 80..8F (above U+10FFFF). The leads C0, C1 and F5..FF are rejected outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut short by the end of the input fails here, before any byte past the end is
    // read.
    if (static_cast<std::size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i < len; ++i) {
      if (!continuation(p[i])) return false;
    }
    p += len;
  }
  return true;
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  std::string text;
  try {
    std::u8string u8 = path.u8string();
    text.assign(u8.begin(), u8.end());
  } catch (...) {
    return std::nullopt;  // the conversion itself failed (Windows: an unpaired surrogate)
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The branch follows the size of the code point: U+20AC takes the three-byte form and becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace sonaquill
