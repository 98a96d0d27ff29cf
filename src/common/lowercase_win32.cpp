#include "common/text.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// lowercase_text on Windows, through the system's own case mapping (LCMapStringEx, invariant
// locale). That mapping is one code unit for one; the two rules of full lower-casing that are
// not one for one are added here so that both builds name-match alike: U+0130 becomes
// "i" + U+0307, and a capital sigma that ends a word becomes the final sigma U+03C2.

namespace sonaquill {
namespace {

constexpr wchar_t kCapitalSigma = 0x03A3;
constexpr wchar_t kFinalSigma = 0x03C2;
constexpr wchar_t kCapitalIWithDot = 0x0130;
constexpr wchar_t kCombiningDotAbove = 0x0307;

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // Ill-formed UTF-8 becomes U+FFFD.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

// Unicode's "cased" and "case-ignorable" properties, as near as the system's character types
// come: letters with a case; combining marks, modifier marks and the word-inner punctuation.
struct CharTypes {
  std::vector<WORD> ctype1;
  std::vector<WORD> ctype3;

  explicit CharTypes(const std::wstring& text) : ctype1(text.size()), ctype3(text.size()) {
    GetStringTypeW(CT_CTYPE1, text.data(), static_cast<int>(text.size()), ctype1.data());
    GetStringTypeW(CT_CTYPE3, text.data(), static_cast<int>(text.size()), ctype3.data());
  }
  bool cased(std::size_t i) const { return (ctype1[i] & (C1_UPPER | C1_LOWER)) != 0; }
  bool case_ignorable(const std::wstring& text, std::size_t i) const {
    wchar_t c = text[i];
    if (c == L'\'' || c == L'.' || c == L':' || c == 0x00B7 || c == 0x2018 || c == 0x2019 || c == 0x2024) return true;
    return (ctype3[i] & (C3_NONSPACING | C3_DIACRITIC)) != 0;
  }
};

// A capital sigma is final when a cased letter comes before it and none after it, skipping
// case-ignorable characters on both sides.
bool ends_word(const std::wstring& text, const CharTypes& types, std::size_t at) {
  bool before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (types.case_ignorable(text, i)) continue;
    before = types.cased(i);
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (types.case_ignorable(text, i)) continue;
    return !types.cased(i);
  }
  return true;
}

}  // namespace

std::string lowercase_text(std::string_view text) {
  std::wstring original = widen(text);
  if (original.empty()) return {};
  std::wstring lower(original.size(), L'\0');
  int mapped = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, original.data(), static_cast<int>(original.size()),
                             lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (mapped != static_cast<int>(original.size())) return std::string(text);  // not reached: the mapping is 1:1

  std::wstring out;
  out.reserve(lower.size());
  std::optional<CharTypes> types;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (original[i] == kCapitalIWithDot) {
      out += L'i';
      out += kCombiningDotAbove;
    } else if (original[i] == kCapitalSigma) {
      if (!types) types.emplace(original);
      out += ends_word(original, *types, i) ? kFinalSigma : lower[i];
    } else {
      out += lower[i];
    }
  }
  return narrow(out);
}

}  // namespace sonaquill
