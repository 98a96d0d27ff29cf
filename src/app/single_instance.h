#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/instance_gate.h"

namespace sonaquill {

// How long a later start keeps asking a holder that does not answer yet (it is starting up, or
// ending and about to free the place), and the pause between two tries.
inline constexpr std::chrono::milliseconds kHandOverPatience{3000};
inline constexpr std::chrono::milliseconds kHandOverRetry{100};

// What a start does about the copy of the program the user may already run.
struct InstanceDecision {
  std::optional<int> exit_code;  // set: the process ends now with it; unset: it goes on
  std::string note;              // for standard error; empty when there is nothing to say
};

// Main thread, first thing of the program, while it is the only thread: before any engine,
// stream or settings file exists. A start that takes the place goes on as the user's one copy
// and calls `on_show` (on the gate's thread) whenever a later start asks. A later start asks
// the holder to show its window and ends with 0; a holder that never answers within
// kHandOverPatience ends it with 1. A gate that cannot be used lets the start go on
// unguarded, with a note: running beats refusing to start.
InstanceDecision settle_instance(InstanceGate& gate, Clock& clock, std::function<void()> on_show);

}  // namespace sonaquill
