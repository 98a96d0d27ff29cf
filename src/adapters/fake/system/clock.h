#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace sonaquill::fake {

// A settable clock. now() is an atomic read (safe on audio threads). sleep_for() either
// advances the time itself and returns at once (auto_advance, the default), or blocks until
// the test has advanced the time past the sleeper's deadline.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(FileTime start = kUnixEpochFileTime) : now_(start) {}

  FileTime now() override { return now_.load(std::memory_order_acquire); }
  // The settable time in nanoseconds since the Unix epoch (negative before it): it moves only
  // when the test moves it.
  std::int64_t steady_ns() override {
    return static_cast<std::int64_t>(now_.load(std::memory_order_acquire) - kUnixEpochFileTime) * 100;
  }
  void sleep_for(std::chrono::nanoseconds duration) override;

  void set(FileTime t);
  void advance(std::chrono::nanoseconds duration);
  void set_auto_advance(bool on);

  // Every duration passed to sleep_for, in call order.
  std::vector<std::chrono::nanoseconds> sleeps() const;
  // Blocks until at least `count` sleeps have begun (for tests of blocked sleepers).
  void wait_for_sleepers(std::size_t count);

 private:
  static FileTime ticks(std::chrono::nanoseconds d) { return static_cast<FileTime>(d.count() / 100); }

  std::atomic<FileTime> now_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool auto_advance_ = true;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace sonaquill::fake
