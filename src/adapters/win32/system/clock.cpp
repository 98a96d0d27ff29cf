#include "adapters/win32/system/clock.h"

#include <windows.h>

#include <thread>

namespace sonaquill::win32 {

FileTime Win32Clock::now() {
  FILETIME time;
  GetSystemTimePreciseAsFileTime(&time);
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void Win32Clock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace sonaquill::win32
