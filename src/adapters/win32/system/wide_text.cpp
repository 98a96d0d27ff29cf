#include "adapters/win32/system/wide_text.h"

#include <windows.h>

#include "common/utf8.h"

namespace sonaquill::win32 {

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Converted by hand rather than through WideCharToMultiByte, whose treatment of unpaired
// surrogates differs between Windows versions (and wine).
std::optional<std::string> to_utf8_strict(std::wstring_view text) { return utf16_to_utf8(text, true); }

std::string to_utf8_lossy(std::wstring_view text) { return *utf16_to_utf8(text, false); }

}  // namespace sonaquill::win32
