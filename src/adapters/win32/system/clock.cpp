/*
 * Reads the wall clock as a 64-bit file time, and a monotonic nanosecond count from the
 * performance counter.
 */
#include "adapters/win32/system/clock.h"

#include <windows.h>

#include <thread>

namespace sonaquill::win32 {

FileTime Win32Clock::now() {
  FILETIME time;
  GetSystemTimePreciseAsFileTime(&time);
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::int64_t Win32Clock::steady_ns() {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);  // fixed at boot; the call only reads it
  const auto ticks = counter.QuadPart;
  const auto hz = frequency.QuadPart;
  // The count is split into whole seconds and a remainder so that ticks times 1e9 cannot overflow.
  // At 10 MHz, 25000003 ticks give 2500000300 ns.
  return (ticks / hz) * 1'000'000'000 + (ticks % hz) * 1'000'000'000 / hz;
}

void Win32Clock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace sonaquill::win32
