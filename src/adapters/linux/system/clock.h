#pragma once

#include "platform/clock.h"

namespace sonaquill {

// The real clock through the C++ standard library (used by the linux and win32 ports).
class SystemClock final : public Clock {
 public:
  FileTime now() override;
  std::int64_t steady_ns() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

}  // namespace sonaquill
