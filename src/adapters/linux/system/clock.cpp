/*
 * Implements Clock with std::chrono. now() converts wall-clock time to FileTime ticks of 100 ns,
 * offset by kUnixEpochFileTime. steady_ns reads monotonic nanoseconds, and sleep_for blocks.
 */
#include "adapters/linux/system/clock.h"

#include <thread>

namespace sonaquill {

FileTime SystemClock::now() {
  auto since_unix =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto ticks = since_unix.count() / 100;
  // Times before the FileTime epoch clamp to 0.
  if (ticks < 0 && static_cast<std::uint64_t>(-ticks) > kUnixEpochFileTime) return 0;
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochFileTime) + ticks);
}

std::int64_t SystemClock::steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace sonaquill
