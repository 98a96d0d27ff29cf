#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonaquill {

// Whether `bytes` is well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The path as UTF-8 text; nullopt when it has no Unicode form (an unpaired surrogate in a
// Windows name, bytes that are not UTF-8 in a Linux name).
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

// UTF-16 code units (char16_t, or Windows' 16-bit wchar_t) as UTF-8. An unpaired surrogate
// makes the strict form nullopt and the lenient one U+FFFD.
template <class Unit>
std::optional<std::string> utf16_to_utf8(std::basic_string_view<Unit> units, bool strict) {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  auto high = [](char32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto low = [](char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto c = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
    const auto next = i + 1 < units.size() ? static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1])) : 0;
    if (high(c) && low(next)) {
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else if (high(c) || low(c)) {
      if (strict) return std::nullopt;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace sonaquill
