#pragma once

#include <chrono>
#include <cstdint>

namespace sonaquill {

// Windows file time: 100 ns units since 1601-01-01 UTC.
using FileTime = std::uint64_t;
inline constexpr FileTime kUnixEpochFileTime = 116444736000000000ULL;

// System time, a steady time and sleeping. now() and steady_ns() are called from audio threads:
// implementations must be lock-free and allocation-free there. sleep_for() may block (never
// call it on an audio thread).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual FileTime now() = 0;
  // Nanoseconds from an arbitrary start; never goes back and does not follow changes of the
  // system time. The audio threads measure the capture's progress against it.
  virtual std::int64_t steady_ns() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// Milliseconds since the Unix epoch from a file time (0 before the epoch), by integer
// division in two steps so that no sub-millisecond rounding carries.
constexpr std::uint64_t file_time_to_unix_ms(FileTime t) {
  if (t < kUnixEpochFileTime) return 0;
  FileTime d = t - kUnixEpochFileTime;
  return (d / 10'000'000) * 1000 + (d % 10'000'000) / 10'000;
}

}  // namespace sonaquill
