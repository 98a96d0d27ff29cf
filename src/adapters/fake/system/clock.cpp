/*
 * Moves and waits on the settable time: each change of time or of auto-advance takes mutex_ and
 * notifies changed_, so a blocked sleeper rechecks its deadline.
 */
#include "adapters/fake/system/clock.h"

namespace sonaquill::fake {

void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  sleeps_.push_back(duration);
  // This notify comes before any wait, so wait_for_sleepers counts the sleep even when the sleeper
  // then blocks.
  changed_.notify_all();
  if (auto_advance_) {
    now_.fetch_add(ticks(duration), std::memory_order_acq_rel);
    return;
  }
  // ticks() drops everything below 100 ns. At now 1000, a 250 ns sleep waits for 1002, and a 50 ns
  // sleep returns at once.
  FileTime deadline = now_.load(std::memory_order_acquire) + ticks(duration);
  changed_.wait(lock, [&] { return auto_advance_ || now_.load(std::memory_order_acquire) >= deadline; });
}

void FakeClock::set(FileTime t) {
  std::lock_guard lock(mutex_);
  now_.store(t, std::memory_order_release);
  changed_.notify_all();
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  now_.fetch_add(ticks(duration), std::memory_order_acq_rel);
  changed_.notify_all();
}

void FakeClock::set_auto_advance(bool on) {
  std::lock_guard lock(mutex_);
  auto_advance_ = on;
  changed_.notify_all();
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::wait_for_sleepers(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleeps_.size() >= count; });
}

}  // namespace sonaquill::fake
