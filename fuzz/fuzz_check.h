#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sonaquill::fuzz {

// A property of the code under test that an input broke: the text goes to standard error and
// the process aborts, which libFuzzer records as a crash together with the input.
[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

}  // namespace sonaquill::fuzz
