/*
 * Checks that Win32Threads gives both joined and detached threads at least the requested stack
 * reservation, and that Win32Clock::now matches GetSystemTimeAsFileTime to within a second.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "adapters/win32/system/clock.h"
#include "adapters/win32/system/threads.h"

namespace sonaquill::win32::test {
namespace {

using namespace std::chrono_literals;

// The limits span the thread's whole reserved stack region, not just the part committed so far.
std::size_t reserved_stack_of_this_thread() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

TEST(Win32Threads, StackSizesAreHonoured) {
  Win32Threads threads;
  constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
  std::size_t reserved = 0;
  ASSERT_TRUE(threads.run_with_stack(kEightMiB, [&] { reserved = reserved_stack_of_this_thread(); }));
  // No synchronisation is needed, because run_with_stack returns only after the body has stored
  // its result.
  EXPECT_GE(reserved, kEightMiB) << "run_with_stack returns after the body";

  std::atomic<std::size_t> detached{0};
  ASSERT_TRUE(threads.spawn_detached([&] { detached = reserved_stack_of_this_thread(); }));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (detached == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(detached, kDefaultThreadStackBytes);
}

TEST(Win32Clock, NowIsTheSystemTimeAsAFileTime) {
  Win32Clock clock;
  FILETIME system;
  GetSystemTimeAsFileTime(&system);
  FileTime expected = (static_cast<FileTime>(system.dwHighDateTime) << 32) | system.dwLowDateTime;
  FileTime now = clock.now();
  // FILETIME counts 100 ns units, so 10,000,000 units is one second.
  EXPECT_LT(now > expected ? now - expected : expected - now, FileTime{10'000'000}) << "within a second";
  EXPECT_GT(file_time_to_unix_ms(now), 1'700'000'000'000u);
}

}  // namespace
}  // namespace sonaquill::win32::test
