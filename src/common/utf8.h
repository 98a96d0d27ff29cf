#pragma once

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

}  // namespace sonaquill
