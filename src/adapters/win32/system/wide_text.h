#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-8 inside the program, UTF-16 at every Win32 call.

namespace sonaquill::win32 {

// UTF-16 for a Win32 call; ill-formed UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// Strict: nullopt when the text holds an unpaired surrogate (how endpoint ids are read).
std::optional<std::string> to_utf8_strict(std::wstring_view text);

// Lenient: each unpaired surrogate becomes U+FFFD (how property texts are read).
std::string to_utf8_lossy(std::wstring_view text);

}  // namespace sonaquill::win32
