/*
 * Gives tests control over threads: stack runs happen at once on the caller's thread, and detached
 * bodies are kept in a list until the test takes them.
 */
#include "adapters/fake/system/threads.h"

#include <utility>

namespace sonaquill::fake {

bool FakeThreads::run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    stack_sizes_.push_back(stack_bytes);
    if (fail_run_) return false;
  }
  // The lock is already released here, so the body may call back into this object without
  // deadlocking.
  body();
  return true;
}

bool FakeThreads::spawn_detached(std::move_only_function<void()> body) {
  std::lock_guard lock(mutex_);
  // Failed requests still take an index, so held_ positions can lag behind. With
  // fail_spawns_from(1) and then nullopt, request 2 is held at position 1.
  std::size_t index = spawn_requests_++;
  if (fail_from_ && index >= *fail_from_) return false;
  held_.push_back(std::move(body));
  return true;
}

void FakeThreads::fail_run_with_stack(bool fail) {
  std::lock_guard lock(mutex_);
  fail_run_ = fail;
}

void FakeThreads::fail_spawns_from(std::optional<std::size_t> index) {
  std::lock_guard lock(mutex_);
  fail_from_ = index;
}

std::vector<std::size_t> FakeThreads::stack_sizes() const {
  std::lock_guard lock(mutex_);
  return stack_sizes_;
}

std::size_t FakeThreads::spawn_requests() const {
  std::lock_guard lock(mutex_);
  return spawn_requests_;
}

std::move_only_function<void()> FakeThreads::take_spawned(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index >= held_.size()) return {};
  return std::exchange(held_[index], nullptr);
}

}  // namespace sonaquill::fake
