#pragma once

#include <cstddef>

#include "platform/threads.h"

namespace sonaquill::win32 {

// The default stack reservation of the threads the program starts itself.
inline constexpr std::size_t kDefaultThreadStackBytes = 2 * 1024 * 1024;

// Threads over CreateThread, the stack size given as a reservation
// (STACK_SIZE_PARAM_IS_A_RESERVATION), so a large stack costs address space, not memory.
// Stateless; any thread.
class Win32Threads final : public Threads {
 public:
  bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override;
  bool spawn_detached(std::move_only_function<void()> body) override;
};

}  // namespace sonaquill::win32
