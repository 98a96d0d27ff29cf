/*
 * Writes the text and a newline to standard error, flushes it, then aborts.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace sonaquill {

void fatal_stop(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace sonaquill
