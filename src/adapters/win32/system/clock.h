#pragma once

#include "platform/clock.h"

namespace sonaquill::win32 {

// The system time with sub-microsecond resolution (GetSystemTimePreciseAsFileTime), which is
// already a file time. Stateless; lock- and allocation-free, so audio threads may call now().
class Win32Clock final : public Clock {
 public:
  FileTime now() override;
  std::int64_t steady_ns() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

}  // namespace sonaquill::win32
