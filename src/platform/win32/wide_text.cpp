/*
 * Converts text between UTF-8 and wide UTF-16. to_wide asks Windows for the wide size, then fills
 * a string of that size. The way back is encoded here by hand, in two forms: the strict form
 * rejects an unpaired surrogate, and the lossy form writes U+FFFD in its place.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace sonaquill::win32 {
namespace {

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Writes one code point as one to four UTF-8 bytes. For example, U+20AC is below 0x10000 and
// becomes E2 82 AC.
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

// Converts by hand rather than through WideCharToMultiByte, whose treatment of unpaired
// surrogates differs between Windows versions (and wine).
std::optional<std::string> to_utf8(std::wstring_view text, bool strict) {
  std::string out;
  // Each UTF-16 unit gives at least one byte, so the input length is a lower bound for the output.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // A high surrogate followed by a low one is one code point. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and i steps past the low unit.
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      char32_t high = c - 0xD800;
      char32_t low = text[++i] - 0xDC00;
      append_utf8(out, 0x10000 + (high << 10) + low);
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      if (strict) return std::nullopt;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, static_cast<char32_t>(c));
    }
  }
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::optional<std::string> to_utf8_strict(std::wstring_view text) { return to_utf8(text, true); }

// The lossy pass has no path that returns nullopt, so the dereference always has a value.
std::string to_utf8_lossy(std::wstring_view text) { return *to_utf8(text, false); }

}  // namespace sonaquill::win32
