#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonaquill {

// A semantic version (major.minor.patch with optional pre-release and build parts).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none

  bool operator==(const SemVer&) const = default;
};

// Strict semantic-version text: numbers without leading zeros, dot-separated identifiers of
// [0-9A-Za-z-] after '-' and '+', numeric pre-release identifiers without leading zeros.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace sonaquill
