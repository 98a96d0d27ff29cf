#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/threads.h"

namespace sonaquill::fake {

// Threads under a test's control. run_with_stack runs the body on the caller's thread;
// detached bodies are held, in spawn order, until the test takes them. Either kind can be
// made to fail. Thread-safe.
class FakeThreads final : public Threads {
 public:
  bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override;
  bool spawn_detached(std::move_only_function<void()> body) override;

  void fail_run_with_stack(bool fail);
  // The spawn with this index (0: the first ever) and every later one fail.
  void fail_spawns_from(std::optional<std::size_t> index);

  // Stack sizes asked for, in call order (failed calls included).
  std::vector<std::size_t> stack_sizes() const;
  // Spawn requests so far, failed ones included.
  std::size_t spawn_requests() const;
  // The held body of the successful spawn with this index, moved out; empty when there is
  // none or it was taken already.
  std::move_only_function<void()> take_spawned(std::size_t index);

 private:
  mutable std::mutex mutex_;
  bool fail_run_ = false;
  std::optional<std::size_t> fail_from_;
  std::vector<std::size_t> stack_sizes_;
  std::size_t spawn_requests_ = 0;
  std::vector<std::move_only_function<void()>> held_;
};

}  // namespace sonaquill::fake
