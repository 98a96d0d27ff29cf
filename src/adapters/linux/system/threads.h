#pragma once

#include "platform/threads.h"

namespace sonaquill {

// Threads over POSIX threads (also what the mingw-w64 posix runtime offers on Windows).
// Stateless; any thread.
class PosixThreads final : public Threads {
 public:
  bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override;
  bool spawn_detached(std::move_only_function<void()> body) override;
};

}  // namespace sonaquill
