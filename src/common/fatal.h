#pragma once

#include <string_view>

namespace sonaquill {

// Ends the whole process at once, from any thread: the text goes to standard error, then
// the process aborts without unwinding, running destructors, saving or pausing streams.
[[noreturn]] void fatal_stop(std::string_view text) noexcept;

}  // namespace sonaquill
