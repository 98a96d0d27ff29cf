#pragma once

#include <cstddef>
#include <functional>

namespace sonaquill {

// The program's own threads (the audio library and the host start theirs themselves). Every
// thread the program starts comes from here, so tests can hold and run each body themselves.
class Threads {
 public:
  virtual ~Threads() = default;

  // Runs `body` on a new thread with `stack_bytes` of stack reserved and waits until it has
  // returned. False, with `body` never run, when the thread cannot be created.
  virtual bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) = 0;

  // Starts `body` on a new unnamed thread with the default stack and lets it go: nobody
  // joins it or reads its outcome. The body owns whatever it captured. False, with `body`
  // never run, when the thread cannot be created.
  virtual bool spawn_detached(std::move_only_function<void()> body) = 0;
};

}  // namespace sonaquill
